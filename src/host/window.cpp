/*
 * Keeps a window's pixels as rows of 32-bit words and gathers what changed into one dirty
 * rectangle. Fills and blits take the window's lock, clip to its size, write row by row and then
 * widen that rectangle. Rows lie a stride apart, which may exceed the width, so pixel (x, y) is at
 * y * stride + x. Resizing builds a new buffer and swaps it in, and frame sizes come from the
 * settings when headless, else from SDL.
 */
#include "host/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "host/cliprect.h"
#include "host/video_internal.h"

namespace vlhost {

namespace {

// Clips (x, y, w, h) to a width x height area; false when nothing is left.
bool Clip(int width, int height, int& x, int& y, int& w, int& h) {
    ClipBox r{0, 0, x, y, w, h};
    if (!ClipFill(r, width, height)) return false;
    x = static_cast<int>(r.dx);
    y = static_cast<int>(r.dy);
    w = static_cast<int>(r.w);
    h = static_cast<int>(r.h);
    return true;
}

// n copies of a 32-bit word: the C library's wide-character fill is a
// 32-bit memset, as fast as memset itself, where a plain loop is not
// vectorised as well.
static_assert(sizeof(wchar_t) == sizeof(uint32_t));
void FillWords(uint32_t* p, size_t n, uint32_t word) {
    std::wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(word), n);
}

}  // namespace

HostWindow::~HostWindow() = default;

// Adds 16 pixels when the width is a multiple of 256, since rows that far apart compete for the
// same cache sets: 1280 gives 1296, while 1920 stays 1920. Zero or negative widths give 0.
size_t HostWindow::StrideFor(int width) {
    // A cache line of 16 pixels.
    constexpr size_t kPad = 16;
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    return w % 256 == 0 && w != 0 ? w + kPad : w;
}

// Takes no lock itself; FillRect and Blit call it with lock_ held. The result is a bounding box:
// {0, 0, 10, 10} joined with {90, 90, 10, 10} becomes {0, 0, 100, 100}.
void HostWindow::MarkDirty(int x, int y, int w, int h) {
    if (!Clip(width_, height_, x, y, w, h)) return;
    if (dirty_.empty()) {
        dirty_ = {x, y, w, h};
        return;
    }
    int x0 = std::min(dirty_.x, x), y0 = std::min(dirty_.y, y);
    int x1 = std::max(dirty_.x + dirty_.w, x + w), y1 = std::max(dirty_.y + dirty_.h, y + h);
    dirty_ = {x0, y0, x1 - x0, y1 - y0};
}

void HostWindow::FillRect(int x, int y, int w, int h, uint32_t argb) {
    lock_.Lock();
    if (Clip(width_, height_, x, y, w, h)) {
        for (int row = 0; row < h; ++row)
            FillWords(pixels_.data() + static_cast<size_t>(y + row) * stride() + x, static_cast<size_t>(w), argb);
        MarkDirty(x, y, w, h);
    }
    lock_.Unlock();
}

void HostWindow::WritePixel(int x, int y, uint32_t argb) { FillRect(x, y, 1, 1, argb); }

void HostWindow::Blit(const uint32_t* src, size_t srcStride, int sx, int sy, int dx, int dy, int w, int h) {
    if (!src || w <= 0 || h <= 0) return;
    lock_.Lock();
    // The source moves with the part of the destination that was cut.
    ClipBox r{sx, sy, dx, dy, w, h};
    // The source size is unknown here, so its limits are practically infinite and src must hold
    // all that is read. With sx 0, dx -5 and w 20, 15 pixels go from source column 5 to column 0.
    if (ClipBlit(r, INT64_MAX / 2, INT64_MAX / 2, width_, height_)) {
        const size_t srcX = static_cast<size_t>(r.sx), srcY = static_cast<size_t>(r.sy);
        const int cx = static_cast<int>(r.dx), cy = static_cast<int>(r.dy);
        const int cw = static_cast<int>(r.w), ch = static_cast<int>(r.h);
        for (int row = 0; row < ch; ++row) {
            const uint32_t* s = src + (srcY + row) * srcStride + srcX;
            uint32_t* d = pixels_.data() + static_cast<size_t>(cy + row) * stride() + cx;
            std::memmove(d, s, static_cast<size_t>(cw) * sizeof(uint32_t));
        }
        MarkDirty(cx, cy, cw, ch);
    }
    lock_.Unlock();
}

// Outside the window the result is 0, which a pixel inside may also hold.
uint32_t HostWindow::ReadPixel(int x, int y) {
    lock_.Lock();
    uint32_t v = 0;
    if (x >= 0 && y >= 0 && x < width_ && y < height_) v = pixels_[static_cast<size_t>(y) * stride() + x];
    lock_.Unlock();
    return v;
}

bool HostWindow::ResizeFramebuffer(int w, int h) {
    if (w == width_ && h == height_) return true;
    const size_t stride = StrideFor(w);
    std::vector<uint32_t, FramebufferAllocator<uint32_t>> next;
    try {
        // Reserving first lets the prefault run before assign writes the zeros; assign fits the
        // capacity and keeps the same block.
        next.reserve(stride * static_cast<size_t>(h));
        PrefaultForWrite(next.data(), stride * static_cast<size_t>(h) * sizeof(uint32_t));
        next.assign(stride * static_cast<size_t>(h), 0);
    } catch (const std::bad_alloc&) {
        // No member has changed yet, so the old framebuffer stays usable.
        return false;
    }
    int cw = std::min(w, width_), ch = std::min(h, height_);
    for (int row = 0; row < ch; ++row)
        std::memcpy(next.data() + static_cast<size_t>(row) * stride, pixels_.data() + static_cast<size_t>(row) * stride_,
                    static_cast<size_t>(cw) * sizeof(uint32_t));
    pixels_.swap(next);
    stride_ = stride;
    width_ = w;
    height_ = h;
    // The old rectangle may reach past the new size. MarkDirty clips against width_ and height_,
    // so they must be set before it.
    dirty_ = {};
    MarkDirty(0, 0, w, h);
    return true;
}

HostBorders HostWindow::borders() const {
    if (borderless_) return {};
    VideoState& v = Video();
    if (v.headless) return v.config.borders;
    if (!sdlWindow_) return {};  // inside the own screen: no frame is drawn
    int top = 0, left = 0, bottom = 0, right = 0;
    if (OnMainThread() && SDL_GetWindowBordersSize(sdlWindow_, &top, &left, &bottom, &right) == 0) {
        HostBorders b{left, top, right, bottom};
        v.measured = b;
        v.measuredValid = true;
        return b;
    }
    // Off the main thread, or when SDL fails, the last measurement of any window stands in, or
    // zeros before the first.
    return v.measuredValid ? v.measured : HostBorders{};
}

}  // namespace vlhost
