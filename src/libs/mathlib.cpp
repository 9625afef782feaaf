// The math library's commands.

#include "libs/mathlib.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "core/errors.h"
#include "core/libnames.h"
#include "core/objects.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// ---------------------------------------------------------------------------
// Conversions

// The 32-bit pattern of an integer argument.
uint32_t ArgBits(vlState* L, int n) { return uint32_t(CheckInteger(L, n)); }

// Counts, bit numbers and types: truncated toward zero, saturating.
int32_t ArgCount(vlState* L, int n) { return TruncInt32NaNMin(CheckNumber(L, n)); }

// Going through double keeps the result non-negative: BitComplement(0) gives 4294967295, not -1. A
// double holds every 32-bit value exactly.
void PushUnsigned(vlState* L, uint32_t v) { vmPushNumber(L, double(v)); }

// Shifts whose amount counts only by its low 6 bits: 32 or more gives 0, so
// no amount ever reaches the width of the operand.
uint32_t ShiftLeft(uint32_t v, int64_t amount) {
    // A negative amount is masked as well: -1 becomes 63 and gives 0, while 64 becomes 0 and
    // leaves v unchanged. Rol and Ror rely on this when their width minus the count goes below
    // zero.
    const uint32_t a = uint32_t(amount) & 63u;
    return a >= 32 ? 0 : v << a;
}
uint32_t ShiftRight(uint32_t v, int64_t amount) {
    const uint32_t a = uint32_t(amount) & 63u;
    return a >= 32 ? 0 : v >> a;
}

uint32_t RotateLeft32(uint32_t v, uint32_t c) {
    // Only the count modulo 32 matters, so 36 rotates by 4 and -1, passed as unsigned, by 31. Zero
    // needs its own case because v >> 32 would be undefined.
    c &= 31u;
    return c == 0 ? v : (v << c) | (v >> (32 - c));
}
uint32_t RotateRight32(uint32_t v, uint32_t c) {
    c &= 31u;
    return c == 0 ? v : (v >> c) | (v << (32 - c));
}


// ---------------------------------------------------------------------------
// Plain functions of doubles

using Fn1 = double (*)(double);
using Fn2 = double (*)(double, double);

// Turns a plain function into a command: the function is a template argument, so each
// instantiation has the signature the command table needs. The value returned is the number of
// results pushed.
template <Fn1 f>
int Unary(vlState* L) {
    CheckArgs(L, 1, 1);
    vmPushNumber(L, f(CheckNumber(L, 1)));
    return 1;
}

template <Fn2 f>
int Binary(vlState* L) {
    CheckArgs(L, 2, 2);
    // C++ may evaluate the two reads in either order, but each names its argument position, so the
    // operands cannot be swapped.
    vmPushNumber(L, f(CheckNumber(L, 1), CheckNumber(L, 2)));
    return 1;
}

// These wrappers give each function one unambiguous address of type Fn1 or Fn2, which the
// overloaded std functions lack. They check no domain: SqrtOf(-1) is NaN and LnOf(0) is minus
// infinity, and both are pushed as they are.
double AbsOf(double x) { return std::fabs(x); }
double SinOf(double x) { return std::sin(x); }
double CosOf(double x) { return std::cos(x); }
double TanOf(double x) { return std::tan(x); }
double ASinOf(double x) { return std::asin(x); }
double ACosOf(double x) { return std::acos(x); }
double ATanOf(double x) { return std::atan(x); }
double CeilOf(double x) { return std::ceil(x); }
double FloorOf(double x) { return std::floor(x); }
double SqrtOf(double x) { return std::sqrt(x); }
double ExpOf(double x) { return std::exp(x); }
double LnOf(double x) { return std::log(x); }
// The divisor is log10(2), which makes this the base 2 logarithm: for 8, 0.90309 / 0.30103 is 3,
// within rounding.
double LdOf(double x) { return std::log10(x) / 0.3010299956639812; }
// The factor is pi / 180, so 180 becomes pi. DegOf divides by the same constant to go back.
double RadOf(double x) { return x * 0.017453292519943295; }
double DegOf(double x) { return x / 0.017453292519943295; }
// The fraction keeps the sign of x: -2.75 gives -0.75.
double FracOf(double x) { return x - std::trunc(x); }
double ATan2Of(double y, double x) { return std::atan2(y, x); }
double PowOf(double x, double y) { return std::pow(x, y); }
double HypotOf(double x, double y) { return std::hypot(x, y); }
double AddOf(double a, double b) { return a + b; }
double SubOf(double a, double b) { return a - b; }
double MulOf(double a, double b) { return a * b; }
// Changes the base by dividing two logarithms, so x = 8 with base 2 gives about 3. Base 1 makes
// the divisor zero and the result infinite or NaN.
double LogOf(double x, double base) { return std::log10(x) / std::log10(base); }

