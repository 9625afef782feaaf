// The AVX2 row functions. Only these functions carry the AVX2 target, so
// the rest of the program runs on any x86-64 processor.
#include "pixel/simd.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)

#include "pixel/avx2_common.h"

namespace vlpixel::avx2 {


// Rearranges the bytes inside each pixel for whole groups of eight and returns the number of
// pixels done, here n rounded down to a multiple of 8: 16 for n = 21. The remaining pixels are
// left to the caller. Bits set in keep retain the destination's value.
VL_AVX2 int32_t ShuffleRow32(uint8_t* dst, const uint8_t* src, int32_t n, Shuffle32 shuffle, uint32_t keep) {
    const __m256i ctrl = ShuffleControl(shuffle);
    const __m256i keepv = _mm256_set1_epi32(static_cast<int>(keep));
    int32_t i = 0;
    // With nothing to keep, the destination need not be read at all.
    if (keep == 0) {
        for (; i + 8 <= n; i += 8) Store(dst + 4 * i, _mm256_shuffle_epi8(Load(src + 4 * i), ctrl));
    } else {
        for (; i + 8 <= n; i += 8) {
            const __m256i v = _mm256_shuffle_epi8(Load(src + 4 * i), ctrl);
            // Takes the bits outside keep from the shuffled source and those inside it from the
            // old destination.
            Store(dst + 4 * i, _mm256_or_si256(_mm256_andnot_si256(keepv, v), _mm256_and_si256(keepv, Load(dst + 4 * i))));
        }
    }
    return i;
}

// Shuffles a rectangle of pixels and fills in the top byte or the key. Without weights, key is
// ORed into every pixel; with weights, each goes into the top byte of its pixel, and key is ORed
// in just where the weight is 0. The result is the number of columns done in every row, so the
// caller has to finish the columns from there on in each of the rows.
VL_AVX2 int32_t PixelsToWordsRect32(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                                    Shuffle32 shuffle, const uint8_t* weights, ptrdiff_t weightStride, uint32_t key,
                                    int32_t n, int32_t rows) {
    const __m256i ctrl = ShuffleControl(shuffle);
    const __m256i keyv = _mm256_set1_epi32(static_cast<int>(key));
    const __m256i zero = _mm256_setzero_si256();
    const int32_t groups = n & ~7;
    // Here dst and src step in the loop header, while weights steps at the end of the body, which
    // the branch without weights skips, so a null pointer is not advanced.
    for (int32_t row = 0; row < rows; ++row, dst += dstStride, src += srcStride) {
        if (weights == nullptr) {
            for (int32_t i = 0; i < groups; i += 8)
                Store(dst + 4 * i, _mm256_or_si256(_mm256_shuffle_epi8(Load(src + 4 * i), ctrl), keyv));
            continue;
        }
        // A lambda is a function of its own and needs the target attribute itself before the
        // intrinsics can be inlined into it.
        const auto weighted = [&](int32_t i) __attribute__((target("avx2"))) {
            // Widens eight weight bytes to one 32-bit lane each; the shift by 24 then puts weight
            // 0x80 at 0x80000000. Because the parts are ORed, the top byte equals the weight only
            // if the shuffle leaves it clear.
            const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + i)));
            return _mm256_or_si256(_mm256_shuffle_epi8(Load(src + 4 * i), ctrl), _mm256_slli_epi32(a, 24));
        };
        if (key == 0) {
            for (int32_t i = 0; i < groups; i += 8) Store(dst + 4 * i, weighted(i));
        } else {
            for (int32_t i = 0; i < groups; i += 8) {
                const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + i)));
                // The comparison sets all bits of a lane whose weight is 0, so the AND yields key
                // there and 0 elsewhere.
                Store(dst + 4 * i, _mm256_or_si256(weighted(i), _mm256_and_si256(_mm256_cmpeq_epi32(a, zero), keyv)));
            }
        }
        weights += weightStride;
    }
    return groups;
}

