// The GIF reader: frames indexed once, composed on a canvas of the logical
// screen's size with disposal, transparency, local colour tables and
// interlacing; random access starts at the nearest key frame.

#include <algorithm>
#include <cstring>

#include "host/memory.h"
#include "platform/file.h"
#include "platform/gif.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

constexpr int32_t kFrameTableStep = 4096;
constexpr uint32_t kTableSize = 4096;  // codes 0 to 4095
constexpr size_t kLongestString = kTableSize;

uint32_t LE16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }

uint64_t LE64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

int64_t Tell(vlFile* f) { return FileSeek(f, 0, VL_SEEK_CURRENT); }

bool SeekTo(vlFile* f, int64_t position) {
    FileSeek(f, position, VL_SEEK_START);
    return Tell(f) == position;
}

bool ReadExact(vlFile* f, void* out, int32_t count) { return FileRead(f, out, count) == count; }

// A colour table of 2^((packed & 7) + 1) entries; the entries after them
// are 0, so an index the table lacks gives the same colour whatever table
// was read before.
bool ReadColourTable(vlFile* f, uint32_t packed, uint32_t* palette) {
    const int32_t entries = 2 << (packed & 7);
    uint8_t rgb[256 * 3];
    if (!ReadExact(f, rgb, entries * 3)) return false;
    for (int32_t i = 0; i < 256; i++) {
        palette[i] = i < entries ? uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2] : 0;
    }
    return true;
}

// Grows a work buffer to at least `size` bytes (doubling), keeping its
// contents.
bool Reserve(uint8_t** buffer, size_t* capacity, size_t size) {
    if (size <= *capacity) return true;
    size_t grown = std::max<size_t>(*capacity, 4096);
    while (grown < size) {
        if (!vlhost::MulSize(grown, 2, &grown)) return false;
    }
    auto* bigger = static_cast<uint8_t*>(AllocMemory(grown, 0));
    if (bigger == nullptr) return false;
    if (*capacity > 0) std::memcpy(bigger, *buffer, *capacity);
    FreeMemory(*buffer);
    *buffer = bigger;
    *capacity = grown;
    return true;
}

// The graphic control values that apply to the next image.
struct Control {
    int32_t transparent = -1;
    int32_t disposal = 0;
    uint32_t delay = 0;
};

// An extension after its introducer: a graphic control extension sets the
// control values, any other is skipped. False when the file ends inside.
bool ReadExtension(vlFile* f, Control* control) {
    const int label = FileGetC(f);
    if (label < 0) return false;
    uint8_t fields[4] = {};
    int32_t got = 0;
    uint8_t block[255];
    for (;;) {
        const int length = FileGetC(f);
        if (length < 0) return false;
        if (length == 0) break;
        if (!ReadExact(f, block, length)) return false;
        const int32_t take = std::min<int32_t>(length, 4 - got);
        if (label == 0xF9 && take > 0) {
            std::memcpy(fields + got, block, size_t(take));
            got += take;
        }
    }
    if (label == 0xF9 && got > 0) {
        control->disposal = (fields[0] >> 2) & 7;
        control->transparent = (fields[0] & 1) != 0 ? fields[3] : -1;
        control->delay = LE16(fields + 1);
    }
    return true;
}

// The image data's sub-blocks gathered into the state's data buffer: the
// number of data bytes, or -1 when the file ends before the terminating
// empty block or memory is short.
int64_t ReadImageData(vlGIFAnim* s) {
    size_t used = 0;
    for (;;) {
        const int length = FileGetC(s->file);
        if (length < 0) return -1;
        if (length == 0) return int64_t(used);
        if (!Reserve(&s->data, &s->dataCapacity, used + size_t(length))) return -1;
        if (!ReadExact(s->file, s->data + used, length)) return -1;
        used += size_t(length);
    }
}

// One image being decoded.
struct Image {
    int32_t left, top, width, height;
    int32_t transparent;
    bool interlaced;
};

// Where decoded rows go: nowhere (the indexing scan counts pixels only), or
// onto the canvas, clipped to it, through the palette, skipping the
// transparent index, in interlaced order where the image is interlaced.
class RowSink {
public:
    RowSink(vlGIFAnim* s, const Image& image) : s_(s), image_(image) {
        const int32_t h = image.height;
        pass1_ = (h + 7) / 8;
        pass2_ = pass1_ + (h + 3) / 8;
        pass3_ = pass2_ + (h + 1) / 4;
    }

