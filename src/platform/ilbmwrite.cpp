// The ILBM writer: 24 planes, ByteRun1, written front to back with the two
// sizes patched at the end.

#include <cstring>

#include "platform/file.h"
#include "platform/ilbm.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

constexpr int32_t kHeaderSize = 48;
constexpr int32_t kPlanes = 24;

void PutBE16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void PutBE32(uint8_t* p, uint32_t v) {
    PutBE16(p, v >> 16);
    PutBE16(p + 2, v & 0xFFFF);
}

// The largest packed form of n bytes: a control byte for every 128.
size_t MaxPacked(size_t n) { return n + (n + 127) / 128; }

// ByteRun1 as the IFF reference packer does it: equal bytes make a
// replicate run when there are at least three of them, or two where no
// literal run is in progress (the row's start, right after a run); other
// bytes gather into literal runs, written out before a replicate run
// starts. Runs hold at most 128 bytes. Returns the bytes written to out.
size_t PackRow(const uint8_t* src, size_t n, uint8_t* out) {
    uint8_t* o = out;
    auto literal = [&](size_t from, size_t count) {
        *o++ = uint8_t(count - 1);
        std::memcpy(o, src + from, count);
        o += count;
    };
    auto replicate = [&](size_t count, uint8_t value) {
        *o++ = uint8_t(1 - int(count));
        *o++ = value;
    };
    // Pending bytes: src[start, start + pending); a replicate run among them
    // starts at start + runStart.
    size_t start = 0, pending = 1, runStart = 0;
    bool inRun = false;
    uint8_t last = src[0];
    for (size_t k = 1; k < n; k++) {
        const uint8_t c = src[k];
        pending++;
        if (!inRun) {
            if (pending > 128) {
                literal(start, pending - 1);
                start = k;
                pending = 1;
                runStart = 0;
            } else if (c == last) {
                if (pending - runStart >= 3) {
                    if (runStart > 0) literal(start, runStart);
                    inRun = true;
                } else if (runStart == 0) {
                    inRun = true;
                }
            } else {
                runStart = pending - 1;
            }
        } else if (c != last || pending - runStart > 128) {
            replicate(pending - 1 - runStart, last);
            start = k;
            pending = 1;
            runStart = 0;
            inRun = false;
        }
        last = c;
    }
    if (inRun) replicate(pending - runStart, last);
    else literal(start, pending);
    return size_t(o - out);
}

// Splits one row of pixels into the 24 plane rows (red bits 0 to 7 in
// planes 0 to 7, then green, then blue), eight pixels at a time: a
// channel's eight bytes in one word, one plane byte per bit taken out with
// a multiplication that puts pixel i's bit at bit 7 - i.
void SplitRow(const uint32_t* pixels, int32_t width, int32_t rowBytes, uint8_t* planes) {
    constexpr uint64_t kLow = 0x0101010101010101ull, kGather = 0x8040201008040201ull;
    std::memset(planes, 0, size_t(rowBytes) * kPlanes);
    for (int32_t x0 = 0, column = 0; x0 < width; x0 += 8, column++) {
        uint64_t red = 0, green = 0, blue = 0;
        for (int32_t i = 0; i < 8 && x0 + i < width; i++) {
            const uint32_t p = pixels[x0 + i];
            red |= uint64_t(p >> 16 & 0xFF) << (8 * i);
            green |= uint64_t(p >> 8 & 0xFF) << (8 * i);
            blue |= uint64_t(p & 0xFF) << (8 * i);
        }
        for (int b = 0; b < 8; b++) {
            planes[size_t(b) * size_t(rowBytes) + size_t(column)] = uint8_t(((red >> b) & kLow) * kGather >> 56);
            planes[size_t(8 + b) * size_t(rowBytes) + size_t(column)] =
                uint8_t(((green >> b) & kLow) * kGather >> 56);
            planes[size_t(16 + b) * size_t(rowBytes) + size_t(column)] =
                uint8_t(((blue >> b) & kLow) * kGather >> 56);
        }
    }
}

bool Write(vlFile* f, const void* data, size_t n) { return FileWrite(f, data, int32_t(n)) == int32_t(n); }

}  // namespace

int WriteILBM(const char* name, const uint32_t* pixels, int32_t width, int32_t height) {
    if (name == nullptr || pixels == nullptr || width < 1 || height < 1 || width > 65535 || height > 65535) {
        return ERR_WRONGUSAGE;
    }
    // Within the picture limit the BODY stays far below the 4 GB a size
    // field can hold.
    if (uint64_t(width) * uint64_t(height) > VL_MAX_PICTURE_PIXELS) return ERR_MEM;
    vlFile* f = FileOpenReplace(name);
    if (f == nullptr) {
        SetErrorString(name);
        return ERR_WRITEFILE;
    }
    const int32_t rowBytes = ILBMRowBytes(width);
    const size_t planeBytes = size_t(rowBytes) * kPlanes;
    auto* planes = static_cast<uint8_t*>(AllocMemory(planeBytes, 0));
    auto* packed = static_cast<uint8_t*>(AllocMemory(MaxPacked(size_t(rowBytes)) * kPlanes, 0));
    if (planes == nullptr || packed == nullptr) {
        FreeMemory(planes);
        FreeMemory(packed);
        FileCommit(f, 0);
        return ERR_MEM;
    }

    uint8_t header[kHeaderSize] = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D'};
    PutBE32(header + 16, 20);
    PutBE16(header + 20, uint32_t(width));
    PutBE16(header + 22, uint32_t(height));
    header[28] = kPlanes;
    header[30] = 1;  // ByteRun1
    header[34] = header[35] = 1;
    PutBE16(header + 36, uint32_t(width));
    PutBE16(header + 38, uint32_t(height));
    std::memcpy(header + 40, "BODY", 4);
    bool ok = Write(f, header, kHeaderSize);

    uint64_t body = 0;
    for (int32_t y = 0; y < height && ok; y++) {
        SplitRow(pixels + size_t(y) * size_t(width), width, rowBytes, planes);
        size_t n = 0;
        for (int p = 0; p < kPlanes; p++) {
            n += PackRow(planes + size_t(p) * size_t(rowBytes), size_t(rowBytes), packed + n);
        }
        ok = Write(f, packed, n);
        body += n;
    }
    FreeMemory(planes);
    FreeMemory(packed);
    const uint8_t pad = 0;
    if ((body & 1) != 0) ok = ok && Write(f, &pad, 1);
    uint8_t size[4];
    PutBE32(size, uint32_t(40 + body + (body & 1)));
    ok = ok && FileSeek(f, 4, VL_SEEK_START) != 0 && Write(f, size, 4);
    PutBE32(size, uint32_t(body));
    ok = ok && FileSeek(f, 44, VL_SEEK_START) != 0 && Write(f, size, 4);
    return FileCommit(f, ok ? 1 : 0) ? 0 : ERR_WRITE;
}