// Copies the pixels whose mask bit is set, shuffling their bytes when a shuffle is given. The bit
// for pixel i is at position col + i of the mask row, so the row may start in the middle of a
// byte. Returns the pixels done, a multiple of 8.
VL_AVX2 int32_t MaskRow32(uint8_t* dst, const uint8_t* src, const uint8_t* maskRow, int32_t col, int32_t n,
                          const Shuffle32* shuffle) {
    // The zero value is a filler that is not used when shuffle is null.
    const __m256i ctrl = shuffle ? ShuffleControl(*shuffle) : _mm256_setzero_si256();
    auto group = [&](int32_t i) __attribute__((target("avx2"))) {
        const unsigned bits = MaskWindow(maskRow, col + i);
        if (bits == 0) return;
        __m256i v = Load(src + 4 * i);
        if (shuffle) v = _mm256_shuffle_epi8(v, ctrl);
        // A full group needs no look at the destination. A partial one writes back the old pixels
        // in the lanes whose bits are clear.
        if (bits != 0xFF) v = _mm256_blendv_epi8(Load(dst + 4 * i), v, LanesOfBits(bits));
        Store(dst + 4 * i, v);
    };
    int32_t i = 0;
    // Runs of 32 clear or set bits at once, else four groups of eight.
    for (; i + 32 <= n; i += 32) {
        const uint32_t bits32 = MaskWindow32(maskRow, col + i);
        if (bits32 == 0) continue;
        // A shuffle rules out the straight copy; the four groups then each find 0xFF and store
        // without blending.
        if (bits32 == 0xFFFFFFFFu && !shuffle) {
            Copy32Pixels(dst + 4 * i, src + 4 * i);
            continue;
        }
        for (int32_t k = 0; k < 32; k += 8) group(i + k);
    }
    for (; i + 8 <= n; i += 8) group(i);
    return i;
}

// Copies the pixels whose plane byte is not 0, in runs of 32 where possible and then in groups of
// eight. Up to seven pixels at the end are left to the caller, as the returned count tells.
VL_AVX2 int32_t PlaneCopyRow32(uint8_t* dst, const uint8_t* src, const uint8_t* plane, int32_t n) {
    auto group = [&](int32_t i) __attribute__((target("avx2"))) {
        const uint64_t w = Load8(plane + i);
        if (w == 0) return;
        __m256i v = Load(src + 4 * i);
        if (HasZeroByte(w)) {
            // This mask marks the lanes to keep, not those to copy, so the destination is the
            // second operand of the blend, the one chosen where the mask is set.
            const __m256i zeroLanes = _mm256_cmpeq_epi32(LoadWeights(plane + i), _mm256_setzero_si256());
            v = _mm256_blendv_epi8(v, Load(dst + 4 * i), zeroLanes);
        }
        Store(dst + 4 * i, v);
    };
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // Holds one bit for each zero byte of the plane: all set means nothing to copy, none set
        // means all 32 pixels.
        const uint32_t zeros = ZeroBytes32(plane + i);
        if (zeros == 0xFFFFFFFFu) continue;
        if (zeros == 0) {
            Copy32Pixels(dst + 4 * i, src + 4 * i);
            continue;
        }
        for (int32_t k = 0; k < 32; k += 8) group(i + k);
    }
    for (; i + 8 <= n; i += 8) group(i);
    return i;
}