    void Emit(const uint8_t* indexes, int32_t decodedRow) const {
        if (s_->pens != nullptr) {
            std::memcpy(s_->pens + size_t(RowOf(decodedRow)) * size_t(image_.width), indexes, size_t(image_.width));
            return;
        }
        const int32_t y = image_.top + RowOf(decodedRow);
        if (y >= s_->screenHeight || image_.left >= s_->screenWidth) return;
        const int32_t n = std::min(image_.width, s_->screenWidth - image_.left);
        uint32_t* out = s_->canvas + size_t(y) * size_t(s_->screenWidth) + size_t(image_.left);
        const uint32_t* palette = s_->palette;
        if (image_.transparent < 0) {
            for (int32_t x = 0; x < n; x++) out[x] = palette[indexes[x]];
        } else {
            const auto key = uint8_t(image_.transparent);
            for (int32_t x = 0; x < n; x++) {
                if (indexes[x] != key) out[x] = palette[indexes[x]];
            }
        }
    }

private:
    // Rows 0, 8, 16, ... then 4, 12, ... then 2, 6, ... then 1, 3, 5, ...
    int32_t RowOf(int32_t r) const {
        if (!image_.interlaced) return r;
        if (r < pass1_) return r * 8;
        if (r < pass2_) return (r - pass1_) * 8 + 4;
        if (r < pass3_) return (r - pass2_) * 4 + 2;
        return (r - pass3_) * 2 + 1;
    }

    vlGIFAnim* s_;
    const Image& image_;
    int32_t pass1_, pass2_, pass3_;
};

// What the indexing scan learns of an image's pixels.
struct PixelCount {
    uint64_t pixels = 0;     // decoded, the surplus included
    bool keySeen = false;    // the transparent index among the image's pixels
};

// Decodes one image's codes from its data bytes. With compose set the pixels go to the canvas (what lies beyond the
// image's width x height rows is dropped); without, they are only counted.
// False for a broken stream: a code above the next free code, a first code
// that is no colour, or short memory.
template <bool compose>
bool DecodeLZW(vlGIFAnim* s, const Image& image, int32_t minSize, const uint8_t* data, size_t size,
               PixelCount* count) {
    vlGIFCodeTable& t = s->codes;
    const uint32_t clear = 1u << minSize;
    const uint32_t end = clear + 1;
    for (uint32_t i = 0; i < clear; i++) {
        t.length[i] = 1;
        t.suffix[i] = uint8_t(i);
        t.first[i] = uint8_t(i);
        t.holdsKey[i] = int32_t(i) == image.transparent;
    }
    const uint64_t imagePixels = uint64_t(image.width) * uint64_t(image.height);
    int32_t width = minSize + 1;
    uint32_t mask = (1u << width) - 1;
    uint32_t nextFree = clear + 2;
    uint32_t previous = kTableSize;  // none since the last clear
    uint64_t bits = 0;
    int32_t held = 0;  // bits in `bits`
    size_t pos = 0;

    // The row being filled: rowWidth bytes make a row; a string may run on
    // into the rows after it.
    const size_t rowWidth = size_t(image.width);
    const size_t rows = size_t(image.height);
    size_t fill = 0, rowsDone = 0;
    bool full = rowWidth == 0 || rows == 0;
    uint8_t* row = nullptr;
    const RowSink sink(s, image);
    if (compose && !full) {
        if (!Reserve(&s->row, &s->rowCapacity, rowWidth + kLongestString + 1)) return false;
        row = s->row;
    }

    for (;;) {
        if (held < width) {
            if (pos + 8 <= size) {
                // Whole bytes up to 56 bits or more; the bytes beyond them
                // are ORed in again at the same place by the next refill.
                bits |= LE64(data + pos) << held;
                pos += size_t(63 - held) >> 3;
                held |= 56;
            } else {
                while (held < width && pos < size) {
                    bits |= uint64_t(data[pos++]) << held;
                    held += 8;
                }
                if (held < width) break;  // the data ends without an end code
            }
        }
        const uint32_t code = uint32_t(bits) & mask;
        bits >>= width;
        held -= width;
        if (code == clear) {
            width = minSize + 1;
            mask = (1u << width) - 1;
            nextFree = clear + 2;
            previous = kTableSize;
            continue;
        }
        if (code == end) break;
        if (code > nextFree) return false;
        // The string of the code: its length and first index (for a code
        // just being defined: the previous string and its first index).
        uint32_t length;
        uint8_t firstIndex;
        if (previous == kTableSize) {
            if (code >= clear) return false;
            length = 1;
            firstIndex = uint8_t(code);
        } else if (code == nextFree) {
            length = t.length[previous] + 1u;
            firstIndex = t.first[previous];
        } else {
            length = t.length[code];
            firstIndex = t.first[code];
        }
        if constexpr (compose) {
            if (!full) {
                // The string, written from its end back to its first index.
                uint8_t* out = row + fill + length;
                uint32_t k = code;
                if (code == nextFree) {
                    *--out = firstIndex;
                    k = previous;
                }
                while (k >= clear) {
                    *--out = t.suffix[k];
                    k = t.prefix[k];
                }
                *--out = uint8_t(k);
                fill += length;
                size_t start = 0;
                while (fill - start >= rowWidth) {
                    sink.Emit(row + start, int32_t(rowsDone));
                    start += rowWidth;
                    if (++rowsDone == rows) {
                        full = true;
                        break;
                    }
                }
                if (start > 0 && !full) std::memmove(row, row + start, fill - start);
                fill -= start;
            }
        } else {
            const bool holdsKey = code == nextFree && previous != kTableSize
                                      ? t.holdsKey[previous] || int32_t(firstIndex) == image.transparent
                                      : t.holdsKey[code];
            if (holdsKey && count->pixels < imagePixels) count->keySeen = true;
            count->pixels += length;
        }
        if (previous != kTableSize && nextFree < kTableSize) {
            t.prefix[nextFree] = uint16_t(previous);
            t.suffix[nextFree] = firstIndex;
            t.first[nextFree] = t.first[previous];
            t.length[nextFree] = uint16_t(t.length[previous] + 1);
            if constexpr (!compose) {
                t.holdsKey[nextFree] = t.holdsKey[previous] || int32_t(firstIndex) == image.transparent;
            }
            nextFree++;
            if (nextFree >= (1u << width) && width < 12) {
                width++;
                mask = (1u << width) - 1;
            }
        }
        previous = code;
    }
    return true;
}

