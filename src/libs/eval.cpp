// Eval: tokenizer, precedence climbing and the options table.

#include "libs/eval.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/errors.h"
#include "libs/numtext.h"
#include "vm/auxlib.h"
#include "vm/casetables.h"
#include "vm/debug.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// Thrown by Fail at whatever depth the recursion has reached and caught in EvalExpression, which
// turns it back into a plain return code, so the evaluator's methods can return bare doubles.
struct EvalFailure {
    int code;
};

[[noreturn]] void Fail(int code) { throw EvalFailure{code}; }

struct Keyword {
    const char* text;
    size_t length;
    int32_t token;
};

// Tried in this order: the first that matches wins.
constexpr Keyword kKeywords[] = {
    {"<<", 2, EVALTOK_SHL}, {">>", 2, EVALTOK_SHR}, {"..", 2, EVALTOK_CONCAT},
    {"<>", 2, EVALTOK_NE},  {"<=", 2, EVALTOK_LE},  {">=", 2, EVALTOK_GE},
    {"and", 3, EVALTOK_AND}, {"or", 2, EVALTOK_OR}, {"not", 3, EVALTOK_NOT},
};

// An operator is taken when its left priority is above the caller's limit; its right priority
// becomes the limit for its right operand. Equal numbers group to the left: in "8 - 3 - 2" the
// operand after the first minus runs at limit 10, the second minus (10) is not above that, so the
// result is (8 - 3) - 2 = 3.
struct Priority {
    int left, right;
};

// Left and right priorities of the two-operand operators; false for every
// other token.
bool BinaryPriority(int32_t token, Priority* out) {
    switch (token) {
        case '+': case '-': *out = {10, 10}; return true;
        case '*': case '/': case '\\': case '%': *out = {11, 11}; return true;
        case EVALTOK_SHL: case EVALTOK_SHR: *out = {9, 9}; return true;
        case '|': *out = {6, 6}; return true;
        case '&': *out = {8, 8}; return true;
        case '~': *out = {7, 7}; return true;
        // The right operand runs at limit 13, so a following "^" (14) is taken inside it: 2 ^ 3 ^
        // 2 is 2 ^ 9 = 512.
        case '^': *out = {14, 13}; return true;   // right-associative
        // Listed so that it parses as an operator; Binary then fails with ERR_WRONGOPCST instead
        // of Run reporting a syntax error.
        case EVALTOK_CONCAT: *out = {5, 4}; return true;
        case EVALTOK_NE: case '=': case '<': case EVALTOK_LE: case '>': case EVALTOK_GE:
            *out = {3, 3};
            return true;
        case EVALTOK_AND: *out = {2, 2}; return true;
        case EVALTOK_OR: *out = {1, 1}; return true;
        default: return false;
    }
}

// Above "*" (11) and below "^" (14): -2 ^ 2 is -(2 ^ 2) = -4, while not 1 = 2 compares (not 1)
// with 2.
constexpr int kUnaryPriority = 12;


bool IsDigitByte(unsigned char c) { return c >= '0' && c <= '9'; }

// A letter as the upper-case table leaves it: A..Z or a Latin-1 capital.
bool IsLetterByte(unsigned char c) {
    const unsigned char u = ToUpperLatin1(c);
    return (u >= 'A' && u <= 'Z') || vlcase_detail::IsUpperLatin1(u);
}

// Evaluates while it parses, in one pass and without a tree. Next puts one token of lookahead into
// token_, and EvalSubExpr consumes it and combines values through Unary and Binary. The text,
// names and values are borrowed pointers, so they must outlive the object, and an object serves
// one Run.
class Evaluator {
public:
    Evaluator(const char* text, const char* end, const char* names, const double* values)
        : pos_(text), end_(end), names_(names), values_(values) {}

