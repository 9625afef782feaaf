#include "pixel/coverage.h"

#include <cstring>
#include <new>
#include <typeinfo>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "host/lazylibs.h"
#include "pixel/frame.h"

int32_t RasterStatus = 0;

namespace {

// OpenCV's own limits are wider than ours; ours are checked first, so
// OpenCV only ever sees arguments it accepts.
constexpr int32_t kMaxThickness = 255;

bool ValidMask(const vlCoverageMask* mask) {
    if (!mask) {
        RasterStatus = cv::Error::StsNullPtr;
        return false;
    }
    if (!mask->pixels || mask->width < 1 || mask->height < 1 || mask->stride < mask->width) {
        RasterStatus = cv::Error::StsBadArg;
        return false;
    }
    return true;
}

cv::Mat MatOver(vlCoverageMask* mask) {
    return cv::Mat(mask->height, mask->width, CV_8UC1, mask->pixels, static_cast<size_t>(mask->stride));
}

int LineType(int antialias) { return antialias ? cv::LINE_AA : cv::LINE_8; }

// OpenCV refuses thickness 0 and -1 for lines; both are the one-pixel line.
int CvThickness(int32_t thickness) { return thickness <= 1 ? 1 : thickness; }

// OpenCV is loaded at its first use; false (status -213) when it cannot be.
bool OpenRasteriser() {
    if (vlhost::LoadLazyLibrary(&vlLazyOpenCvCore) && vlhost::LoadLazyLibrary(&vlLazyOpenCvImgproc)) return true;
    RasterStatus = cv::Error::StsNotImplemented;
    return false;
}

// OpenCV's exception is known by its type's name: the type information
// lives in the library, which the program does not link (host/lazylink.h),
// so neither a handler of the type nor the sanitizer's check of the cast
// may name it.
bool IsOpenCvException(const std::exception& e) { return std::strcmp(typeid(e).name(), "N2cv9ExceptionE") == 0; }
__attribute__((no_sanitize("vptr"))) int OpenCvCode(const std::exception& e) {
    return static_cast<const cv::Exception&>(e).code;
}

// Runs an OpenCV drawing call; any failure becomes the status word and
// never leaves this layer.
template <typename Draw>
void Guarded(Draw&& draw) {
    try {
        draw();
    } catch (const std::bad_alloc&) {
        RasterStatus = cv::Error::StsNoMem;
    } catch (const std::exception& e) {
        if (!IsOpenCvException(e)) throw;
        const int code = OpenCvCode(e);
        RasterStatus = code < 0 ? code : cv::Error::StsError;
    }
}

}  // namespace

void CreateCoverageMask(int32_t width, int32_t height, vlCoverageMask** mask, uint8_t** pixels, int32_t* stride) {
    RasterStatus = 0;
    *mask = nullptr;
    if (width < 1 || height < 1) {
        RasterStatus = cv::Error::BadROISize;
        return;
    }
    const int64_t rowBytes = (int64_t{width} + 3) & ~int64_t{3};
    const int64_t bytes = rowBytes * height;
    if (!PictureFits(width, height)) {
        RasterStatus = cv::Error::StsNoMem;
        return;
    }
    auto* header = static_cast<vlCoverageMask*>(vlPixelHost.AllocMemory(sizeof(vlCoverageMask), 1));
    if (!header) {
        RasterStatus = cv::Error::StsNoMem;
        return;
    }
    void* block = vlPixelHost.AllocMemory(static_cast<size_t>(bytes) + 32, 0);
    if (!block) {
        vlPixelHost.FreeMemory(header);
        RasterStatus = cv::Error::StsNoMem;
        return;
    }
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t{31};
    header->width = width;
    header->height = height;
    header->stride = static_cast<int32_t>(rowBytes);
    header->pixels = reinterpret_cast<uint8_t*>(start);
    header->block = block;
    std::memset(header->pixels, 0, static_cast<size_t>(bytes));
    *mask = header;
    if (pixels) *pixels = header->pixels;
    if (stride) *stride = header->stride;
}

void RasterizeLine(vlCoverageMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int antialias,
                   int32_t thickness) {
    RasterStatus = 0;
    if (!ValidMask(mask)) return;
    if (static_cast<uint32_t>(thickness) > kMaxThickness) {
        RasterStatus = cv::Error::StsOutOfRange;
        return;
    }
    if (!OpenRasteriser()) return;
    Guarded([&] {
        cv::Mat m = MatOver(mask);
        cv::line(m, cv::Point(x1, y1), cv::Point(x2, y2), cv::Scalar(255), CvThickness(thickness),
                 LineType(antialias));
    });
}

void RasterizePolygon(vlCoverageMask* mask, const int32_t* points, int32_t count, int antialias, int32_t outline) {
    RasterStatus = 0;
    if (!ValidMask(mask)) return;
    if (outline < -1 || outline > kMaxThickness || count < 1 || !points) {
        RasterStatus = cv::Error::StsBadArg;
        return;
    }
    if (!OpenRasteriser()) return;
    static_assert(sizeof(cv::Point) == 2 * sizeof(int32_t), "points are pairs of 32-bit integers");
    const size_t bytes = static_cast<size_t>(count) * sizeof(cv::Point);
    auto* copy = static_cast<cv::Point*>(vlPixelHost.AllocMemory(bytes, 0));
    if (!copy) {
        RasterStatus = cv::Error::StsNoMem;
        return;
    }
    std::memcpy(static_cast<void*>(copy), points, bytes);
    Guarded([&] {
        cv::Mat m = MatOver(mask);
        const cv::Point* contour = copy;
        const int n = count;
        if (outline == 0) cv::fillPoly(m, &contour, &n, 1, cv::Scalar(255), LineType(antialias));
        else cv::polylines(m, &contour, &n, 1, true, cv::Scalar(255), CvThickness(outline), LineType(antialias));
    });
    vlPixelHost.FreeMemory(copy);
}

void FreeCoverageMask(vlCoverageMask* mask) {
    RasterStatus = 0;
    if (!mask) return;
    vlPixelHost.FreeMemory(mask->block);
    vlPixelHost.FreeMemory(mask);
}
