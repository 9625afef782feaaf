// The distortion methods' coefficients and output geometry, and the small
// linear algebra behind their least-squares fits.
#include "pixel/distort.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pixel/frame.h"
#include "vm/errcodes.h"

namespace {

// One threshold serves scales, radii, angle differences and the perspective denominator. It is
// absolute, not relative to the size of the picture.
constexpr double kEpsilon = 0.000001;
constexpr double kDegrees = M_PI / 180;

enum class Solve { Done, Singular, NoMemory };

// Gauss-Jordan elimination with full pivoting; the three work arrays come
// from the platform and go back on every exit.
Solve GaussJordan(double** a, double** b, int32_t n, int32_t m) {
    const size_t bytes = static_cast<size_t>(std::max(n, 1)) * sizeof(int32_t);
    // Each array is asked for only when the one before it was had, so testing cols alone covers a
    // failure of any of the three.
    auto* use = static_cast<int32_t*>(vlPixelHost.AllocMemory(bytes, 1));
    auto* rows = static_cast<int32_t*>(use ? vlPixelHost.AllocMemory(bytes, 1) : nullptr);
    auto* cols = static_cast<int32_t*>(rows ? vlPixelHost.AllocMemory(bytes, 1) : nullptr);
    auto release = [&](Solve s) {
        vlPixelHost.FreeMemory(cols);
        vlPixelHost.FreeMemory(rows);
        vlPixelHost.FreeMemory(use);
        return s;
    };
    if (!cols) return release(Solve::NoMemory);
    // Each round takes the largest entry left in unused rows and columns as pivot, moves it to the
    // diagonal, scales its row and clears its column from the other rows. After n rounds b holds
    // the solutions and a its own inverse, apart from the column order restored at the end.
    for (int32_t i = 0; i < n; ++i) {
        double big = 0.0;
        int32_t row = -1, col = -1;
        for (int32_t j = 0; j < n; ++j) {
            if (use[j] == 1) continue;
            for (int32_t k = 0; k < n; ++k) {
                if (use[k] == 0) {
                    // With >= an all-zero remainder still yields a position and is caught by the
                    // pivot test below. A NaN fails the comparison, so it is never chosen and col
                    // can stay -1.
                    if (std::fabs(a[j][k]) >= big) {
                        big = std::fabs(a[j][k]);
                        row = j;
                        col = k;
                    }
                } else if (use[k] > 1) {
                    return release(Solve::Singular);
                }
            }
        }
        if (col < 0) return release(Solve::Singular);  // nothing but NaN left
        ++use[col];
        if (row != col) {
            for (int32_t l = 0; l < n; ++l) std::swap(a[row][l], a[col][l]);
            // b is indexed by vector first and row second, so exchanging two rows of the system
            // exchanges two entries within each vector.
            for (int32_t v = 0; v < m; ++v) std::swap(b[v][row], b[v][col]);
        }
        rows[i] = row;
        cols[i] = col;
        const double pivot = a[col][col];
        if (pivot == 0.0) return release(Solve::Singular);
        // Putting 1 in the pivot's place before the division leaves 1 / pivot there, which builds
        // the inverse in the same storage: a row {4, 8} with pivot 4 becomes {0.25, 2}. The 0
        // stored before the elimination below does the same for the other rows.
        a[col][col] = 1.0;
        for (int32_t l = 0; l < n; ++l) a[col][l] /= pivot;
        for (int32_t v = 0; v < m; ++v) b[v][col] /= pivot;
        for (int32_t j = 0; j < n; ++j) {
            if (j == col) continue;
            const double f = a[j][col];
            a[j][col] = 0.0;
            for (int32_t l = 0; l < n; ++l) a[j][l] -= a[col][l] * f;
            for (int32_t v = 0; v < m; ++v) b[v][j] -= b[v][col] * f;
        }
    }
    // The row exchanges made on the way appear as column exchanges in the inverse and are undone
    // last to first. The solutions in b are already in order; only a caller that wants the inverse
    // depends on this step.
    for (int32_t l = n - 1; l >= 0; --l)
        if (rows[l] != cols[l])
            for (int32_t k = 0; k < n; ++k) std::swap(a[k][rows[l]], a[k][cols[l]]);
    return release(Solve::Done);
}

// A least-squares fit: rows(add) calls add(terms, targets) once per
// equation, with rank terms and one target per right-hand side; the normal
// equations are solved into the vectors (which point into the
// coefficient array). 0, ERR_MEM or ERR_WRONGUSAGE (singular).
template <typename Rows>
int LeastSquares(int32_t rank, double** vectors, int32_t count, Rows rows) {
    // The vectors gather the right-hand sides by addition and are then overwritten by the
    // solution, so they must be zero on entry; the matrix comes zeroed from AllocMatrix.
    double** m = AllocMatrix(rank, rank);
    if (!m) return ERR_MEM;
    rows([&](const double* t, const double* targets) {
        for (int32_t j = 0; j < rank; ++j) {
            // For the affine terms {x, y, 1}, a point at x = 2, y = 3 adds 4, 6 and 2 to the first
            // row. Equations beyond the rank just add to the same sums, so memory does not grow
            // with the number of points.
            for (int32_t k = 0; k < rank; ++k) m[j][k] += t[j] * t[k];
            for (int32_t v = 0; v < count; ++v) vectors[v][j] += t[j] * targets[v];
        }
    });
    const Solve s = GaussJordan(m, vectors, rank, count);
    FreeMatrix(m, rank);
    return s == Solve::Done ? 0 : s == Solve::NoMemory ? ERR_MEM : ERR_WRONGUSAGE;
}

// The control points of an argument list: u, v, x, y each.
struct Point {
    // (u, v) is a place in the source and (x, y) the place in the output where it should land.
    // Most fits run from (x, y) to (u, v), because the coefficients lead from an output pixel back
    // to the source.
    double u, v, x, y;
};
inline Point PointAt(const double* a, int32_t k) { return {a[4 * k], a[4 * k + 1], a[4 * k + 2], a[4 * k + 3]}; }

// The box of the points an output must hold; a NaN point spoils it.
struct Bounds {
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    bool nan = false;
    void Add(double x, double y) {
        // A flag is needed because std::min and std::max keep their first argument when the second
        // is NaN, so the box alone would show no trace of it.
        if (std::isnan(x) || std::isnan(y)) nan = true;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
};

// A whole-numbered double as a 32-bit integer; false when it is not
// finite or does not fit.
bool Fits(double v, int32_t& out) {
    // Written as a negated range so that NaN fails too. The test has to precede the cast, since
    // converting a double outside the integer's range is undefined.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

struct Output {
    int32_t width, height, x, y;
};

int OutputOf(const Bounds& b, Output& o) {
    if (b.nan) return ERR_WRONGUSAGE;
    // The box is widened by half a pixel on each side and rounded outwards. For points from 0 to
    // 100, x = floor(-0.5) = -1 and w = ceil(100 + 1 + 0.5) = 102. The size is measured from the
    // rounded origin, so the origin must be found first.
    const double x = std::floor(b.minX - 0.5), y = std::floor(b.minY - 0.5);
    const double w = std::ceil(b.maxX - x + 0.5), h = std::ceil(b.maxY - y + 0.5);
    if (!Fits(x, o.x) || !Fits(y, o.y) || !Fits(w, o.width) || !Fits(h, o.height) || o.width < 1 || o.height < 1)
        return ERR_WRONGUSAGE;
    return 0;
}

// The four source corners mapped forward by map(u, v, x, y).
template <typename Map>
int FitCorners(const vlDistortGeometry& g, Map map, Output& o) {
    Bounds b;
    // The corners are the picture's outer edges, not its last pixels: a width of 100 at offset 0
    // gives 0 and 100.
    const double u0 = g.xOffset, v0 = g.yOffset, u1 = u0 + g.width, v1 = v0 + g.height;
    for (auto [u, v] : {std::pair{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}}) {
        double x, y;
        map(u, v, x, y);
        b.Add(x, y);
    }
    return OutputOf(b, o);
}

// The number of coefficients of a method (POLYNOMIAL: of its order).
int32_t CoefficientCount(vlDistortMethod m, const double* a) {
    // These sizes must cover the highest index the matching Generator method writes. POLYNOMIAL
    // stores its order and term count ahead of two sets of terms, so order 2 with 6 terms takes
    // 14. Only that case reads a[0], which CountAccepted has checked by then.
    switch (m) {
    case DISTORT_AFFINE: return 6;
    case DISTORT_PERSPECTIVE: return 9;
    case DISTORT_BILINEARFORWARD: return 11;
    case DISTORT_BILINEARREVERSE: return 8;
    case DISTORT_POLYNOMIAL: return 2 + 2 * static_cast<int32_t>(PolyTermCount(a[0]));
    case DISTORT_ARC: return 5;
    case DISTORT_POLAR:
    case DISTORT_DEPOLAR: return 8;
    case DISTORT_BARREL:
    case DISTORT_BARRELINVERSE: return 10;
    default: return 1;  // SHEPARDS
    }
}

bool ControlPoints(int32_t n, int32_t least) { return n >= least && n % 4 == 0; }

// The argument counts a method takes, before anything is computed.
bool CountAccepted(vlDistortMethod m, int32_t n, const double* a) {
    switch (m) {
    case DISTORT_AFFINE: return ControlPoints(n, 4);
    case DISTORT_AFFINEPROJECTION: return n == 6;
    case DISTORT_SCALEROTATETRANSLATE: return n >= 1 && n <= 7;
    case DISTORT_PERSPECTIVE:
    case DISTORT_BILINEARFORWARD:
    case DISTORT_BILINEARREVERSE: return ControlPoints(n, 16);
    case DISTORT_PERSPECTIVEPROJECTION: return n == 8;
    case DISTORT_POLYNOMIAL: {
        // The order is itself an argument, so there must be one before a[0] is read. Order 2 has 6
        // terms and needs six points, hence at least 25 arguments.
        if (n < 1) return false;
        const uint32_t terms = PolyTermCount(a[0]);
        // An incomplete last group of four is refused like any other count.
        return terms != 0 && n >= 4 * static_cast<int32_t>(terms) + 1 && (n - 1) % 4 == 0;
    }
    case DISTORT_ARC: return true;
    // Three arguments would give a centre's x without its y, so that count is refused here and for
    // DEPOLAR.
    case DISTORT_POLAR: return n != 3 && n <= 6;
    case DISTORT_DEPOLAR: return n != 3 && n <= 8;
    case DISTORT_BARREL:
    case DISTORT_BARRELINVERSE: return n == 4 || n == 6 || n == 8 || n == 10;
    case DISTORT_SHEPARDS: return ControlPoints(n, 4);
    }
    return false;
}

// The generator proper: fills c (zeroed, CoefficientCount entries) and the
// output geometry; 0 or an error code.
class Generator {
public:
    // Keeps the pointers and the reference without copying, so the arguments, geometry and
    // coefficients must outlive the object. The coefficients stay the caller's to free, even when
    // Run fails.
    Generator(vlDistortMethod m, int32_t n, const double* a, const vlDistortGeometry& g, double* c)
        : m_(m), n_(n), a_(a), g_(g), c_(c) {}

    int Run(Output& o) {
        // The methods whose output is the source's size.
        o = {g_.width, g_.height, 0, 0};
        // The projection and scale-rotate-translate forms are only other ways to state an affine
        // or perspective map. Their methods change m_ to the form they produce, so Method() is
        // meaningful only after Run.
        switch (m_) {
        case DISTORT_AFFINE: return Affine(o);
        case DISTORT_AFFINEPROJECTION: return AffineProjection(o);
        case DISTORT_SCALEROTATETRANSLATE: return ScaleRotateTranslate(o);
        case DISTORT_PERSPECTIVE: return Perspective(o);
        case DISTORT_PERSPECTIVEPROJECTION: return PerspectiveProjection(o);
        case DISTORT_BILINEARFORWARD:
        case DISTORT_BILINEARREVERSE: return Bilinear();
        case DISTORT_POLYNOMIAL: return Polynomial();
        case DISTORT_ARC: return Arc(o);
        case DISTORT_POLAR:
        case DISTORT_DEPOLAR: return Polar(o);
        case DISTORT_BARREL:
        case DISTORT_BARRELINVERSE: return Barrel();
        case DISTORT_SHEPARDS: return 0;
        }
        return ERR_WRONGUSAGE;
    }

    // The method the warp runs.
    vlDistortMethod Method() const { return m_; }

private:
    double CentreX() const { return g_.width / 2.0 + g_.xOffset; }
    double CentreY() const { return g_.height / 2.0 + g_.yOffset; }
    double Arg(int32_t k, double otherwise) const { return k < n_ ? a_[k] : otherwise; }

    int Affine(Output& o) {
        m_ = DISTORT_AFFINE;
        const int32_t points = n_ / 4;
        if (points == 1) {
            const Point p = PointAt(a_, 0);
            // A single point can only fix a shift. A source point at u = 10 that should land at x
            // = 15 gives c[2] = -5, so output column 15 reads source column 10.
            c_[0] = 1, c_[1] = 0, c_[2] = p.u - p.x, c_[3] = 0, c_[4] = 1, c_[5] = p.v - p.y;
        } else {
            // Two points get a third that makes the fit an exact rotation,
            // uniform scale and shift.
            Point extra{};
            if (points == 2) {
                const Point a = PointAt(a_, 0), b = PointAt(a_, 1);
                // The third point is the second turned a quarter about the first, in source and
                // output alike. With (0, 0) staying put and (10, 0) going to (0, 20), it is (0,
                // 10) going to (-20, 0). Three points then fix the six coefficients exactly.
                extra = {a.u - (b.v - a.v), a.v + (b.u - a.u), a.x - (b.y - a.y), a.y + (b.x - a.x)};
            }
            // The solver writes straight into the coefficients: the first three give u from x, y
            // and 1, the next three give v.
            double* vectors[2] = {c_, c_ + 3};
            const int rc = LeastSquares(3, vectors, 2, [&](auto add) {
                auto one = [&](const Point& p) {
                    const double t[3] = {p.x, p.y, 1}, targets[2] = {p.u, p.v};
                    add(t, targets);
                };
                for (int32_t k = 0; k < points; ++k) one(PointAt(a_, k));
                if (points == 2) one(extra);
            });
            if (rc) return rc;
        }
        return AffineOutput(o);
    }

    // The output around the corners mapped by the inverse of the
    // coefficients; a zero determinant has no inverse.
    int AffineOutput(Output& o) {
        const double* c = c_;
        const double det = c[0] * c[4] - c[1] * c[3];
        if (det == 0) return ERR_WRONGUSAGE;
        const double e = 1 / det;
        // The coefficients lead from output to source, but the output's extent needs the opposite
        // direction, so f is their inverse: x and y from u and v.
        const double f[6] = {c[4] * e, -c[1] * e, (c[1] * c[5] - c[2] * c[4]) * e,
                             -c[3] * e, c[0] * e, (c[2] * c[3] - c[0] * c[5]) * e};
        return FitCorners(g_, [&](double u, double v, double& x, double& y) {
            x = f[0] * u + f[1] * v + f[2];
            y = f[3] * u + f[4] * v + f[5];
        }, o);
    }

    int AffineProjection(Output& o) {
        const double sx = a_[0], rx = a_[1], ry = a_[2], sy = a_[3], tx = a_[4], ty = a_[5];
        const double det = sx * sy - rx * ry;
        if (det == 0) return ERR_WRONGUSAGE;
        const double e = 1 / det;
        // The arguments describe the forward map x = sx u + ry v + tx, y = rx u + sy v + ty, and
        // its inverse is what gets stored. With sx = sy = 2, tx = 10 and the rest 0, c[0] = 0.5
        // and c[2] = -5.
        c_[0] = sy * e, c_[1] = -ry * e, c_[2] = (ry * ty - sy * tx) * e;
        c_[3] = -rx * e, c_[4] = sx * e, c_[5] = (rx * tx - sx * ty) * e;
        m_ = DISTORT_AFFINE;
        return AffineOutput(o);
    }

    int ScaleRotateTranslate(Output& o) {
        // The defaults turn the source about its own centre at full size. NX and NY, where the
        // pivot lands, follow X and Y here and again in the cases that move the pivot without
        // naming a target.
        double X = CentreX(), Y = CentreY(), NX = X, NY = Y, Sx = 1, Sy = 1, angle = 0;
        const double* a = a_;
        switch (n_) {
        case 1: angle = a[0]; break;
        case 2: Sx = Sy = a[0], angle = a[1]; break;
        case 3: X = a[0], Y = a[1], angle = a[2]; break;
        case 4: X = a[0], Y = a[1], Sx = Sy = a[2], angle = a[3]; break;
        case 5: X = a[0], Y = a[1], Sx = a[2], Sy = a[3], angle = a[4]; break;
        case 6: X = a[0], Y = a[1], Sx = Sy = a[2], angle = a[3], NX = a[4], NY = a[5]; break;
        default: X = a[0], Y = a[1], Sx = a[2], Sy = a[3], angle = a[4], NX = a[5], NY = a[6]; break;
        }
        // The negated comparison refuses a NaN scale along with one too near 0 to divide by. A
        // negative scale passes and mirrors the picture.
        if (!(std::fabs(Sx) >= kEpsilon) || !(std::fabs(Sy) >= kEpsilon)) return ERR_WRONGUSAGE;
        const double r = angle * kDegrees, s = std::sin(r), co = std::cos(r);
        // The map undoes the shift to (NX, NY), the rotation and the scale, then adds the pivot.
        // c[2] and c[5] are chosen so that (NX, NY) reads exactly (X, Y). Turning a 100 x 50
        // source by 90 degrees gives about u = y + 25, v = 75 - x, which keeps (50, 25) in place.
        c_[0] = co / Sx, c_[1] = s / Sx, c_[2] = X - NX * c_[0] - NY * c_[1];
        c_[3] = -s / Sy, c_[4] = co / Sy, c_[5] = Y - NX * c_[3] - NY * c_[4];
        m_ = DISTORT_AFFINE;
        return AffineOutput(o);
    }

    int Perspective(Output& o) {
        const int32_t points = n_ / 4;
        double* vectors[1] = {c_};
        // The map is u = (c0 x + c1 y + c2) / (c6 x + c7 y + 1), and likewise v with c3 to c5.
        // Multiplying by the denominator makes it linear in the eight unknowns, at two equations a
        // point, so four points are the least that can fix it.
        const int rc = LeastSquares(8, vectors, 1, [&](auto add) {
            for (int32_t k = 0; k < points; ++k) {
                const Point p = PointAt(a_, k);
                const double tu[8] = {p.x, p.y, 1, 0, 0, 0, -p.x * p.u, -p.y * p.u};
                const double tv[8] = {0, 0, 0, p.x, p.y, 1, -p.x * p.v, -p.y * p.v};
                add(tu, &p.u);
                add(tv, &p.v);
            }
        });
        if (rc) return rc;
        const Point first = PointAt(a_, 0);
        // Keeps the sign of the denominator at the first control point, which tells the side of
        // the horizon that point lies on. With c[6] = -0.01, c[7] = 0 and x = 200 the denominator
        // is -1, so c[8] is -1.
        c_[8] = c_[6] * first.x + c_[7] * first.y + 1 >= 0 ? 1 : -1;
        return PerspectiveOutput(o);
    }

    int PerspectiveProjection(Output& o) {
        const double* f = a_;
        // InvertPerspective divides by this value, so it is tested before the call.
        if (f[0] * f[4] - f[3] * f[1] == 0) return ERR_WRONGUSAGE;
        InvertPerspective(f, c_);
        // No control points exist here. (f[2], f[5]) is where the source's (0, 0) lands, and the
        // sign is taken there instead.
        c_[8] = c_[6] * f[2] + c_[7] * f[5] + 1 >= 0 ? 1 : -1;
        m_ = DISTORT_PERSPECTIVE;
        return PerspectiveOutput(o);
    }

    // The output around the corners mapped forward; a corner on the
    // horizon (denominator within 1e-6 of 0) is not divided.
    int PerspectiveOutput(Output& o) {
        if (c_[0] * c_[4] - c_[3] * c_[1] == 0) return ERR_WRONGUSAGE;
        double f[8];
        InvertPerspective(c_, f);
        return FitCorners(g_, [&](double u, double v, double& x, double& y) {
            const double w = f[6] * u + f[7] * v + 1;
            x = f[0] * u + f[1] * v + f[2];
            y = f[3] * u + f[4] * v + f[5];
            if (std::fabs(w) > kEpsilon) x /= w, y /= w;
        }, o);
    }

    int Bilinear() {
        const bool forward = m_ == DISTORT_BILINEARFORWARD;
        const int32_t points = n_ / 4;
        double* vectors[2] = {c_, c_ + 4};
        const int rc = LeastSquares(4, vectors, 2, [&](auto add) {
            for (int32_t k = 0; k < points; ++k) {
                const Point p = PointAt(a_, k);
                // The forward method fits x and y from u and v, so its map still has to be
                // inverted for each output pixel; the reverse method fits u and v from x and y
                // directly. Both leave the output at the source's size.
                if (forward) {
                    const double t[4] = {p.u, p.v, p.u * p.v, 1}, targets[2] = {p.x, p.y};
                    add(t, targets);
                } else {
                    const double t[4] = {p.x, p.y, p.x * p.y, 1}, targets[2] = {p.u, p.v};
                    add(t, targets);
                }
            }
        });
        if (rc || !forward) return rc;
        // The forward map's inversion needs c8, c9 = 4a and c10 = 1 / 2a
        // (0 when a is 0: the warp then solves the linear equation).
        const double a = c_[2] * c_[5] - c_[1] * c_[6];
        // Eliminating u from the two forward equations leaves a quadratic in v whose leading
        // coefficient is a. c[8] is the part of its linear coefficient that does not depend on the
        // pixel; c[9] and c[10] serve the discriminant and the root. Without u v terms, as for a
        // parallelogram, a is 0.
        c_[8] = c_[0] * c_[5] - c_[1] * c_[4];
        c_[9] = 4 * a;
        c_[10] = a == 0 ? 0 : 1 / (2 * a);
        return 0;
    }

    int Polynomial() {
        const auto terms = static_cast<int32_t>(PolyTermCount(a_[0]));
        c_[0] = a_[0];
        c_[1] = terms;
        const int32_t points = (n_ - 1) / 4;
        // The u terms start after the order and the term count, and the v terms follow them
        // directly: for order 1 they are c[2] to c[4] and c[5] to c[7].
        double* vectors[2] = {c_ + 2, c_ + 2 + terms};
        // Order 5, the highest PolyTermCount accepts, has 6 x 7 / 2 = 21 terms.
        double t[21];
        return LeastSquares(terms, vectors, 2, [&](auto add) {
            for (int32_t k = 0; k < points; ++k) {
                const Point p = PointAt(a_ + 1, k);
                for (int32_t j = 0; j < terms; ++j) t[j] = PolyBasis(j, p.x, p.y);
                const double targets[2] = {p.u, p.v};
                add(t, targets);
            }
        });
    }

    int Arc(Output& o) {
        if (n_ >= 1 && !(a_[0] >= kEpsilon)) return ERR_WRONGUSAGE;
        if (n_ >= 3 && !(a_[2] >= kEpsilon)) return ERR_WRONGUSAGE;
        double* c = c_;
        // Until the output box is known, c[0] is the arc's middle angle, c[1] its sweep, c[2] the
        // outer radius and c[3] the depth between the radii. Starting at minus a quarter turn puts
        // the middle where y is most negative, the top of the output.
        c[0] = -M_PI / 2;
        if (n_ >= 2) c[0] += a_[1] * kDegrees;
        // Takes off the nearest whole number of turns: a rotation of 300 degrees gives -90 + 300 =
        // 210, which becomes -150.
        c[0] -= 2 * M_PI * std::round(c[0] / (2 * M_PI));
        c[1] = n_ >= 1 ? a_[0] * kDegrees : M_PI / 2;
        c[3] = g_.height - 1;
        // Width divided by sweep is the radius at which the arc is as long as the source is wide;
        // that becomes the middle radius. For a 100 x 51 source over 90 degrees it is 63.66, and
        // half the depth of 50 makes the outer radius 88.66.
        c[2] = g_.width / c[1] + c[3] / 2;
        if (n_ >= 3) {
            // A fourth argument is the inner radius; without it the depth grows in proportion to
            // the outer radius. c[2] must still hold the computed radius here, so it is replaced
            // only afterwards.
            c[3] = n_ >= 4 ? a_[2] - a_[3] : c[3] * a_[2] / c[2];
            c[2] = a_[2];
        }
        // A one-row source, or a top radius equal to the bottom one, has no
        // rows per unit of radius.
        if (c[3] == 0) return ERR_WRONGUSAGE;
        c[4] = (g_.width - 1) / 2.0;
        Bounds b;
        const double a1 = c[0] - c[1] / 2, a2 = c[0] + c[1] / 2, inner = c[2] - c[3];
        for (double a : {a1, a2}) {
            b.Add(c[2] * std::cos(a), c[2] * std::sin(a));
            b.Add(inner * std::cos(a), inner * std::sin(a));
        }
        // The outer rim's extremes on the axes the arc passes (four of them
        // already cover a whole turn).
        const double quarter = M_PI / 2;
        // k is the first quarter turn at or past the start. A sweep from -135 to -45 degrees
        // starts at k = -1 and adds the arc's top, which lies beyond both of its ends; k = 0 is
        // already past the sweep.
        double k = std::ceil(a1 / quarter);
        for (int32_t turns = 0; turns < 4 && k * quarter < a2; ++turns, k += 1)
            b.Add(c[2] * std::cos(k * quarter), c[2] * std::sin(k * quarter));
        if (const int rc = OutputOf(b, o)) return rc;
        // From here c[1] is source columns per full turn and c[3] source rows per unit of radius.
        // For a width of 100 over 90 degrees c[1] is 400. The box above needs the old meanings, so
        // this comes last.
        c[1] = 2 * M_PI * g_.width / c[1];
        c[3] = g_.height / c[3];
        return 0;
    }

    int Polar(Output& o) {
        double* c = c_;
        c[0] = Arg(0, 0);
        c[1] = Arg(1, 0);
        c[2] = n_ >= 4 ? a_[2] : CentreX();
        c[3] = n_ >= 4 ? a_[3] : CentreY();
        c[4] = n_ >= 5 ? a_[4] * kDegrees : -M_PI;
        // A missing end angle repeats the start, and equal angles are widened to a whole turn.
        // With neither given the range is -pi to pi.
        c[5] = n_ >= 6 ? a_[5] * kDegrees : c[4];
        if (std::fabs(c[4] - c[5]) < kEpsilon) c[5] += 2 * M_PI;
        // A radius of 0 asks for the distance to the nearest edge line and -1 for that to the
        // farthest corner; other negative values are refused below. From the centre of a 100 x 60
        // source these are 30 and about 58.3. The centre must be settled before this.
        if (c[0] < kEpsilon) {
            const double left = c[2] - g_.xOffset, top = c[3] - g_.yOffset;
            const double right = left - g_.width, bottom = top - g_.height;
            if (std::fabs(c[0]) < kEpsilon) {
                c[0] = std::min({std::fabs(left), std::fabs(top), std::fabs(right), std::fabs(bottom)});
            } else if (std::fabs(c[0] + 1) < kEpsilon) {
                c[0] = 0;
                for (double dx : {left, right})
                    for (double dy : {top, bottom}) c[0] = std::max(c[0], std::sqrt(dx * dx + dy * dy));
            }
        }
        if (!(c[0] >= kEpsilon) || c[1] < -kEpsilon || !(c[0] - c[1] >= kEpsilon)) return ERR_WRONGUSAGE;
        if (m_ == DISTORT_POLAR) {
            c[6] = g_.width / (c[5] - c[4]);
            c[7] = g_.height / (c[0] - c[1]);
            // The source's centre was needed for the automatic radius but is dropped now, so the
            // output lies around (0, 0). A radius of 30 then gives an offset of -31 and a size of
            // 62.
            if (n_ < 2) c[2] = c[3] = 0;
            Bounds b;
            b.Add(c[2] - c[0], c[3] - c[0]);
            b.Add(c[2] + c[0], c[3] + c[0]);
            return OutputOf(b, o);
        }
        // DEPOLAR: to below from gives no columns.
        const double h = std::ceil(c[0] - c[1]), w = std::ceil((c[0] - c[1]) * (c[5] - c[4]) / 2);
        if (!Fits(w, o.width) || !Fits(h, o.height) || o.width < 1 || o.height < 1) return ERR_WRONGUSAGE;
        o.x = o.y = 0;
        // The steps divide by the rounded size, so the columns and rows span the angle and radius
        // ranges exactly.
        c[6] = (c[5] - c[4]) / o.width;
        c[7] = (c[0] - c[1]) / o.height;
        return 0;
    }

    int Barrel() {
        double* c = c_;
        // The arguments count radius in halves of the shorter side. Scaling by the cube, square
        // and first power of s lets them work on pixel distances: with a shorter side of 100, s is
        // 0.02 and the first argument is multiplied by 0.000008.
        const double s = 2.0 / std::min(g_.width, g_.height);
        const double scale[4] = {s * s * s, s * s, s, 1};
        for (int32_t k = 0; k < 4; ++k) {
            c[k] = a_[k] * scale[k];
            // Without a second set of four, the second axis repeats the first, so the distortion
            // is the same both ways.
            c[4 + k] = n_ >= 8 ? a_[4 + k] * scale[k] : c[k];
        }
        if (n_ == 6 || n_ == 10) {
            c[8] = a_[n_ - 2];
            c[9] = a_[n_ - 1];
        } else {
            // This is the middle of the pixel indices, 49.5 for a width of 100, where CentreX
            // would give 50.
            c[8] = (g_.width - 1) / 2.0 + g_.xOffset;
            c[9] = (g_.height - 1) / 2.0 + g_.yOffset;
        }
        return 0;
    }

    vlDistortMethod m_;
    int32_t n_;
    const double* a_;
    const vlDistortGeometry& g_;
    double* c_;
};

int Generate(vlDistortParams* p) {
    auto m = p->method;
    const int32_t n = p->argCount;
    const double* a = p->args;
    if (m < DISTORT_AFFINE || m > DISTORT_SHEPARDS || n < 0 || (n > 0 && !a) || !p->src) return ERR_WRONGUSAGE;
    const vlDistortGeometry& g = *p->src;
    if (g.width < 1 || g.height < 1) return ERR_WRONGUSAGE;
    // Too few points for these methods fall back to an affine fit: 12 arguments become three
    // affine points, while 14 are still refused by the count check. The change must precede that
    // check and the allocation.
    if ((m == DISTORT_PERSPECTIVE || m == DISTORT_BILINEARFORWARD || m == DISTORT_BILINEARREVERSE) && n < 16)
        m = DISTORT_AFFINE;
    if (!CountAccepted(m, n, a)) return ERR_WRONGUSAGE;
    // Sized for the method that ends up stored; the projection forms would otherwise reach the
    // default of one entry and be overrun.
    const int32_t count = CoefficientCount(m == DISTORT_AFFINEPROJECTION || m == DISTORT_SCALEROTATETRANSLATE
                                               ? DISTORT_AFFINE
                                           : m == DISTORT_PERSPECTIVEPROJECTION ? DISTORT_PERSPECTIVE
                                                                                : m,
                                           a);
    auto* c = static_cast<double*>(vlPixelHost.AllocMemory(static_cast<size_t>(count) * sizeof(double), 0));
    if (!c) return ERR_MEM;
    // The fits add into this array, so it must start at zero. SHEPARDS writes nothing, and its one
    // entry stays 0.
    std::fill(c, c + count, 0.0);
    Generator gen(m, n, a, g, c);
    Output o;
    if (const int rc = gen.Run(o)) {
        vlPixelHost.FreeMemory(c);
        return rc;
    }
    // The block's fields are written only after success, so a failed call leaves the method and
    // geometry as they were. The coefficient array now belongs to the holder of p.
    p->method = gen.Method();
    p->coefficients = c;
    p->outWidth = o.width;
    p->outHeight = o.height;
    p->outXOffset = o.x;
    p->outYOffset = o.y;
    return 0;
}

}  // namespace

void GenerateDistortCoefficients(vlDistortParams* p) { p->result = Generate(p); }

double** AllocMatrix(int32_t rows, int32_t columns) {
    if (rows < 1 || columns < 1) return nullptr;
    auto** m = static_cast<double**>(vlPixelHost.AllocMemory(static_cast<size_t>(rows) * sizeof(double*), 1));
    if (!m) return nullptr;
    for (int32_t j = 0; j < rows; ++j) {
        m[j] = static_cast<double*>(vlPixelHost.AllocMemory(static_cast<size_t>(columns) * sizeof(double), 0));
        if (!m[j]) {
            // Only the j rows made so far are released; the failed row has nothing to free.
            FreeMatrix(m, j);
            return nullptr;
        }
        std::fill(m[j], m[j] + columns, 0.0);
    }
    return m;
}

// rows must be the count the matrix was made with: a smaller one leaks rows, a larger one reads
// past the row pointers.
void FreeMatrix(double** matrix, int32_t rows) {
    if (!matrix) return;
    for (int32_t j = 0; j < rows; ++j) vlPixelHost.FreeMemory(matrix[j]);
    vlPixelHost.FreeMemory(matrix);
}

// Both inputs are overwritten, the matrix by its inverse and the vectors by the solutions. On 0,
// which stands for singular and out of memory alike, they may be left partly reduced.
int GaussJordanSolve(double** matrix, double** vectors, int32_t rank, int32_t vectorCount) {
    return GaussJordan(matrix, vectors, rank, vectorCount) == Solve::Done ? 1 : 0;
}

namespace {
// The exponents of x and y in each basis term.
constexpr int8_t kPowerX[21] = {0, 1, 0, 1, 2, 0, 3, 2, 1, 0, 4, 3, 2, 1, 0, 5, 4, 3, 2, 1, 0};
// Term 7, for example, is x^2 y. The order matters because each fit uses a leading run: three
// terms are linear, the fourth adds x y, and six make a full quadratic.
constexpr int8_t kPowerY[21] = {0, 0, 1, 1, 0, 2, 0, 1, 2, 3, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 5};

// x^px y^py by repeated multiplication.
double Monomial(int32_t px, int32_t py, double x, double y) {
    double v = 1.0;
    for (int32_t k = 0; k < px; ++k) v *= x;
    for (int32_t k = 0; k < py; ++k) v *= y;
    return v;
}
}  // namespace

double PolyBasis(int32_t k, double x, double y) {
    if (k < 0 || k > 20) return 0.0;
    return Monomial(kPowerX[k], kPowerY[k], x, y);
}

void vlpixel::PolyBasisSlopes(int32_t k, double x, double y, double& dx, double& dy) {
    const int32_t px = kPowerX[k], py = kPowerY[k];
    dx = px > 0 ? Monomial(px - 1, py, x, y) : 0.0;
    dy = py > 0 ? Monomial(px, py - 1, x, y) : 0.0;
}

uint32_t PolyTermCount(double order) {
    // The negated range also refuses NaN. Orders 1, 1.5, 2 and 5 give 3, 4, 6 and 21 terms;
    // fractional orders above 1.5 give 0.
    if (!(order >= 1 && order <= 5)) return 0;
    if (order != std::floor(order) && order - 1.5 > kEpsilon) return 0;
    return static_cast<uint32_t>(std::floor((order + 1) * (order + 2) / 2));
}

void InvertPerspective(const double* c, double* inverse) {
    // This is the inverse of the 3 x 3 matrix whose ninth entry is 1, scaled so that the result's
    // ninth entry is 1 too; the same formula therefore serves both directions. The divisor must
    // not be 0, and inverse must not overlap c, which is still read after the first entries are
    // written.
    const double d = 1 / (c[0] * c[4] - c[3] * c[1]);
    inverse[0] = (c[4] - c[7] * c[5]) * d;
    inverse[1] = (c[7] * c[2] - c[1]) * d;
    inverse[2] = (c[1] * c[5] - c[4] * c[2]) * d;
    inverse[3] = (c[6] * c[5] - c[3]) * d;
    inverse[4] = (c[0] - c[6] * c[2]) * d;
    inverse[5] = (c[3] * c[2] - c[0] * c[5]) * d;
    inverse[6] = (c[3] * c[7] - c[6] * c[4]) * d;
    inverse[7] = (c[6] * c[1] - c[0] * c[7]) * d;
}