void ClipRectangle(const vlGIFAnim* s, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
    *x0 = std::min(s->left, s->screenWidth);
    *y0 = std::min(s->top, s->screenHeight);
    *x1 = std::min(s->left + s->width, s->screenWidth);
    *y1 = std::min(s->top + s->height, s->screenHeight);
}

// Copies the image decoded last's rectangle between the canvas and the
// saved canvas.
void CopyRectangle(vlGIFAnim* s, bool save) {
    int32_t x0, y0, x1, y1;
    ClipRectangle(s, &x0, &y0, &x1, &y1);
    for (int32_t y = y0; y < y1; y++) {
        const size_t at = size_t(y) * size_t(s->screenWidth) + size_t(x0);
        uint32_t* from = save ? s->canvas + at : s->savedCanvas + at;
        uint32_t* to = save ? s->savedCanvas + at : s->canvas + at;
        std::memcpy(to, from, size_t(x1 - x0) * sizeof(uint32_t));
    }
}

// What the image decoded last leaves for the next: disposal 2 fills its
// rectangle with the colour of its transparent index or else of the
// background index, which GIF89a defines in the global table (the image's
// own table serves a file without one), 3 puts back what the canvas held
// before it.
void ApplyDisposal(vlGIFAnim* s) {
    if (s->disposal == 2) {
        int32_t x0, y0, x1, y1;
        ClipRectangle(s, &x0, &y0, &x1, &y1);
        const uint32_t colour = s->transparentIndex >= 0 ? s->palette[s->transparentIndex]
                                : s->hasGlobalTable  ? s->globalPalette[s->backgroundIndex]
                                                     : s->palette[s->backgroundIndex];
        for (int32_t y = y0; y < y1; y++) {
            std::fill_n(s->canvas + size_t(y) * size_t(s->screenWidth) + size_t(x0), size_t(x1 - x0), colour);
        }
    } else if (s->disposal == 3 && s->savedCanvas != nullptr) {
        CopyRectangle(s, false);
    }
}

