// Distortions of bitmap sets: the fourteen methods' coefficients and output
// geometry (GenerateDistortCoefficients, with the small linear algebra it
// needs), and the warp that fills the output by mapping every output pixel
// back into the source (ApplyDistortion, DistortBitmapSet), sampling the
// nearest pixel or an elliptical weighted average (EWA) whose ellipse
// follows the mapping's derivatives, with bilinear interpolation where the
// ellipse is too small or too large.
//
// Coordinates are real numbers at pixel centres: pixel (i, j) covers
// [i, i + 1) x [j, j + 1). Every mapping is a reverse one: it takes a
// destination point (x, y) to the source point (u, v) sampled there.
// Angles given as arguments are degrees.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlPlane;

enum vlDistortMethod : int32_t {
    DISTORT_AFFINE = 1,                // control points u, v, x, y (4n, n >= 1)
    DISTORT_AFFINEPROJECTION = 2,      // sx, rx, ry, sy, tx, ty (becomes AFFINE)
    DISTORT_SCALEROTATETRANSLATE = 3,  // 1 to 7 numbers (becomes AFFINE)
    DISTORT_PERSPECTIVE = 4,           // control points (4n, n >= 4)
    DISTORT_PERSPECTIVEPROJECTION = 5, // 8 forward coefficients (becomes PERSPECTIVE)
    DISTORT_BILINEARFORWARD = 6,       // control points (4n, n >= 4)
    DISTORT_BILINEARREVERSE = 7,       // control points (4n, n >= 4)
    DISTORT_POLYNOMIAL = 8,            // order, then control points
    DISTORT_ARC = 9,                   // [angle [rotation [top radius [bottom radius]]]]
    DISTORT_POLAR = 10,                // [Rmax [Rmin [Xc Yc [from [to]]]]]
    DISTORT_DEPOLAR = 11,              // as POLAR, and 7 or 8 numbers
    DISTORT_BARREL = 12,               // A B C D [Xc Yc], or Ax Bx Cx Dx Ay By Cy Dy [Xc Yc]
    DISTORT_BARRELINVERSE = 13,        // as BARREL
    DISTORT_SHEPARDS = 14,             // control points (4n, n >= 1)
};

struct vlDistortGeometry {
    int32_t width, height;
    int32_t xOffset, yOffset;  // the page position (0 for the source)
    void* base;                // pixel (0, 0)
    int32_t rowLength;         // pixels per row
};

struct vlDistortParams {
    vlDistortMethod method;   // the generator may replace it; the warp uses the new one
    int32_t argCount;
    const double* args;       // the caller's
    vlDistortGeometry* src;
    vlDistortGeometry* dst;
    double* coefficients;     // from the generator; released by DistortBitmapSet
    int32_t outWidth, outHeight;
    // Destination coordinates of output pixel (0, 0): output pixel (i, j)
    // stands at (i + xOffset + 0.5, j + yOffset + 0.5).
    int32_t outXOffset, outYOffset;
    int32_t smooth;           // 0 nearest pixel, else EWA
    int32_t result;           // 0, or the code of the first failure
    // The warp's planes (NULL and 0 when absent) and pixel layout.
    const uint8_t* srcMask;
    uint8_t* dstMask;
    const uint8_t* srcAlpha;
    uint8_t* dstAlpha;
    int32_t srcMaskBytesPerRow, dstMaskBytesPerRow;
    int32_t srcAlphaBytesPerRow, dstAlphaBytesPerRow;
    int32_t bytesPerPixel;    // of the source, and of the output
    vlPixelFormat format;
};

// Coefficients and output geometry of the block's method and arguments
// over its source geometry, into the block; result 0, ERR_WRONGUSAGE (a
// method, count or value the method does not take, a singular system, a
// zero determinant, an output size or offset that is not finite or does
// not fit 32 bits, a source smaller than 1 x 1) or ERR_MEM. On failure
// nothing but the result is written and nothing stays allocated.
void GenerateDistortCoefficients(vlDistortParams* p);

// rows pointers to rows of columns doubles, all 0.0; NULL (nothing left
// allocated) when memory is short. FreeMatrix releases the rows, then the
// pointer array.
double** AllocMatrix(int32_t rows, int32_t columns);
void FreeMatrix(double** matrix, int32_t rows);

