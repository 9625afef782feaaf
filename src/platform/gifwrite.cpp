// The GIF writer: animated GIF89a files, one image per frame, each with its
// own colour table.

#include <algorithm>
#include <cstring>

#include "host/memory.h"
#include "platform/file.h"
#include "platform/gif.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

constexpr int32_t kHashSize = 5003;
constexpr uint32_t kTableSize = 4096;  // codes 0 to 4095
constexpr int32_t kBlockBytes = 254;   // data bytes per sub-block

void PutLE16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The colour table holds 2^bits entries: the smallest that holds the count.
int32_t TableBits(int32_t colours) {
    int32_t bits = 1;
    while ((1 << bits) < colours) bits++;
    return bits;
}

// Packed codes gathered in whole words and written in data sub-blocks of
// up to 254 bytes (in large pieces).
class CodeWriter {
public:
    explicit CodeWriter(vlFile* file) : file_(file) {}

    void Word(uint32_t w) {
        uint8_t* p = packed_ + used_;
        p[0] = uint8_t(w);
        p[1] = uint8_t(w >> 8);
        p[2] = uint8_t(w >> 16);
        p[3] = uint8_t(w >> 24);
        used_ += 4;
        if (used_ == sizeof packed_) Drain(false);
    }

    // The last bits (count of them in bits), the last block and the
    // terminating empty block.
    bool Finish(uint64_t bits, int32_t count) {
        for (; count > 0; count -= 8, bits >>= 8) packed_[used_++] = uint8_t(bits);
        Drain(true);
        const uint8_t terminator = 0;
        if (FileWrite(file_, &terminator, 1) != 1) ok_ = false;
        return ok_;
    }

private:
    // Writes the packed bytes as sub-blocks: every whole one, and with all
    // set the last short one too.
    void Drain(bool all) {
        uint8_t blocks[kFlatBlocks * (kBlockBytes + 1)];
        size_t from = 0, to = 0;
        while (used_ - from >= size_t(kBlockBytes) || (all && used_ > from)) {
            const size_t n = std::min(used_ - from, size_t(kBlockBytes));
            blocks[to] = uint8_t(n);
            std::memcpy(blocks + to + 1, packed_ + from, n);
            to += n + 1;
            from += n;
        }
        if (to > 0 && FileWrite(file_, blocks, int32_t(to)) != int32_t(to)) ok_ = false;
        std::memmove(packed_, packed_ + from, used_ - from);
        used_ -= from;
    }

    static constexpr size_t kFlatBlocks = 64;
    vlFile* file_;
    size_t used_ = 0;
    bool ok_ = true;
    uint8_t packed_[kFlatBlocks * kBlockBytes];  // a multiple of 4
};

// The string table: open addressing over 5003 slots, each holding the key
// of a string (pixel << 12 | prefix code, 20 bits) above its code (12
// bits); all ones is an empty slot.
struct StringTable {
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    uint32_t slots[kHashSize];
    void Clear() { std::fill_n(slots, kHashSize, kEmpty); }
};

// Encodes the rectangle's pixels (rows `stride` bytes apart) as one stream
// of codes. False when a write failed.
bool EncodeLZW(vlFile* file, const uint8_t* pixels, ptrdiff_t stride, int32_t width, int32_t height,
               int32_t minSize, StringTable& table) {
    const uint32_t clear = 1u << minSize;
    const uint32_t end = clear + 1;
    int32_t codeWidth = minSize + 1;
    uint32_t nextFree = clear + 2;
    table.Clear();
    CodeWriter out(file);
    uint64_t bits = 0;
    int32_t count = 0;
    auto put = [&](uint32_t code) {
        bits |= uint64_t(code) << count;
        count += codeWidth;
        if (count >= 32) {
            out.Word(uint32_t(bits));
            bits >>= 32;
            count -= 32;
        }
    };
    put(clear);
    // After each data code: the next code is one bit wider once the table
    // holds a code that the current width cannot carry.
    auto grow = [&] {
        if (nextFree >= (1u << codeWidth) && codeWidth < 12) codeWidth++;
    };
    uint32_t prefix = pixels[0];
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = pixels + y * stride;
        for (int32_t x = y == 0 ? 1 : 0; x < width; x++) {
            const uint32_t pixel = row[x];
            const uint32_t key = pixel << 12 | prefix;
            int32_t slot = int32_t(pixel * 16 + prefix);
            if (slot >= kHashSize) slot -= kHashSize;
            uint32_t entry = table.slots[slot];
            if (entry >> 12 != key && entry != StringTable::kEmpty) {
                const int32_t step = slot == 0 ? 1 : kHashSize - slot;
                do {
                    slot -= step;
                    if (slot < 0) slot += kHashSize;
                    entry = table.slots[slot];
                } while (entry >> 12 != key && entry != StringTable::kEmpty);
            }
            if (entry != StringTable::kEmpty) {
                prefix = entry & 0xFFF;
                continue;
            }
            put(prefix);
            grow();
            if (nextFree < kTableSize) {
                table.slots[slot] = key << 12 | nextFree++;
            } else {
                put(clear);
                table.Clear();
                codeWidth = minSize + 1;
                nextFree = clear + 2;
            }
            prefix = pixel;
        }
    }
    put(prefix);
    grow();
    put(end);
    return out.Finish(bits, count);
}