// ---------------------------------------------------------------------------
// Special commands

int Div(vlState* L) {
    CheckArgs(L, 2, 2);
    const double a = CheckNumber(L, 1), b = CheckNumber(L, 2);
    // The error code is returned before anything is pushed, so a zero divisor never yields an
    // infinity. The comparison also catches -0.
    if (b == 0) return ERR_ZERODIVISION;
    vmPushNumber(L, a / b);
    return 1;
}

int Mod(vlState* L) {
    CheckArgs(L, 2, 2);
    const double a = CheckNumber(L, 1), b = CheckNumber(L, 2);
    if (b == 0) return ERR_ZERODIVISION;
    // The result takes the sign of the dividend, and fractions are kept: Mod(-7, 3) is -1 and
    // Mod(5.5, 2) is 1.5.
    vmPushNumber(L, std::fmod(a, b));
    return 1;
}

int FrExp(vlState* L) {
    CheckArgs(L, 1, 1);
    int e = 0;
    // Splits x into m * 2^e with the magnitude of m in [0.5, 1): 8 gives 0.5 and 4. Zero gives 0
    // and 0. The mantissa is pushed first, then the exponent, hence the return value 2.
    const double m = std::frexp(CheckNumber(L, 1), &e);
    vmPushNumber(L, m);
    vmPushNumber(L, e);
    return 2;
}

int LdExp(vlState* L) {
    CheckArgs(L, 2, 2);
    const double x = CheckNumber(L, 1);
    // Reverses FrExp: 0.5 and 4 give 8. A result too large for a double becomes infinite.
    vmPushNumber(L, std::ldexp(x, CheckInteger(L, 2)));
    return 1;
}

int Int(vlState* L) {
    CheckArgs(L, 1, 1);
    // Uses the same conversion as ArgCount, so the result is limited to the 32-bit integer range.
    vmPushNumber(L, TruncInt32NaNMin(CheckNumber(L, 1)));
    return 1;
}

int Round(vlState* L) {
    CheckArgs(L, 1, 1);
    vmPushNumber(L, RoundInt32NaNMin(CheckNumber(L, 1)));
    return 1;
}

int Sgn(vlState* L) {
    CheckArgs(L, 1, 1);
    const double x = CheckNumber(L, 1);
    // NaN fails both comparisons and so gives 0, as zero does.
    vmPushNumber(L, x > 0 ? 1 : x < 0 ? -1 : 0);
    return 1;
}

int Rt(vlState* L) {
    CheckArgs(L, 2, 2);
    const double x = CheckNumber(L, 1), n = CheckNumber(L, 2);
    if (n == 0) return ERR_ZERODIVISION;
    if (n < 0) return ERR_WRONGUSAGE;
    // The n-th root as a power: Rt(16, 4) is 16^0.25, which is 2. For a negative x, pow gives NaN
    // when 1 / n is not a whole number.
    vmPushNumber(L, std::pow(x, 1.0 / n));
    return 1;
}