// Blends a row of pixels, or one paint word when src is null, by the weights in alpha. Mode 0
// turns every non-zero weight into 255, mode 4 applies the quarter scale, and other values use the
// weights as they are. Returns the pixels done, a multiple of 8.
VL_AVX2 int32_t BlendRow32(uint8_t* dst, const uint8_t* src, uint32_t paint, const uint8_t* alpha, int32_t n,
                           uint32_t colourBytes, int weightMode) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i colour = _mm256_set1_epi32(static_cast<int>(colourBytes));
    const __m256i paintv = _mm256_set1_epi32(static_cast<int>(paint));
    // Weight 255 copies the source, except in the quarter scale.
    const bool fullCopies = weightMode != 4;
    auto group = [&](int32_t i) __attribute__((target("avx2"))) {
        const uint64_t w = Load8(alpha + i);
        if (w == 0) return;
        // In mode 4 a byte of 255 does not mean full weight: 255 x 4 = 1020, and & 252 leaves 252,
        // so such a group has to be blended.
        if (w == ~uint64_t{0} && fullCopies) {
            Store(dst + 4 * i, src ? Load(src + 4 * i) : paintv);
            return;
        }
        // Each weight is repeated over the four bytes of its pixel, so the byte comparisons below
        // select whole pixels.
        __m256i a = SpreadWeights(w);
        if (weightMode == 0) {
            // Bytes equal to 0 stay 0 and all others become 255, so the blend result is replaced
            // by the source or the destination in every pixel.
            a = _mm256_andnot_si256(_mm256_cmpeq_epi8(a, zero), ones);
        } else if (weightMode == 4) {
            // (v x 4) & 252 per byte: the bits a 16-bit shift carries into
            // the next byte are its lowest two, which the mask clears.
            const __m256i quarter = _mm256_and_si256(_mm256_slli_epi16(a, 2), _mm256_set1_epi8(static_cast<char>(0xFC)));
            // A weight of 64 stands for full strength but would come out as 0 from the scale above
            // (256 & 252), so it is set to 255 here.
            a = _mm256_blendv_epi8(quarter, ones, _mm256_cmpeq_epi8(a, _mm256_set1_epi8(64)));
        }
        const __m256i s = src ? Load(src + 4 * i) : paintv;
        const __m256i d = Load(dst + 4 * i);
        // Masking with the colour bytes clears the alpha byte of the blended pixels.
        __m256i r = _mm256_and_si256(BlendBytes(d, s, a), colour);
        // The formula falls short at full weight: from 0 to 255 it gives 255 x 255 >> 8 = 254.
        // Pixels of weight 255 therefore take the source word itself, and those of weight 0 get
        // back the destination word with the alpha byte the mask cleared.
        r = _mm256_blendv_epi8(r, s, _mm256_cmpeq_epi8(a, ones));
        r = _mm256_blendv_epi8(r, d, _mm256_cmpeq_epi8(a, zero));
        Store(dst + 4 * i, r);
    };
    int32_t i = 0;
    // Runs of 32 weights 0 (skipped) or 255 (copied) at once.
    for (; i + 32 <= n; i += 32) {
        // Skipping a run of zero weights avoids both reading and writing the destination.
        if (ZeroBytes32(alpha + i) == 0xFFFFFFFFu) continue;
        if (fullCopies && FullBytes32(alpha + i) == 0xFFFFFFFFu) {
            if (src) Copy32Pixels(dst + 4 * i, src + 4 * i);
            else
                for (int k = 0; k < 4; ++k) Store(dst + 4 * i + 32 * k, paintv);
            continue;
        }
        for (int32_t k = 0; k < 32; k += 8) group(i + k);
    }
    for (; i + 8 <= n; i += 8) group(i);
    return i;
}