    double Run() {
        Next();
        // The limit -1 lies below every left priority (the lowest is 1), so every operator is
        // accepted.
        const double v = EvalSubExpr(-1);
        // A token left over here is one that no operator loop could take, such as the ")" in "1)"
        // or a second number in "1 2".
        if (token_ != 0) Fail(ERR_SYNTAXERROR);
        return v;
    }

private:
    int32_t token_ = 0;
    const char* pos_;
    const char* end_;
    // Belongs to token_ only while that is EVALTOK_NUMBER; the next number or variable overwrites
    // it.
    double number_ = 0;
    const char* names_;
    const double* values_;
    // Counts the active EvalSubExpr calls. A failure leaves it raised, which does no harm because
    // the evaluator is dropped with it.
    int depth_ = 0;

    // A word ends at the text's end or before a byte that is neither a
    // letter nor a digit.
    bool WordEndsAt(const char* p) const {
        if (p >= end_) return true;
        const unsigned char c = static_cast<unsigned char>(*p);
        return !IsLetterByte(c) && !IsDigitByte(c);
    }

    // The word of n bytes matches at pos_ ignoring case and ends there.
    bool MatchesWord(const char* word, size_t n) const {
        // The text need not be zero-terminated, so the length is checked before any byte is
        // compared.
        if (size_t(end_ - pos_) < n) return false;
        for (size_t i = 0; i < n; i++)
            if (ToUpperLatin1(static_cast<unsigned char>(pos_[i])) != ToUpperLatin1(static_cast<unsigned char>(word[i])))
                return false;
        // Keeps "or" from matching the start of a longer word such as "order".
        return WordEndsAt(pos_ + n);
    }

    void Next() {
        while (pos_ < end_ && (*pos_ == ' ' || *pos_ == '\t')) pos_++;
        if (pos_ >= end_) {
            token_ = 0;   // the end stays the end: nothing past it is read
            return;
        }
        const unsigned char c = static_cast<unsigned char>(*pos_);
        if (IsDigitByte(c) || c == '$') {
            size_t used;
            int error;
            number_ = ReadNumberText(pos_, size_t(end_ - pos_), &used, &error);
            if (error != 0) Fail(error);
            pos_ += used;
            token_ = EVALTOK_NUMBER;
            return;
        }
        // Keywords come before variables, so a variable called "and" or "Not" can never be
        // reached.
        for (const Keyword& k : kKeywords) {
            if (MatchesWord(k.text, k.length)) {
                pos_ += k.length;
                token_ = k.token;
                return;
            }
        }
        if (names_ != nullptr) {
            size_t index = 0;
            // index moves in step with the names, which ties each one to its entry in values_. The
            // first match wins, so of two names that differ only in case the earlier one is used.
            for (const char* name = names_; *name != '\0'; name += std::strlen(name) + 1, index++) {
                const size_t n = std::strlen(name);
                if (MatchesWord(name, n)) {
                    pos_ += n;
                    number_ = values_[index];
                    token_ = EVALTOK_NUMBER;
                    return;
                }
            }
        }
        // Unknown bytes are not refused here. The parser does it: ERR_VALUEEXPECTED where an
        // operand should start, otherwise the operator loop stops at them.
        token_ = c;
        pos_++;
    }

    static double Unary(int32_t op, double v) {
        switch (op) {
            case '-': return -v;
            case EVALTOK_NOT: return v == 0 ? 1.0 : 0.0;
            default: return double(~TruncBits32NaNZero(v));   // '~'
        }
    }

    static double Shift(int32_t op, double value, double count) {
        const uint32_t bits = TruncBits32NaNZero(value);
        // Only the low six bits of the count matter: 65 acts as 1, and -1 becomes 63, which gives
        // 0.
        const uint32_t n = static_cast<uint32_t>(TruncInt32NaNZero(count)) & 63u;
        // C++ leaves a 32-bit shift by 32 or more undefined, so the result is set here.
        if (n >= 32) return 0;
        // The bits are unsigned: 1 << 31 gives 2147483648, and a right shift brings in zeros.
        return double(op == EVALTOK_SHL ? uint32_t(bits << n) : bits >> n);
    }

