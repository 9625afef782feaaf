// Fuzz target of the expression evaluator: any text either evaluates or
// fails with one of the evaluator's codes, without reading outside the text
// and without exhausting the native stack.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "libs/eval.h"
#include "vm/errcodes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: a read past the end is a sanitizer report.
    std::unique_ptr<char[]> text(new char[size]);
    if (size != 0) std::memcpy(text.get(), data, size);
    static const char names[] = "x\0xy\0_v$!\0";
    static const double values[] = {2, 3, -1.5};
    double result = 0;
    switch (EvalExpression(text.get(), size, names, values, &result)) {
        case 0:
        case ERR_VALUEEXPECTED:
        case ERR_UNMPARENTHESES:
        case ERR_ZERODIVISION:
        case ERR_WRONGOPCST:
        case ERR_SYNTAXERROR:
        case ERR_COMPLEXEXPR:
            break;
        default:
            std::abort();
    }
    return 0;
}