// Blends one colour into a row, mirrors the finished pixels to copy when that is not null, and
// zeroes the weights it has used. Weights beyond the returned count are neither drawn nor cleared.
// The two ahead pointers serve for prefetching alone and may be null.
VL_AVX2 int32_t BlendColourRowClearing32(uint8_t* dst, uint8_t* copy, uint32_t paint, uint8_t* alpha, int32_t n,
                                         uint32_t colourBytes, const uint8_t* dstAhead, const uint8_t* copyAhead) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i colour = _mm256_set1_epi32(static_cast<int>(colourBytes));
    const __m256i paintv = _mm256_set1_epi32(static_cast<int>(paint));
    // The finished pixels go to the destination and, when asked, the copy.
    auto put = [&](int32_t i, __m256i v) __attribute__((target("avx2"))) {
        Store(dst + 4 * i, v);
        if (copy) Store(copy + 4 * i, v);
    };
    // Eight pixels whose weights are neither all 0 nor all 255.
    auto group = [&](int32_t i, uint64_t w) __attribute__((target("avx2"))) {
        // Follows the same order as BlendRow32: blend, mask, then restore the exact paint at
        // weight 255 and the exact destination at weight 0.
        const __m256i a = SpreadWeights(w);
        const __m256i d = Load(dst + 4 * i);
        __m256i r = _mm256_and_si256(BlendBytes(d, paintv, a), colour);
        r = _mm256_blendv_epi8(r, paintv, _mm256_cmpeq_epi8(a, ones));
        r = _mm256_blendv_epi8(r, d, _mm256_cmpeq_epi8(a, zero));
        put(i, r);
    };
    // Eight pixels: weights all 0 leave the destination as it is, all 255
    // only write the colour.
    auto eight = [&](int32_t i) __attribute__((target("avx2"))) {
        const uint64_t w = Load8(alpha + i);
        if (w == 0) {
            // The destination needs no write, but the copy must still receive its pixels. The
            // weights are already 0, so the early return skips no clearing.
            if (copy) Store(copy + 4 * i, Load(dst + 4 * i));
            return;
        }
        if (w == ~uint64_t{0}) put(i, paintv);
        else group(i, w);
        std::memset(alpha + i, 0, 8);
    };
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // The next rows' lines, two for each 32 pixels.
        if (dstAhead) {
            // Thirty-two pixels take 128 bytes, which is two cache lines of 64. The arguments ask
            // for a line that will be written and kept in all cache levels.
            __builtin_prefetch(dstAhead + 4 * i, 1, 3);
            __builtin_prefetch(dstAhead + 4 * i + 64, 1, 3);
        }
        if (copyAhead) {
            __builtin_prefetch(copyAhead + 4 * i, 1, 3);
            __builtin_prefetch(copyAhead + 4 * i + 64, 1, 3);
        }
        // One load of the weights feeds both masks, zeros and full, from which the whole run or
        // each group of eight is classified.
        const __m256i weights = Load(alpha + i);
        const uint32_t zeros = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(weights, zero)));
        if (zeros == 0xFFFFFFFFu) {
            if (copy) Copy32Pixels(copy + 4 * i, dst + 4 * i);
            continue;
        }
        const uint32_t full = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(weights, ones)));
        if (full == 0xFFFFFFFFu) {
            for (int32_t k = 0; k < 32; k += 8) put(i + k, paintv);
        } else {
            for (int32_t k = 0; k < 32; k += 8) {
                // Bits k to k + 7 of the two masks belong to the weights at i + k, so the groups
                // are sorted without reading the weights again; only a mixed group loads them.
                const uint32_t z = (zeros >> k) & 0xFF, f = (full >> k) & 0xFF;
                if (z == 0xFF) {
                    if (copy) Store(copy + 4 * (i + k), Load(dst + 4 * (i + k)));
                } else if (f == 0xFF) {
                    put(i + k, paintv);
                } else {
                    group(i + k, Load8(alpha + i + k));
                }
            }
        }
        // Clearing comes last, because a mixed group above still reads its weights from memory.
        Store(alpha + i, zero);
    }
    // Covers the pixels after the last full run of 32, one prefetch for every 64 bytes up to the
    // end of the row.
    for (size_t k = 4 * size_t(i); k < 4 * size_t(n); k += 64) {
        if (dstAhead) __builtin_prefetch(dstAhead + k, 1, 3);
        if (copyAhead) __builtin_prefetch(copyAhead + k, 1, 3);
    }
    for (; i + 8 <= n; i += 8) eight(i);
    return i;
}

// Multiplies each byte by factor / 255, truncating, and returns the bytes done, a multiple of 32.
// The count is 64 bits wide, so a run may be longer than a row.
VL_AVX2 int64_t ScaleAlphaRun(uint8_t* dst, const uint8_t* src, int64_t n, int32_t factor) {
    const __m256i f = _mm256_set1_epi16(static_cast<short>(factor)), zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi16(1);
    // p / 255 as (p + 1 + (p >> 8)) >> 8, exact for p up to 65534 (255 x 255
    // at most here), in 16 bits without overflow.
    auto scale = [&](__m256i bytes) __attribute__((target("avx2"))) {
        // Byte 200 with factor 128 gives p = 25600, and (25600 + 1 + 100) >> 8 = 100, the same as
        // 25600 / 255 truncated.
        const __m256i p = _mm256_mullo_epi16(bytes, f);
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(p, one), _mm256_srli_epi16(p, 8)), 8);
    };
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = Load(src + i);
        // Unpacking and packing both work within each 128-bit half, so their reorderings cancel
        // out and the bytes return to their places.
        Store(dst + i, _mm256_packus_epi16(scale(_mm256_unpacklo_epi8(v, zero)), scale(_mm256_unpackhi_epi8(v, zero))));
    }
    return i;
}