    static double IntegerDivide(int32_t op, double l, double r) {
        const int32_t a = TruncInt32NaNZero(l), b = TruncInt32NaNZero(r);
        if (b == 0) Fail(ERR_ZERODIVISION);
        if (b == -1) return op == '\\' ? -double(a) : 0.0;   // INT32_MIN / -1 overflows
        return op == '\\' ? double(a / b) : double(a % b);
    }

    static double Binary(int32_t op, double l, double r) {
        switch (op) {
            case '+': return l + r;
            case '-': return l - r;
            case '*': return l * r;
            case '/':
                if (r == 0) Fail(ERR_ZERODIVISION);
                return l / r;
            case '\\':
            case '%': return IntegerDivide(op, l, r);
            case EVALTOK_SHL:
            case EVALTOK_SHR: return Shift(op, l, r);
            case '|': return double(TruncBits32NaNZero(l) | TruncBits32NaNZero(r));
            case '&': return double(TruncBits32NaNZero(l) & TruncBits32NaNZero(r));
            case '~': return double(TruncBits32NaNZero(l) ^ TruncBits32NaNZero(r));
            case '^': return std::pow(l, r);
            case EVALTOK_CONCAT: Fail(ERR_WRONGOPCST);
            case EVALTOK_NE: return l != r ? 1.0 : 0.0;
            case '=': return l == r ? 1.0 : 0.0;
            case '<': return l < r ? 1.0 : 0.0;
            case EVALTOK_LE: return l <= r ? 1.0 : 0.0;
            case '>': return l > r ? 1.0 : 0.0;
            case EVALTOK_GE: return l >= r ? 1.0 : 0.0;
            // Gives an operand, not a truth value: 2 and 5 is 5, 2 or 5 is 2. Both sides are
            // already evaluated by now, so 0 and 1 / 0 still fails with ERR_ZERODIVISION.
            case EVALTOK_AND: return l == 0 ? 0.0 : r;
            default: return l != 0 ? l : r;   // or
        }
    }

    // Evaluates operands and the operators whose left priority is above
    // limit; leaves the first operator it did not take in token_.
    double EvalSubExpr(int limit) {
        // Depth grows with nesting, not length: each right operand gives its level back on return,
        // so a long 1 + 1 + 1 chain never goes beyond two levels.
        if (++depth_ > VL_EVAL_MAXDEPTH) Fail(ERR_COMPLEXEXPR);
        double v;
        switch (token_) {
            case '-':
            case '~':
            case EVALTOK_NOT: {
                // Next overwrites token_, so the operator is saved first.
                const int32_t op = token_;
                Next();
                v = Unary(op, EvalSubExpr(kUnaryPriority));
                break;
            }
            case '(':
                Next();
                // Parentheses start again at limit -1, whatever limit applies outside them.
                v = EvalSubExpr(-1);
                if (token_ != ')') Fail(ERR_UNMPARENTHESES);
                Next();
                break;
            case EVALTOK_NUMBER:
                v = number_;
                Next();
                break;
            default:
                Fail(ERR_VALUEEXPECTED);
        }
        Priority pr;
        // In 2 + 3 * 4 the right operand of "+" runs at limit 10 and takes "*" (11) itself, giving
        // 2 + 12. In 2 * 3 + 4 the limit is 11, so "+" (10) is left in token_ for this loop.
        while (BinaryPriority(token_, &pr) && pr.left > limit) {
            const int32_t op = token_;
            Next();
            const double r = EvalSubExpr(pr.right);
            v = Binary(op, v, r);
        }
        depth_--;
        return v;
    }
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A name starts with a letter or "_" and goes on with letters, digits, "_",
// "$" and "!".
bool IsValidName(const char* name, size_t len) {
    // An empty name must be refused, since it would end the names list early.
    if (len == 0 || len > VL_EVAL_MAXNAME) return false;
    auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (!letter(first) && first != '_') return false;
    for (size_t i = 1; i < len; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!letter(c) && !IsDigitByte(c) && c != '_' && c != '$' && c != '!') return false;
    }
    return true;
}

