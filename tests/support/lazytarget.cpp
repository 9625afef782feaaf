// A shared library for the lazy-linking test (tests/host/test_lazylink.cpp):
// functions whose results show whether every argument arrived, in
// registers (integer, vector, a variadic call's count) and on the stack,
// and a structure returned through memory.

#include <cstdarg>

extern "C" {

struct vlLazyTargetQuad {
    long v[4];
};

__attribute__((visibility("default"))) long vlLazyTargetInts(long a, long b, long c, long d, long e, long f, long g,
                                                             long h) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

__attribute__((visibility("default"))) double vlLazyTargetDoubles(double a, double b, double c, double d, double e,
                                                                  double f, double g, double h, long n) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9.0 * double(n);
}

__attribute__((visibility("default"))) double vlLazyTargetSum(int count, ...) {
    va_list args;
    va_start(args, count);
    double sum = 0.0;
    for (int i = 0; i < count; i++) sum = sum * 10.0 + va_arg(args, double);
    va_end(args);
    return sum;
}

__attribute__((visibility("default"))) vlLazyTargetQuad vlLazyTargetQuadOf(long a, double x) {
    return {{a, a * 2, static_cast<long>(x * 4.0), -a}};
}

__attribute__((visibility("default"))) long vlLazyTargetTwice(long a) { return 2 * a; }

}  // extern "C"