bool Write(vlFile* file, const void* bytes, int32_t count) { return FileWrite(file, bytes, count) == count; }

// The bounding box of the pixels whose colour differs from the shown one;
// false when none does.
bool ChangedRectangle(const vlGIFWriter* w, const uint8_t* indexes, const uint32_t* colours, int32_t* left,
                      int32_t* top, int32_t* right, int32_t* bottom) {
    int32_t x0 = w->width, y0 = -1, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < w->height; y++) {
        const uint8_t* row = indexes + size_t(y) * size_t(w->width);
        const uint32_t* shown = w->shownColours + size_t(y) * size_t(w->width);
        int32_t first = 0;
        while (first < w->width && colours[row[first]] == shown[first]) first++;
        if (first == w->width) continue;
        int32_t last = w->width - 1;
        while (colours[row[last]] == shown[last]) last--;
        if (y0 < 0) y0 = y;
        y1 = y;
        x0 = std::min(x0, first);
        x1 = std::max(x1, last);
    }
    if (y0 < 0) return false;
    *left = x0;
    *top = y0;
    *right = x1;
    *bottom = y1;
    return true;
}

}  // namespace

int BeginGIFFile(const char* name, int32_t width, int32_t height, vlGIFWriter** out) {
    *out = nullptr;
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return ERR_WRONGUSAGE;
    auto* w = static_cast<vlGIFWriter*>(AllocMemory(sizeof(vlGIFWriter), 1));
    if (w == nullptr) return ERR_MEM;
    // Written beside the target, which it replaces only when whole.
    w->file = FileOpenReplace(name);
    if (w->file == nullptr) {
        FreeMemory(w);
        SetErrorString(name);
        return ERR_WRITEFILE;
    }
    w->width = width;
    w->height = height;
    // Header, logical screen (a global table of 256 entries, 8-bit colour
    // resolution, not sorted; background 0, no aspect) and the table.
    uint8_t head[13 + 768] = {'G', 'I', 'F', '8', '9', 'a'};
    PutLE16(head + 6, uint32_t(width));
    PutLE16(head + 8, uint32_t(height));
    head[10] = 0xF7;
    std::memcpy(head + 13, "Amiga rules!", 12);
    if (!Write(w->file, head, sizeof head)) {
        FileCommit(w->file, 0);
        FreeMemory(w);
        return ERR_WRITE;
    }
    *out = w;
    return 0;
}