// Compares each map byte with the threshold and writes either the source bytes, with hidden ones
// set to 0, or one bit per pixel. In bit mode a null src yields the bare mask; byte mode needs a
// source. It works in runs of 32 alone, so up to 31 pixels are left to the caller.
VL_AVX2 int32_t ThresholdRow(uint8_t* dst, const uint8_t* src, const uint8_t* map, int32_t n, int32_t threshold,
                             bool invert, bool byteMode) {
    // map < threshold as map <= threshold - 1 on unsigned bytes; a
    // threshold beyond the byte range shows every pixel or none.
    const bool all = threshold > 255, none = threshold <= 0;
    // In the ordinary case the threshold is 1 to 255, so threshold - 1 fits a byte. Otherwise the
    // value is a filler that the comparison does not use.
    const __m256i last = _mm256_set1_epi8(static_cast<char>(all || none ? 0 : threshold - 1));
    const __m256i flip = invert ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
    auto shown = [&](const uint8_t* m) __attribute__((target("avx2"))) {
        __m256i below;
        if (all) {
            below = _mm256_set1_epi8(-1);
        } else if (none) {
            below = _mm256_setzero_si256();
        } else {
            const __m256i v = Load(m);
            // AVX2 has no unsigned byte comparison, so the larger of the two is tested against
            // last. With threshold 100, last is 99: a map byte of 99 passes, while 100 makes the
            // maximum 100 and fails.
            below = _mm256_cmpeq_epi8(_mm256_max_epu8(v, last), last);
        }
        // Inversion comes after the shortcuts too, so a threshold that shows everything shows
        // nothing when inverted.
        return _mm256_xor_si256(below, flip);
    };
    // The bytes of each group of eight in reverse order, so that the
    // byte mask puts a group's first pixel in the top bit of its byte.
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i s = shown(map + i);
        if (byteMode) {
            Store(dst + i, _mm256_and_si256(s, Load(src + i)));
            continue;
        }
        // The mask takes bit 0 from the first byte. After the reversal within groups, that byte
        // belongs to pixel 7, and pixel 0 ends up in bit 7.
        uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(s, reverse)));
        uint8_t* d = dst + i / 8;
        // The lowest eight bits hold the first eight pixels, so the bytes are written from the low
        // end up. As i is a multiple of 32, i / 8 is exact.
        for (int k = 0; k < 4; ++k, bits >>= 8) {
            const uint8_t byte = static_cast<uint8_t>(bits);
            d[k] = src ? static_cast<uint8_t>(byte & src[i / 8 + k]) : byte;
        }
    }
    return i;
}

// Picks each pixel from shown or hidden by the same map test as ThresholdRow. Either source may be
// dst itself, in which case uniform runs taken from it need no copy. Returns the pixels done, a
// multiple of 8.
VL_AVX2 int32_t ThresholdSelectRow32(uint8_t* dst, const uint8_t* shown, const uint8_t* hidden, const uint8_t* map,
                                     int32_t n, int32_t threshold, bool invert) {
    // A threshold beyond the byte range shows every pixel or none: one
    // row copied whole.
    if (threshold > 255 || threshold <= 0) {
        // Inversion swaps the two outcomes: everything shown without it, or nothing shown with it,
        // takes the row from shown.
        const uint8_t* from = (threshold > 255) != invert ? shown : hidden;
        int32_t i = 0;
        if (from != dst)
            for (; i + 8 <= n; i += 8) Store(dst + 4 * i, Load(from + 4 * i));
        // Counts the pixels as done even when the copy was skipped, because they already stand in
        // dst.
        return n & ~7;
    }
    // map < threshold as map <= threshold - 1 on unsigned bytes: 0xFF
    // where shown, one byte a pixel, widened to the pixel's four.
    const __m256i last = _mm256_set1_epi8(static_cast<char>(threshold - 1));
    const __m256i flip = invert ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
    auto pick = [&](int32_t i, __m128i show) __attribute__((target("avx2"))) {
        // The sign extension turns a byte of 0xFF into a lane of all ones and 0 into an empty one,
        // so the blend chooses whole pixels.
        Store(dst + 4 * i, _mm256_blendv_epi8(Load(hidden + 4 * i), Load(shown + 4 * i), _mm256_cvtepi8_epi32(show)));
    };
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i show = _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(Load(map + i), last), last), flip);
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(show));
        if (bits == 0 || bits == 0xFFFFFFFFu) {
            const uint8_t* from = bits != 0 ? shown : hidden;
            if (from != dst) Copy32Pixels(dst + 4 * i, from + 4 * i);
            continue;
        }
        // The widening in pick reads the low eight bytes of its argument, so the upper eight of
        // each half are moved down before their turn.
        const __m128i low = _mm256_castsi256_si128(show), high = _mm256_extracti128_si256(show, 1);
        pick(i, low);
        pick(i + 8, _mm_unpackhi_epi64(low, low));
        pick(i + 16, high);
        pick(i + 24, _mm_unpackhi_epi64(high, high));
    }
    // The same comparison in 128-bit form, for single groups of eight map bytes.
    const __m128i last8 = _mm256_castsi256_si128(last), flip8 = _mm256_castsi256_si128(flip);
    for (; i + 8 <= n; i += 8) {
        const __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(map + i));
        pick(i, _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(m, last8), last8), flip8));
    }
    return i;
}