// Min and Max share this body, with the direction fixed at compile time. Each further argument
// replaces the best only when strictly better, so a NaN after the first argument is passed over,
// while a NaN in first place stays.
template <bool kMax>
int MinMax(vlState* L) {
    CheckArgs(L, 2, 0);
    double best = CheckNumber(L, 1);
    const int n = vmGetTop(L);
    for (int i = 2; i <= n; i++) {
        const double v = CheckNumber(L, i);
        if (kMax ? v > best : v < best) best = v;
    }
    vmPushNumber(L, best);
    return 1;
}

int Limit(vlState* L) {
    CheckArgs(L, 3, 3);
    const double x = CheckNumber(L, 1), lo = CheckNumber(L, 2), hi = CheckNumber(L, 3);
    // The lower bound is tested first, so with crossed bounds Limit(5, 10, 0) gives 10. A NaN x
    // passes through unchanged.
    vmPushNumber(L, x < lo ? lo : x > hi ? hi : x);
    return 1;
}

// One wrap step, not a modulo.
int Wrap(vlState* L) {
    CheckArgs(L, 3, 3);
    const double x = CheckNumber(L, 1), lo = CheckNumber(L, 2), hi = CheckNumber(L, 3);
    double r = x;
    // The range includes lo but not hi. With bounds 0 and 360, -10 gives 350, 360 gives 0 and 370
    // gives 10, but 800 gives 440, still outside after the single step.
    if (x < lo) r = hi + (x - lo);
    else if (x >= hi) r = lo + (x - hi);
    vmPushNumber(L, r);
    return 1;
}

// Gives a whole number from 0 to n - 1, so Rnd(6) yields 0 to 5. Zero is accepted and gives 0.
int Rnd(vlState* L) {
    CheckArgs(L, 1, 1);
    const int32_t n = ArgCount(L, 1);
    if (n < 0) return ERR_WRONGUSAGE;
    // drand48() < 1, so the product stays below n.
    vmPushNumber(L, std::trunc(drand48() * double(n)));
    return 1;
}

// Gives a number in [0, 1). It draws from the same drand48 sequence as Rnd, so calls to either one
// move the other along.
int RndF(vlState* L) {
    CheckArgs(L, 0, 0);
    vmPushNumber(L, drand48());
    return 1;
}

// ---------------------------------------------------------------------------
// Bits

enum class BitOp { Set, Clear, Test };

template <BitOp kOp>
int BitCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const uint32_t v = ArgBits(L, 1);
    const int32_t bit = ArgCount(L, 2);
    // Must come before the shift, which is undefined for amounts outside 0 to 31. The unsigned 1u
    // below makes bit 31 usable: setting it in 0 gives 2147483648.
    if (bit < 0 || bit > 31) return ERR_WRONGUSAGE;
    const uint32_t mask = 1u << bit;
    switch (kOp) {
    case BitOp::Set: PushUnsigned(L, v | mask); break;
    case BitOp::Clear: PushUnsigned(L, v & ~mask); break;
    case BitOp::Test: vmPushNumber(L, (v & mask) != 0 ? 1 : 0); break;
    }
    return 1;
}

int BitXor(vlState* L) {
    CheckArgs(L, 2, 2);
    const uint32_t a = ArgBits(L, 1);
    PushUnsigned(L, a ^ ArgBits(L, 2));
    return 1;
}

int BitComplement(vlState* L) {
    CheckArgs(L, 1, 1);
    PushUnsigned(L, ~ArgBits(L, 1));
    return 1;
}

int Shl(vlState* L) {
    CheckArgs(L, 2, 2);
    const uint32_t v = ArgBits(L, 1);
    PushUnsigned(L, ShiftLeft(v, ArgCount(L, 2)));
    return 1;
}