static int WriteFrame(vlGIFWriter* w, const uint8_t* indexes, int32_t width, int32_t height, int32_t delayMs,
                      const uint32_t* palette, int32_t colourCount, int32_t transparentIndex, int optimise) {
    if (w == nullptr || indexes == nullptr || palette == nullptr || width < 1 || height < 1 || width > 65535 ||
        height > 65535) {
        return ERR_WRONGUSAGE;
    }
    const int32_t count = std::clamp(colourCount, 2, 256);
    uint32_t colours[256];
    for (int32_t i = 0; i < 256; i++) colours[i] = i < count ? palette[i] & 0xFFFFFFu : 0xFFFFFFu;
    const int32_t bits = TableBits(count);
    const bool keyed = transparentIndex >= 0 && transparentIndex <= 255;
    const uint8_t clearIndex = uint8_t(keyed ? transparentIndex : count - 1);
    const bool sameSize = width == w->width && height == w->height;
    const size_t pixels = size_t(width) * size_t(height);

    // The record of shown colours and the work rectangle, made before
    // anything is written so that a shortage leaves the file as it was.
    if (optimise && sameSize && w->shownColours == nullptr) {
        w->shownColours = static_cast<uint32_t*>(AllocMemoryArray(pixels, sizeof(uint32_t), 0));
        w->workIndexes = static_cast<uint8_t*>(AllocMemory(pixels, 0));
        if (w->shownColours == nullptr || w->workIndexes == nullptr) {
            FreeMemory(w->shownColours);
            FreeMemory(w->workIndexes);
            w->shownColours = nullptr;
            w->workIndexes = nullptr;
            return ERR_MEM;
        }
        FillWords(w->shownColours, pixels * sizeof(uint32_t), VL_GIF_UNKNOWN);
    }

    // Graphic control extension: with a transparent index, dispose to the
    // background; without, stay in place with colourCount - 1 transparent.
    uint8_t gce[8] = {0x21, 0xF9, 0x04, uint8_t(keyed ? 0x09 : 0x05), 0, 0, clearIndex, 0};
    PutLE16(gce + 4, uint32_t(std::clamp(delayMs / 10, 0, 65535)));
    if (!Write(w->file, gce, sizeof gce)) return ERR_WRITE;
    if (w->frameCount == 0) {
        static const uint8_t loop[19] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A',
                                         'P',  'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
        if (!Write(w->file, loop, sizeof loop)) return ERR_WRITE;
    }

    // The rectangle: the pixels whose shown colour changes, the unchanged
    // ones in it made transparent; a frame that changes nothing is 2 x 1
    // pixels at (0, 0) (cut to the image).
    int32_t left = 0, top = 0, right = width - 1, bottom = height - 1;
    const uint8_t* source = indexes;
    ptrdiff_t stride = width;
    if (optimise && !keyed && sameSize && w->frameCount > 0) {
        if (!ChangedRectangle(w, indexes, colours, &left, &top, &right, &bottom)) {
            right = std::min(width, 2) - 1;
            bottom = 0;
        }
        const int32_t rw = right - left + 1;
        uint8_t* work = w->workIndexes;
        for (int32_t y = top; y <= bottom; y++) {
            const uint8_t* row = indexes + size_t(y) * size_t(width);
            const uint32_t* shown = w->shownColours + size_t(y) * size_t(width);
            for (int32_t x = left; x <= right; x++) *work++ = colours[row[x]] == shown[x] ? clearIndex : row[x];
        }
        source = w->workIndexes;
        stride = rw;
    }

    // Image descriptor with a local colour table of 2^bits entries.
    uint8_t descriptor[10] = {0x2C};
    PutLE16(descriptor + 1, uint32_t(left));
    PutLE16(descriptor + 3, uint32_t(top));
    PutLE16(descriptor + 5, uint32_t(right - left + 1));
    PutLE16(descriptor + 7, uint32_t(bottom - top + 1));
    descriptor[9] = uint8_t(0x80 | (bits - 1));
    uint8_t table[256 * 3 + 1];
    const int32_t entries = 1 << bits;
    for (int32_t i = 0; i < entries; i++) {
        table[i * 3] = uint8_t(colours[i] >> 16);
        table[i * 3 + 1] = uint8_t(colours[i] >> 8);
        table[i * 3 + 2] = uint8_t(colours[i]);
    }
    const int32_t minSize = std::max(bits, 2);
    table[entries * 3] = uint8_t(minSize);
    if (!Write(w->file, descriptor, sizeof descriptor) || !Write(w->file, table, entries * 3 + 1)) return ERR_WRITE;
    StringTable strings;
    if (!EncodeLZW(w->file, source, stride, right - left + 1, bottom - top + 1, minSize, strings)) return ERR_WRITE;

    // What a viewer shows now: the written colours; what lies below where
    // the image is transparent; where a keyed image disposes to the
    // background, or the frame has another size, nothing known.
    if (w->shownColours != nullptr) {
        if (!sameSize || keyed) {
            FillWords(w->shownColours, size_t(w->width) * size_t(w->height) * sizeof(uint32_t), VL_GIF_UNKNOWN);
        } else {
            for (int32_t y = top; y <= bottom; y++) {
                const uint8_t* row = indexes + size_t(y) * size_t(width);
                uint32_t* shown = w->shownColours + size_t(y) * size_t(width);
                for (int32_t x = left; x <= right; x++) {
                    if (row[x] != clearIndex) shown[x] = colours[row[x]];
                }
            }
        }
    }
    w->frameCount++;
    return 0;
}

int WriteGIFFrame(vlGIFWriter* w, const uint8_t* indexes, int32_t width, int32_t height, int32_t delayMs,
                  const uint32_t* palette, int32_t colourCount, int32_t transparentIndex, int optimise) {
    const int err = WriteFrame(w, indexes, width, height, delayMs, palette, colourCount, transparentIndex, optimise);
    if (err != 0 && w != nullptr) w->failed = 1;
    return err;
}

int FinishGIFFile(vlGIFWriter* w) {
    if (w == nullptr) return 0;
    const bool trailer = !w->failed && FilePutC(w->file, 0x3B) == 0x3B;
    const bool closed = FileCommit(w->file, trailer ? 1 : 0) != 0;
    FreeMemory(w->shownColours);
    FreeMemory(w->workIndexes);
    FreeMemory(w);
    return trailer && closed ? 0 : ERR_WRITE;
}