// Pushes field of the table at index without metamethods, so that no
// script code runs while the variables are read.
void RawField(vlState* L, int index, const char* field) {
    vmPushString(L, field);
    // The pushed key moves the stack up by one, so a negative index has to reach one slot further;
    // a positive one stays valid.
    vmRawGet(L, index < 0 ? index - 1 : index);
}

}  // namespace

int EvalExpression(const char* text, size_t len, const char* names, const double* values, double* result) {
    const void* zero = len != 0 ? std::memchr(text, 0, len) : nullptr;
    const char* end = zero != nullptr ? static_cast<const char*>(zero) : text + len;
    try {
        // The store to *result happens only after Run returns, so a failure leaves it untouched.
        Evaluator e(text, end, names, values);
        *result = e.Run();
        return 0;
    } catch (const EvalFailure& f) {
        return f.code;
    }
}

// Reads the variables list in two passes, the first to check and measure, the second to fill the
// two blocks, and then hands them to EvalExpression. The list counts from 0 and ends at its first
// nil, so entries after a gap are ignored.
int EvalCommand(vlState* L) {
    CheckArgs(L, 1, 2);
    size_t len;
    const char* text = CheckString(L, 1, &len);
    std::unique_ptr<char, FreeDeleter> names;
    std::unique_ptr<double, FreeDeleter> values;
    if (vmGetTop(L) >= 2) {
        CheckTable(L, 2);
        RawField(L, 2, "variables");
        if (vmType(L, -1) == VL_TTABLE) {
            const int list = vmGetTop(L);
            // First pass: check the entries and size the names buffer.
            size_t count = 0, bytes = 1;   // the empty name that ends the list
            for (;; count++) {
                vmRawGetI(L, list, int(count));
                if (vmType(L, -1) == VL_TNIL) {
                    vmSetTop(L, -2);
                    break;
                }
                if (vmType(L, -1) != VL_TTABLE) {
                    SetErrorArg(2);
                    RaiseError(L, ERR_TABEXPECTED);
                }
                RawField(L, -1, "name");
                if (vmType(L, -1) != VL_TSTRING) return ERR_WRONGUSAGE;
                size_t n = vmStrLen(L, -1);
                if (!IsValidName(vmToString(L, -1), n)) return ERR_WRONGUSAGE;
                // One byte more for the terminator: the names "x" and "rate" need 1 + 2 + 5 = 8
                // bytes in all.
                bytes += n + 1;
                vmSetTop(L, -3);
                // Keeps int(count) in range for the next round's lookup.
                if (count >= size_t(INT32_MAX)) return ERR_WRONGUSAGE;
            }
            names.reset(static_cast<char*>(std::calloc(bytes, 1)));
            // An empty list still asks for one element, because calloc may return NULL for a size
            // of zero and that would be taken for ERR_MEM.
            values.reset(static_cast<double*>(std::calloc(count != 0 ? count : 1, sizeof(double))));
            if (names == nullptr || values == nullptr) return ERR_MEM;
            // Second pass: copy the names and read the values.
            char* out = names.get();
            for (size_t i = 0; i < count; i++) {
                vmRawGetI(L, list, int(i));
                RawField(L, -1, "name");
                const size_t n = vmStrLen(L, -1);
                std::memcpy(out, vmToString(L, -1), n);
                out += n + 1;   // the block is zero-filled: the terminator is there
                vmSetTop(L, -2);
                RawField(L, -1, "value");
                // A variable without a value keeps the 0 that calloc left there.
                if (vmType(L, -1) != VL_TNIL) values.get()[i] = CheckTableNumber(L, -1, "value");
                vmSetTop(L, -3);
            }
        }
        // Drops the "variables" field; when it was not a table it is ignored and both pointers
        // stay NULL.
        vmSetTop(L, -2);
    }
    double result;
    const int code = EvalExpression(text, len, names.get(), values.get(), &result);
    if (code != 0) return code;
    vmPushNumber(L, result);
    return 1;
}
