// The expression evaluator behind the string library's Eval command: a
// tokenizer and a precedence-climbing evaluator over doubles, with integer,
// bit and comparison operators and named variables. It never calls back
// into the VM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/object.h"

// Token codes besides single characters (0 is the end of the text).
enum vlEvalToken : int32_t {
    EVALTOK_SHL = 256,     // <<
    EVALTOK_SHR = 257,     // >>
    EVALTOK_CONCAT = 258,  // ..
    EVALTOK_NE = 259,      // <>
    EVALTOK_LE = 260,      // <=
    EVALTOK_GE = 261,      // >=
    EVALTOK_AND = 262,
    EVALTOK_OR = 263,
    EVALTOK_NOT = 264,
    EVALTOK_NUMBER = 265,
};

// Deepest nesting of sub-expressions (parentheses, unary operators, right
// operands of right-associative chains); deeper text fails with
// ERR_COMPLEXEXPR instead of exhausting the native stack.
constexpr int VL_EVAL_MAXDEPTH = 200;
// Longest variable name.
constexpr size_t VL_EVAL_MAXNAME = 64;

// Evaluates the expression in text (len bytes; a zero byte ends it early)
// and stores its value in *result. names holds the variable names, each
// zero-terminated, in list order, ended by an empty name; values the values
// in the same order; both NULL when there are no variables. Returns 0 or
// the ERR code that stopped the evaluation (*result is then untouched).
int EvalExpression(const char* text, size_t len, const char* names, const double* values, double* result);

// Eval(s expression [, table options]) -> n
int EvalCommand(vlState* L);
