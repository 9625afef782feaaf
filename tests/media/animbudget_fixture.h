// Anim files whose few hundred KB announce far more frame memory than
// their budget: an IFF ANIM with a 16384 x 16384 first frame in ByteRun1,
// an IFF ANIM of thousands of 1024 x 1024 frames, and GIFs of large
// screens and thousands of 1 x 1 images. Made at test time, each padded to
// the size given (a skipped chunk, a comment extension), so the file's
// budget is the one its size gives.
#pragma once

#include <cstdint>
#include <vector>

#include "animiff_fixture.h"

namespace animbudget {

using animiff::Append;
using animiff::Bytes;
using animiff::Chunk;
using animiff::Form;

// An IFF ANIM: a w x h first frame of depth 1, all pen 0, in ByteRun1 (runs
// of 128 bytes), then deltas - 1 deltas (operation 5, no plane changed)
// that make the frame count; padded to about fileBytes with an ANNO chunk in
// each delta (or, with fewer bytes to spare, in the first frame).
inline Bytes IffAnim(int32_t w, int32_t h, int32_t frames, size_t fileBytes) {
    const int32_t bpr = animiff::RowBytes(w);
    Bytes body;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t left = bpr; left > 0; left -= 128) {
            const int32_t run = left < 128 ? left : 128;
            body.push_back(uint8_t(257 - run));
            body.push_back(0);
        }
    }
    animiff::Anhd anhd;
    anhd.op = 5;
    anhd.reltime = 2;
    auto delta = [&](size_t pad) {
        Bytes content = animiff::AnhdChunk(anhd);
        if (pad > 0) Append(content, Chunk("ANNO", Bytes(pad, ' ')));
        Append(content, Chunk("DLTA", Bytes(32, 0)));
        return Form("ILBM", content);
    };
    Bytes first = Chunk("BMHD", animiff::Bmhd(w, h, 1, 1));
    Append(first, Chunk("CMAP", animiff::Cmap({0x000000, 0xFFFFFF})));
    const size_t plain = 12 + 8 + first.size() + 8 + body.size() + 8 + size_t(frames - 1) * delta(0).size();
    size_t perDelta = 0, inFirst = 0;
    if (fileBytes > plain + 8) {
        const size_t spare = fileBytes - plain;
        perDelta = frames > 1 ? spare / size_t(frames - 1) : 0;
        perDelta = perDelta >= 8 ? (perDelta - 8) & ~size_t(1) : 0;
        if (perDelta == 0) inFirst = (spare - 8) & ~size_t(1);
    }
    if (inFirst > 0) Append(first, Chunk("ANNO", Bytes(inFirst, ' ')));
    Append(first, Chunk("BODY", body));
    Bytes content = Form("ILBM", first);
    for (int32_t k = 1; k < frames; k++) Append(content, delta(perDelta));
    return Form("ANIM", content);
}

inline void PutLE16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// A GIF89a of a w x h screen (two global colours) and `images` images of
// 1 x 1 pixel each (pen 1, 20 ms, left in place), walking along the
// screen; a comment extension first pads it to about fileBytes.
inline Bytes TinyFramesGif(int32_t w, int32_t h, int32_t images, size_t fileBytes) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    PutLE16(b, uint32_t(w));
    PutLE16(b, uint32_t(h));
    Append(b, {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});
    const size_t perImage = 23, fixed = b.size() + 1;
    const size_t plain = fixed + size_t(images) * perImage;
    if (fileBytes > plain + 4) {
        size_t pad = fileBytes - plain - 3;
        Append(b, {0x21, 0xFE});
        while (pad > 0) {
            const size_t n = pad > 256 ? 255 : pad - 1;
            if (n == 0) break;
            b.push_back(uint8_t(n));
            b.insert(b.end(), n, uint8_t('.'));
            pad -= n + 1;
        }
        b.push_back(0);
    }
    for (int32_t k = 0; k < images; k++) {
        // Graphic control: disposal 1, 2 hundredths, no transparency.
        Append(b, {0x21, 0xF9, 4, 0x04, 2, 0, 0, 0});
        b.push_back(0x2C);
        PutLE16(b, uint32_t(k % w));
        PutLE16(b, uint32_t((k / w) % h));
        PutLE16(b, 1);
        PutLE16(b, 1);
        b.push_back(0);
        // Minimum code size 2: clear (4), pen 1, end (5) in 3-bit codes.
        Append(b, {2, 2, 0x4C, 0x01, 0});
    }
    b.push_back(0x3B);
    return b;
}

// The four files of the kind that held gigabytes before they failed: their
// frame size and bytes.
struct OversizedFile {
    const char* name;
    int32_t width, height;
    Bytes bytes;
};
inline std::vector<OversizedFile> OversizedFiles() {
    return {
        {"IFF ANIM, a 16384 x 16384 first frame", 16384, 16384, IffAnim(16384, 16384, 4, 525000)},
        {"IFF ANIM, 3000 frames of 1024 x 1024", 1024, 1024, IffAnim(1024, 1024, 3000, 398000)},
        {"GIF, 2048 x 2048 and 10000 images", 2048, 2048, TinyFramesGif(2048, 2048, 10000, 234000)},
        {"GIF, 4096 x 4096 and 27000 images", 4096, 4096, TinyFramesGif(4096, 4096, 27000, 621000)},
    };
}

}  // namespace animbudget