size_t CanvasPixels(const vlGIFAnim* s) { return size_t(s->screenWidth) * size_t(s->screenHeight); }

// The frame table's next entry, grown by 4096 entries when full.
vlGIFFrameEntry* NewFrameEntry(vlGIFAnim* s) {
    if (s->frameCount == s->frameCapacity) {
        if (s->frameCapacity > INT32_MAX - kFrameTableStep) return nullptr;
        const int32_t capacity = s->frameCapacity + kFrameTableStep;
        auto* grown =
            static_cast<vlGIFFrameEntry*>(AllocMemoryArray(size_t(capacity), sizeof(vlGIFFrameEntry), 0));
        if (grown == nullptr) return nullptr;
        if (s->frameCount > 0) std::memcpy(grown, s->frames, size_t(s->frameCount) * sizeof(vlGIFFrameEntry));
        FreeMemory(s->frames);
        s->frames = grown;
        s->frameCapacity = capacity;
    }
    return &s->frames[s->frameCount++];
}

void Restart(vlGIFAnim* s) {
    FillWords(s->canvas, CanvasPixels(s) * sizeof(uint32_t), s->globalPalette[s->backgroundIndex]);
    s->nextFrame = 0;
}

}  // namespace

void FillWords(uint32_t* buffer, size_t byteCount, uint32_t value) { std::fill_n(buffer, byteCount / 4, value); }

int DecodeGIFFrame(vlGIFAnim* s, int32_t n) {
    const bool scan = n < 0;
    vlFile* f = s->file;
    int64_t position = Tell(f);
    s->palette = s->globalPalette;
    Control control;
    for (;;) {
        const int introducer = FileGetC(f);
        if (introducer < 0 || introducer == 0x3B) return 1;
        if (introducer == 0x21) {
            if (!ReadExtension(f, &control)) return 0;
            continue;
        }
        if (introducer != 0x2C) continue;

        uint8_t d[9];
        if (!ReadExact(f, d, 9)) return 0;
        Image image{int32_t(LE16(d)), int32_t(LE16(d + 2)), int32_t(LE16(d + 4)), int32_t(LE16(d + 6)),
                    control.transparent, (d[8] & 0x40) != 0};
        if ((d[8] & 0x80) != 0) {
            if (!ReadColourTable(f, d[8], s->localPalette)) return 0;
            s->palette = s->localPalette;
        }
        const int minSize = FileGetC(f);
        if (minSize < 0 || minSize > 8) return 0;
        const int64_t bytes = ReadImageData(s);
        if (bytes < 0) return 0;

        if (scan) {
            s->imageDataBytes += uint64_t(bytes);
            if (control.disposal == 3) s->restores = 1;
            PixelCount count;
            if (!DecodeLZW<false>(s, image, minSize, s->data, size_t(bytes), &count)) return 0;
            vlGIFFrameEntry* entry = NewFrameEntry(s);
            if (entry == nullptr) return 0;
            entry->delay = control.delay;
            entry->position = position;
            entry->keyFrame = image.left == 0 && image.top == 0 && image.width == s->screenWidth &&
                              image.height == s->screenHeight && !count.keySeen && control.disposal != 3 &&
                              count.pixels >= uint64_t(image.width) * uint64_t(image.height);
        } else {
            s->left = image.left;
            s->top = image.top;
            s->width = image.width;
            s->height = image.height;
            s->disposal = control.disposal;
            s->transparentIndex = control.transparent;
            if (s->nextFrame == 0 && control.transparent >= 0 && control.disposal == 2) {
                FillWords(s->canvas, CanvasPixels(s) * sizeof(uint32_t), s->palette[control.transparent]);
            }
            if (control.disposal == 3) {
                if (s->savedCanvas == nullptr) {
                    s->savedCanvas = static_cast<uint32_t*>(AllocMemoryArray(CanvasPixels(s), sizeof(uint32_t), 0));
                    if (s->savedCanvas == nullptr) return 0;
                }
                CopyRectangle(s, true);
            }
            if (!DecodeLZW<true>(s, image, minSize, s->data, size_t(bytes), nullptr)) return 0;
            s->imagesDecoded++;
            if (++s->nextFrame == n + 1) return 1;
            ApplyDisposal(s);
        }
        // A graphic control extension applies to the one image after it.
        position = Tell(f);
        s->palette = s->globalPalette;
        control = Control{};
    }
}