int Shr(vlState* L) {
    CheckArgs(L, 2, 2);
    const uint32_t v = ArgBits(L, 1);
    // Zeros come in from the left, even for a negative argument: Shr(-8, 1) is 2147483644, where
    // Sar gives -4.
    PushUnsigned(L, ShiftRight(v, ArgCount(L, 2)));
    return 1;
}

int Sar(vlState* L) {
    CheckArgs(L, 2, 2);
    const int32_t v = CheckInteger(L, 1);
    uint32_t c = uint32_t(ArgCount(L, 2)) & 63u;
    // Amounts of 32 to 63 act as 31, which leaves only copies of the sign: 0 or -1. An amount of
    // 64 was already masked to 0 and shifts nothing.
    if (c > 31) c = 31;
    // Arithmetic shift of a negative value, written without relying on the
    // implementation's right shift of signed numbers.
    const int32_t r = v >= 0 ? int32_t(uint32_t(v) >> c) : int32_t(~(~uint32_t(v) >> c));
    // Pushed as a signed number, not through PushUnsigned, so the sign survives. For -8 shifted by
    // 1, the complement 7 becomes 3, and its complement is -4.
    vmPushNumber(L, r);
    return 1;
}

int Rol(vlState* L) {
    CheckArgs(L, 2, 3);
    const uint32_t v = ArgBits(L, 1);
    const int64_t c = ArgCount(L, 2) & 0xFF;
    // The type selects the width: 1 for 32 bits, also the default without a third argument, 6 for
    // 16 bits and 7 for 8 bits. Ror and Cast use the same codes.
    const int32_t type = vmGetTop(L) >= 3 ? ArgCount(L, 3) : 1;
    uint32_t r;
    switch (type) {
    case 1: r = RotateLeft32(v, uint32_t(c)); break;
    case 6: {
        // The higher bits are cut off first, or the right shift would bring them down into the
        // result. Rotating 0x8001 by 4 gives 0x0008 from the right shift and 0x0010 from the left
        // one, together 0x0018.
        const uint32_t w = v & 0xFFFFu;
        r = ShiftRight(w, 16 - c) | (ShiftLeft(w, c) & 0xFFFFu);
        break;
    }
    case 7: {
        const uint32_t w = v & 0xFFu;
        r = ShiftRight(w, 8 - c) | (ShiftLeft(w, c) & 0xFFu);
        break;
    }
    default: return ERR_WRONGUSAGE;
    }
    PushUnsigned(L, r);
    return 1;
}

int Ror(vlState* L) {
    CheckArgs(L, 2, 3);
    const uint32_t v = ArgBits(L, 1);
    const int64_t c = ArgCount(L, 2);
    const int32_t type = vmGetTop(L) >= 3 ? ArgCount(L, 3) : 1;
    uint32_t r;
    switch (type) {
    case 1: r = RotateRight32(v, uint32_t(c)); break;
    case 6: {
        const uint32_t w = v & 0xFFFFu;
        r = (ShiftLeft(w, 16 - c) & 0xFFFFu) | ShiftRight(w, c);
        break;
    }
    case 7: {
        // The mirror image of Rol: rotating 0x81 right by 1 gives 0x80 from the bit that wraps
        // round and 0x40 from the rest, together 0xC0.
        const uint32_t w = v & 0xFFu;
        r = (ShiftLeft(w, 8 - c) & 0xFFu) | ShiftRight(w, c);
        break;
    }
    default: return ERR_WRONGUSAGE;
    }
    PushUnsigned(L, r);
    return 1;
}