// Writes one word over whole groups of eight pixels, four stores a turn while 32 or more remain,
// and returns the pixels written.
VL_AVX2 int32_t FillRow32(uint8_t* dst, int32_t n, uint32_t word) {
    const __m256i v = _mm256_set1_epi32(static_cast<int>(word));
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        Store(dst + 4 * i, v);
        Store(dst + 4 * i + 32, v);
        Store(dst + 4 * i + 64, v);
        Store(dst + 4 * i + 96, v);
    }
    for (; i + 8 <= n; i += 8) Store(dst + 4 * i, v);
    return i;
}

// Copies with streaming stores, which go around the caches. They require dst to be aligned to 32
// bytes, or the processor faults. Such stores are weakly ordered, so StreamFence has to follow
// before other threads are told that the pixels are ready. Returns the pixels done, a multiple of
// 8.
VL_AVX2 int32_t StreamRow32(uint8_t* dst, const uint8_t* src, int32_t n) {
    auto stream = [](uint8_t* d, __m256i v) __attribute__((target("avx2"))) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v);
    };
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = Load(src + 4 * i), b = Load(src + 4 * i + 32), c = Load(src + 4 * i + 64),
                      e = Load(src + 4 * i + 96);
        stream(dst + 4 * i, a);
        stream(dst + 4 * i + 32, b);
        stream(dst + 4 * i + 64, c);
        stream(dst + 4 * i + 96, e);
    }
    for (; i + 8 <= n; i += 8) stream(dst + 4 * i, Load(src + 4 * i));
    return i;
}

// Makes the streamed stores before it visible ahead of any store that comes after it.
void StreamFence() { _mm_sfence(); }

}  // namespace vlpixel::avx2

#else

namespace vlpixel::avx2 {
// On other processors the row functions write nothing and report 0 pixels done, so a caller that
// finishes from the returned count handles the whole row itself.
int32_t ShuffleRow32(uint8_t*, const uint8_t*, int32_t, Shuffle32, uint32_t) { return 0; }
int32_t PixelsToWordsRect32(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, Shuffle32, const uint8_t*, ptrdiff_t, uint32_t,
                            int32_t, int32_t) {
    return 0;
}
int32_t MaskRow32(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, const Shuffle32*) { return 0; }
int32_t PlaneCopyRow32(uint8_t*, const uint8_t*, const uint8_t*, int32_t) { return 0; }
int32_t BlendRow32(uint8_t*, const uint8_t*, uint32_t, const uint8_t*, int32_t, uint32_t, int) { return 0; }
int32_t BlendColourRowClearing32(uint8_t*, uint8_t*, uint32_t, uint8_t*, int32_t, uint32_t, const uint8_t*,
                                 const uint8_t*) {
    return 0;
}
int64_t ScaleAlphaRun(uint8_t*, const uint8_t*, int64_t, int32_t) { return 0; }
int32_t ThresholdRow(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, bool, bool) { return 0; }
int32_t ThresholdSelectRow32(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, bool) {
    return 0;
}
int32_t FillRow32(uint8_t*, int32_t, uint32_t) { return 0; }
int32_t StreamRow32(uint8_t*, const uint8_t*, int32_t) { return 0; }
// Nothing was streamed here, so there is nothing to order.
void StreamFence() {}
}  // namespace vlpixel::avx2

#endif