vlGIFAnim* OpenGIFAnim(const char* name, int32_t* width, int32_t* height, int32_t* frameCount, int sizeOnly,
                       int* error) {
    int ignored = 0;
    int& err = error != nullptr ? *error : ignored;
    err = 0;
    vlFile* f = FileOpen(name, VL_MODE_READ);
    if (f == nullptr) {
        SetErrorString(name);
        err = ERR_READFILE;
        return nullptr;
    }
    vlGIFAnim* s = nullptr;
    auto fail = [&](int code) -> vlGIFAnim* {
        if (s != nullptr) {
            s->file = nullptr;
            CloseGIFAnim(s);
        }
        FileClose(f);
        SetErrorString(name);
        err = code;
        return nullptr;
    };
    uint8_t head[13];
    if (!ReadExact(f, head, 13) || (std::memcmp(head, "GIF87", 5) != 0 && std::memcmp(head, "GIF89", 5) != 0)) {
        return fail(0);
    }
    const int32_t w = int32_t(LE16(head + 6)), h = int32_t(LE16(head + 8));
    if (sizeOnly) {
        *width = w;
        *height = h;
        FileClose(f);
        return nullptr;
    }
    if (w == 0 || h == 0) return fail(0);
    if (uint64_t(w) * uint64_t(h) > VL_MAX_PICTURE_PIXELS) return fail(ERR_MEM);

    s = static_cast<vlGIFAnim*>(AllocMemory(sizeof(vlGIFAnim), 1));
    if (s == nullptr) return fail(ERR_MEM);
    s->file = f;
    s->screenWidth = w;
    s->screenHeight = h;
    s->backgroundIndex = head[11];
    s->transparentIndex = -1;
    s->hasGlobalTable = (head[10] & 0x80) != 0;
    if (s->hasGlobalTable && !ReadColourTable(f, head[10], s->globalPalette)) return fail(0);
    s->firstBlockPos = Tell(f);
    s->frames = static_cast<vlGIFFrameEntry*>(AllocMemoryArray(kFrameTableStep, sizeof(vlGIFFrameEntry), 0));
    if (s->frames == nullptr) return fail(ERR_MEM);
    s->frameCapacity = kFrameTableStep;
    if (!DecodeGIFFrame(s, -1)) return fail(0);
    if (s->frameCount == 0) return fail(0);
    // A few bytes never make a large canvas.
    if ((CanvasPixels(s) + VL_GIF_PIXELS_PER_BYTE - 1) / VL_GIF_PIXELS_PER_BYTE > s->imageDataBytes)
        return fail(ERR_LOADPICTURE2);
    s->canvas = static_cast<uint32_t*>(AllocMemoryArray(CanvasPixels(s), sizeof(uint32_t), 1));
    if (s->canvas == nullptr) return fail(ERR_MEM);
    s->nextFrame = -1;
    *width = w;
    *height = h;
    *frameCount = s->frameCount;
    return s;
}

uint32_t* LoadGIFFrame(vlGIFAnim* s, int32_t n) {
    if (s == nullptr || n < 0 || n >= s->frameCount) return nullptr;
    if (s->nextFrame != n) {
        // The nearest key frame at or before n; where the frame read last
        // lies between it and n, decoding goes on from there.
        int32_t k = n;
        while (k >= 0 && !s->frames[k].keyFrame) k--;
        if (s->nextFrame < 0 || s->nextFrame < k || s->nextFrame > n) {
            if (k >= 0) {
                if (!SeekTo(s->file, s->frames[k].position)) return nullptr;
                s->nextFrame = k;
            } else {
                if (!SeekTo(s->file, s->firstBlockPos)) return nullptr;
                Restart(s);
            }
        }
    }
    if (!DecodeGIFFrame(s, n) || s->nextFrame != n + 1) {
        s->nextFrame = -1;
        return nullptr;
    }
    auto* frame = static_cast<uint32_t*>(AllocMemoryArray(CanvasPixels(s), sizeof(uint32_t), 0));
    if (frame != nullptr) std::memcpy(frame, s->canvas, CanvasPixels(s) * sizeof(uint32_t));
    ApplyDisposal(s);
    return frame;
}