// Solves matrix x s = vector for each of the vectors (rank doubles each)
// in place by Gauss-Jordan elimination with full pivoting; the matrix is
// left holding its inverse. 1, or 0 when the matrix is singular or the
// work arrays cannot be had (they are released on every exit).
int GaussJordanSolve(double** matrix, double** vectors, int32_t rank, int32_t vectorCount);

// Term k of the complete bivariate basis up to order 5: 1, x, y, xy, x^2,
// y^2, x^3, x^2 y, x y^2, y^3, then order 4 and 5 likewise (x falling);
// 0.0 above 20.
double PolyBasis(int32_t k, double x, double y);

// The number of terms of an order, floor((order + 1)(order + 2) / 2): 3,
// 6, 10, 15, 21 for orders 1 to 5 and 4 for 1.5 (bilinear); 0 for an order
// below 1 or above 5, a fractional one more than 1e-6 above 1.5, or NaN.
uint32_t PolyTermCount(double order);

namespace vlpixel {
// The slopes the warp's filter takes from term k (0 .. 20) of the basis:
// x^(a-1) y^b and x^a y^(b-1) of x^a y^b (0 where a or b is 0), the
// exponent not multiplied in.
void PolyBasisSlopes(int32_t k, double x, double y, double& dx, double& dy);
// The samples the EWA sums have taken since the program started (for the
// benchmark's mean per pixel).
extern int64_t gWarpSamples;
}  // namespace vlpixel

// The inverse of [c0 c1 c2; c3 c4 c5; c6 c7 1] scaled so that its last
// element is 1, into inverse[0 .. 7].
void InvertPerspective(const double* c, double* inverse);

// The warp's view of the source for sampling.
struct vlResampleSource {
    const uint8_t* alpha;
    const uint8_t* mask;
    int32_t alphaBytesPerRow, maskBytesPerRow;
    int32_t bytesPerPixel;
    vlPixelFormat format;
};

inline constexpr int32_t kEllipseWeights = 1024;

struct vlEllipseFilter {
    const vlDistortGeometry* src;
    int32_t area;              // source width x height (saturated)
    int32_t large, small;      // bilinear instead of the EWA sum
    double A, B, C;            // Q = A U^2 + B U V + C V^2 is 1024 on the border
    double vLimit, uLimit, uWidth, slope;
    double weights[kEllipseWeights];  // 2^(-i / 256)
};

// Fits the filter to the mapping's derivatives. F = A C - B^2 / 4 with
// A = dv/dx^2 + dv/dy^2 + 1, B = -2 (du/dx dv/dx + du/dy dv/dy), C =
// du/dx^2 + du/dy^2 + 1: F of 4 or less (an undistorted mapping gives 4)
// sets the small flag, F above 10^6 or not finite, or a scan larger than
// 20 times the source area, the large flag.
void SetupEllipseFilter(vlEllipseFilter* f, double dudx, double dudy, double dvdx, double dvdy);

// Red, green, blue and alpha (0 .. 255) interpolated bilinearly at source
// position (x, y) (pixel (0, 0) at (0, 0)); pixels outside the source, and
// masked-out ones, count as (0, 0, 0, 0). Reads only the filter's source
// geometry.
void ResamplePixel(const vlResampleSource* s, const vlEllipseFilter* f, double* out, double x, double y);

// Fills the locked output (the block's destination geometry and planes)
// from the source by the block's coefficients; result 0 or ERR_MEM (the
// filter cannot be had; nothing written). Releases the coefficient array.
void DistortBitmapSet(vlDistortParams* p);

// Distorts the width x height set into a new set whose size the
// distortion decides: a bitmap in the source's pixel format, and a mask
// (a source mask, or an opaque source sampled nearest) or an alpha plane
// (a source alpha plane, or an opaque source sampled smoothly). Pixels
// that map to nothing are transparent black. 0, ERR_WRONGUSAGE, ERR_MEM or
// ERR_LOCKBMAP; on failure nothing is written and nothing new stays.
int ApplyDistortion(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height,
                    int32_t method, int32_t argCount, const double* args, int32_t smooth, vlBitMap** newBitmap,
                    vlPlane** newMask, vlPlane** newAlpha, int32_t* newWidth, int32_t* newHeight);