// Keeps the low 32, 16 or 8 bits and reads them as signed or unsigned. With type 7, 200 becomes
// -56 when signed and stays 200 otherwise.
int Cast(vlState* L) {
    CheckArgs(L, 3, 3);
    const uint32_t v = ArgBits(L, 1);
    const bool isSigned = CheckNumber(L, 2) != 0;
    const int32_t type = ArgCount(L, 3);
    double r;
    switch (type) {
    case 1: r = isSigned ? double(int32_t(v)) : double(v); break;
    case 6: r = isSigned ? double(int16_t(uint16_t(v & 0xFFFFu))) : double(v & 0xFFFFu); break;
    case 7: r = isSigned ? double(int8_t(uint8_t(v & 0xFFu))) : double(v & 0xFFu); break;
    default: return ERR_WRONGUSAGE;
    }
    vmPushNumber(L, r);
    return 1;
}

}  // namespace

// Registration is given no count, so the null entry must stay last.
const vlCommandEntry vlMathCommands[] = {
    {"Abs", Unary<AbsOf>},
    {"Sin", Unary<SinOf>},
    {"Cos", Unary<CosOf>},
    {"Tan", Unary<TanOf>},
    {"ASin", Unary<ASinOf>},
    {"ACos", Unary<ACosOf>},
    {"ATan", Unary<ATanOf>},
    {"ATan2", Binary<ATan2Of>},
    {"Ceil", Unary<CeilOf>},
    {"Floor", Unary<FloorOf>},
    {"Mod", Mod},
    {"FrExp", FrExp},
    {"LdExp", LdExp},
    {"Sqrt", Unary<SqrtOf>},
    {"Min", MinMax<false>},
    {"Max", MinMax<true>},
    {"Log", Binary<LogOf>},
    {"Ld", Unary<LdOf>},
    {"Ln", Unary<LnOf>},
    {"Exp", Unary<ExpOf>},
    {"Deg", Unary<DegOf>},
    {"Pow", Binary<PowOf>},
    {"Rad", Unary<RadOf>},
    {"Rnd", Rnd},
    {"RndF", RndF},
    {"Add", Binary<AddOf>},
    {"Sub", Binary<SubOf>},
    {"Div", Div},
    {"Mul", Binary<MulOf>},
    {"Round", Round},
    {"Int", Int},
    {"Frac", Unary<FracOf>},
    {"Shr", Shr},
    {"Shl", Shl},
    {"Rt", Rt},
    {"Wrap", Wrap},
    {"Limit", Limit},
    {"BitSet", BitCommand<BitOp::Set>},
    {"BitTest", BitCommand<BitOp::Test>},
    {"BitClear", BitCommand<BitOp::Clear>},
    {"BitXor", BitXor},
    {"BitComplement", BitComplement},
    {"Sgn", Sgn},
    {"Sar", Sar},
    {"Ror", Ror},
    {"Rol", Rol},
    {"Cast", Cast},
    {"Hypot", Binary<HypotOf>},
    {nullptr, nullptr},
};

const vlConstantEntry vlMathConstants[] = {
    {"PI", nullptr, 3.1415926535897931},
    {nullptr, nullptr, 0},
};

void SeedRandomGenerators() {
    long seed = long(std::time(nullptr));
    if (const char* text = std::getenv(VL_RANDOM_SEED_VAR); text != nullptr && *text != '\0') {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an older error would
        // otherwise reject a good seed.
        errno = 0;
        const long v = std::strtol(text, &end, 10);
        // The whole text must be one number in range. "42" is used, while "42x" or an overflowing
        // number leaves the time as the seed.
        if (errno == 0 && end != text && *end == '\0') seed = v;
    }
    std::srand(unsigned(seed));
    srand48(seed);
}

int InitMathLib(vlState* L) {
    vmPushValue(L, VL_GLOBALSINDEX);
    RegisterCommandTable(L, nullptr, vlMathCommands, 0);
    // Takes the globals table pushed above off the stack again.
    vmSetTop(L, -2);
    const int code = RegisterLibraryName(vlMathCommands, "math");
    // On failure the commands are already in the globals, but the constants are not registered and
    // the generators not seeded.
    if (code != 0) return code;
    RegisterConstants(L, vlMathConstants, 0);
    SeedRandomGenerators();
    return 0;
}