int32_t GetGIFFrameDelay(const vlGIFAnim* s, int32_t n) {
    if (s == nullptr || n < 0 || n >= s->frameCount) return 0;
    return int32_t(s->frames[n].delay) * 10;
}

uint64_t GIFAnimWorkBytes(const vlGIFAnim* s) {
    if (s == nullptr) return 0;
    const uint64_t canvas = uint64_t(CanvasPixels(s)) * sizeof(uint32_t);
    // The row buffer holds a row of the widest image a file can give and
    // the longest string, doubled as it grows.
    const uint64_t row = 2 * (uint64_t(UINT16_MAX) + kLongestString + 1);
    return sizeof(vlGIFAnim) + canvas * (s->restores ? 2 : 1) +
           uint64_t(s->frameCapacity) * sizeof(vlGIFFrameEntry) + s->dataCapacity + row;
}

void CloseGIFAnim(vlGIFAnim* s) {
    if (s == nullptr) return;
    if (s->file != nullptr) FileClose(s->file);
    FreeMemory(s->frames);
    FreeMemory(s->canvas);
    FreeMemory(s->savedCanvas);
    FreeMemory(s->data);
    FreeMemory(s->row);
    FreeMemory(s);
}

int ReadGIFPicture(vlFile* f, uint8_t** pensOut, uint32_t* palette, int32_t* colours, int32_t* transparent,
                   int32_t* width, int32_t* height) {
    *pensOut = nullptr;
    uint8_t head[13];
    if (!ReadExact(f, head, 13) || (std::memcmp(head, "GIF87", 5) != 0 && std::memcmp(head, "GIF89", 5) != 0)) {
        return ERR_LOADPICTURE2;
    }
    auto* s = static_cast<vlGIFAnim*>(AllocMemory(sizeof(vlGIFAnim), 1));
    if (s == nullptr) return ERR_MEM;
    s->file = f;
    auto fail = [&](int code) {
        FreeMemory(s->pens);
        FreeMemory(s->data);
        FreeMemory(s->row);
        FreeMemory(s);
        return code;
    };
    int32_t tableColours = 0;
    if ((head[10] & 0x80) != 0) {
        if (!ReadColourTable(f, head[10], s->globalPalette)) return fail(ERR_LOADPICTURE2);
        tableColours = 2 << (head[10] & 7);
    }
    Control control;
    for (;;) {
        const int introducer = FileGetC(f);
        if (introducer < 0 || introducer == 0x3B) return fail(ERR_LOADPICTURE2);
        if (introducer == 0x21) {
            if (!ReadExtension(f, &control)) return fail(ERR_LOADPICTURE2);
            continue;
        }
        if (introducer == 0x2C) break;
    }
    uint8_t d[9];
    if (!ReadExact(f, d, 9)) return fail(ERR_LOADPICTURE2);
    const Image image{0, 0, int32_t(LE16(d + 4)), int32_t(LE16(d + 6)), control.transparent, (d[8] & 0x40) != 0};
    const uint32_t* table = s->globalPalette;
    if ((d[8] & 0x80) != 0) {
        if (!ReadColourTable(f, d[8], s->localPalette)) return fail(ERR_LOADPICTURE2);
        table = s->localPalette;
        tableColours = 2 << (d[8] & 7);
    }
    if (image.width == 0 || image.height == 0) return fail(ERR_LOADPICTURE2);
    const size_t pixels = size_t(image.width) * size_t(image.height);
    if (pixels > VL_MAX_PICTURE_PIXELS) return fail(ERR_MEM);
    const int minSize = FileGetC(f);
    if (minSize < 0 || minSize > 8) return fail(ERR_LOADPICTURE2);
    const int64_t bytes = ReadImageData(s);
    if (bytes < 0) return fail(ERR_LOADPICTURE2);
    s->pens = static_cast<uint8_t*>(AllocMemory(pixels, 1));
    if (s->pens == nullptr) return fail(ERR_MEM);
    if (!DecodeLZW<true>(s, image, minSize, s->data, size_t(bytes), nullptr)) return fail(ERR_LOADPICTURE2);
    std::memcpy(palette, table, 256 * sizeof(uint32_t));
    *colours = tableColours;
    *transparent = control.transparent;
    *width = image.width;
    *height = image.height;
    *pensOut = s->pens;
    s->pens = nullptr;
    return fail(0);
}
