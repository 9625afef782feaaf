// MD5 (RFC 1321): 64-byte blocks, four rounds of sixteen steps over four
// 32-bit little-endian state words.

#include "libs/md5.h"

#include <cstring>

namespace {

// n must be 1 to 31, since 0 or 32 would shift by the full width. The steps below use 4 to 23.
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 78 56 34 12
// gives 0x12345678. The casts come before the shifts to keep a high top byte out of the sign bit
// of an int.
uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The four round functions.
constexpr uint32_t F(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }   // (b & c) | (~b & d)
// Picks b where a bit of d is set, since c ^ (b ^ c) is b, and c where it is clear.
constexpr uint32_t G(uint32_t b, uint32_t c, uint32_t d) { return c ^ (d & (b ^ c)); }   // (b & d) | (c & ~d)
constexpr uint32_t H(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
constexpr uint32_t I(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); }

// One step: a = b + ((a + f(b, c, d) + x + t) <<< s). Written out for all
// 64 steps, so that word indices, constants and rotations are constants.
template <uint32_t (*Round)(uint32_t, uint32_t, uint32_t), int i, int k, int shift>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* x) {
    // Only a changes. The sums wrap modulo 2^32, as the algorithm requires, which is why all
    // operands are unsigned.
    a = b + Rotl(a + Round(b, c, d) + x[k] + kSine[i], shift);
}

// Mixes one full block into the state. It keeps no partial input, so MD5Update must hand it
// exactly 64 bytes at a time.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = LoadLE32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // The values never move between variables. Instead the argument order turns, so that a, d, c
    // and b are updated in that sequence. The first template number is the step and selects its
    // constant, the second the message word. This round takes the words in order.
    Step<F, 0, 0, 7>(a, b, c, d, x);    Step<F, 1, 1, 12>(d, a, b, c, x);
    Step<F, 2, 2, 17>(c, d, a, b, x);   Step<F, 3, 3, 22>(b, c, d, a, x);
    Step<F, 4, 4, 7>(a, b, c, d, x);    Step<F, 5, 5, 12>(d, a, b, c, x);
    Step<F, 6, 6, 17>(c, d, a, b, x);   Step<F, 7, 7, 22>(b, c, d, a, x);
    Step<F, 8, 8, 7>(a, b, c, d, x);    Step<F, 9, 9, 12>(d, a, b, c, x);
    Step<F, 10, 10, 17>(c, d, a, b, x); Step<F, 11, 11, 22>(b, c, d, a, x);
    Step<F, 12, 12, 7>(a, b, c, d, x);  Step<F, 13, 13, 12>(d, a, b, c, x);
    Step<F, 14, 14, 17>(c, d, a, b, x); Step<F, 15, 15, 22>(b, c, d, a, x);

    // Step i reads word (5 * i + 1) mod 16 here: step 17 gives 86 mod 16, which is 6.
    Step<G, 16, 1, 5>(a, b, c, d, x);   Step<G, 17, 6, 9>(d, a, b, c, x);
    Step<G, 18, 11, 14>(c, d, a, b, x); Step<G, 19, 0, 20>(b, c, d, a, x);
    Step<G, 20, 5, 5>(a, b, c, d, x);   Step<G, 21, 10, 9>(d, a, b, c, x);
    Step<G, 22, 15, 14>(c, d, a, b, x); Step<G, 23, 4, 20>(b, c, d, a, x);
    Step<G, 24, 9, 5>(a, b, c, d, x);   Step<G, 25, 14, 9>(d, a, b, c, x);
    Step<G, 26, 3, 14>(c, d, a, b, x);  Step<G, 27, 8, 20>(b, c, d, a, x);
    Step<G, 28, 13, 5>(a, b, c, d, x);  Step<G, 29, 2, 9>(d, a, b, c, x);
    Step<G, 30, 7, 14>(c, d, a, b, x);  Step<G, 31, 12, 20>(b, c, d, a, x);

    // The word is now (3 * i + 5) mod 16: step 33 gives 104 mod 16, which is 8.
    Step<H, 32, 5, 4>(a, b, c, d, x);   Step<H, 33, 8, 11>(d, a, b, c, x);
    Step<H, 34, 11, 16>(c, d, a, b, x); Step<H, 35, 14, 23>(b, c, d, a, x);
    Step<H, 36, 1, 4>(a, b, c, d, x);   Step<H, 37, 4, 11>(d, a, b, c, x);
    Step<H, 38, 7, 16>(c, d, a, b, x);  Step<H, 39, 10, 23>(b, c, d, a, x);
    Step<H, 40, 13, 4>(a, b, c, d, x);  Step<H, 41, 0, 11>(d, a, b, c, x);
    Step<H, 42, 3, 16>(c, d, a, b, x);  Step<H, 43, 6, 23>(b, c, d, a, x);
    Step<H, 44, 9, 4>(a, b, c, d, x);   Step<H, 45, 12, 11>(d, a, b, c, x);
    Step<H, 46, 15, 16>(c, d, a, b, x); Step<H, 47, 2, 23>(b, c, d, a, x);

    // The word is now 7 * i mod 16: step 49 gives 343 mod 16, which is 7.
    Step<I, 48, 0, 6>(a, b, c, d, x);   Step<I, 49, 7, 10>(d, a, b, c, x);
    Step<I, 50, 14, 15>(c, d, a, b, x); Step<I, 51, 5, 21>(b, c, d, a, x);
    Step<I, 52, 12, 6>(a, b, c, d, x);  Step<I, 53, 3, 10>(d, a, b, c, x);
    Step<I, 54, 10, 15>(c, d, a, b, x); Step<I, 55, 1, 21>(b, c, d, a, x);
    Step<I, 56, 8, 6>(a, b, c, d, x);   Step<I, 57, 15, 10>(d, a, b, c, x);
    Step<I, 58, 6, 15>(c, d, a, b, x);  Step<I, 59, 13, 21>(b, c, d, a, x);
    Step<I, 60, 4, 6>(a, b, c, d, x);   Step<I, 61, 11, 10>(d, a, b, c, x);
    Step<I, 62, 2, 15>(c, d, a, b, x);  Step<I, 63, 9, 21>(b, c, d, a, x);

    // Adding the state from before the block chains the blocks together. Without it the steps
    // could be run backwards from the result.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

// Must run before the first MD5Update, and again after MD5Final, which zeroes the context. The
// buffer needs no clearing, because a count of zero marks it as empty.
void MD5Init(vlMD5Context* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
}

void MD5Update(vlMD5Context* ctx, const void* bytes, size_t count) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    // The fill of the buffer is not stored but derived from the bit count, so it must be read
    // before the count grows. After 70 bytes the count is 560 bits, and 70 & 63 gives 6 bytes
    // waiting.
    size_t used = (ctx->count[0] >> 3) & 63;
    // The bit count is kept modulo 2^64, as the digest defines it.
    const uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + (uint64_t(count) << 3);
    ctx->count[0] = uint32_t(bits);
    ctx->count[1] = uint32_t(bits >> 32);
    if (used != 0) {
        // Completes a waiting partial block first. With 60 bytes waiting and 10 new ones, 4 fill
        // the block, which is hashed, and 6 remain. If the block is still not full, the function
        // returns and the bytes wait.
        const size_t take = count < 64 - used ? count : 64 - used;
        std::memcpy(ctx->buffer + used, in, take);
        in += take;
        count -= take;
        used += take;
        if (used < 64) return;
        MD5Transform(ctx->state, ctx->buffer);
    }
    // The buffer is empty here, so whole blocks are hashed straight from the input without a copy.
    // Fewer than 64 bytes are left for the buffer.
    for (; count >= 64; in += 64, count -= 64) MD5Transform(ctx->state, in);
    if (count != 0) std::memcpy(ctx->buffer, in, count);
}

void MD5Final(vlMD5Context* ctx, uint8_t digest[VL_MD5_DIGEST_SIZE]) {
    uint8_t length[8];
    // The length is saved before padding, because MD5Update counts the padding bytes too and the
    // digest must cover the message length alone.
    StoreLE32(length, ctx->count[0]);
    StoreLE32(length + 4, ctx->count[1]);
    // 0x80, then zero bytes up to 56 modulo 64, then the length.
    static const uint8_t kPadding[64] = {0x80};
    const size_t used = (ctx->count[0] >> 3) & 63;
    // Always 1 to 64 bytes, so kPadding suffices. With 3 bytes waiting it adds 53. With 60 it adds
    // 60: 4 finish this block and 56 start another, as the length no longer fits. With 56 it adds
    // all 64.
    MD5Update(ctx, kPadding, used < 56 ? 56 - used : 120 - used);
    // These 8 bytes complete the last block, so MD5Update hashes it at once and the state is
    // final.
    MD5Update(ctx, length, 8);
    for (int i = 0; i < 4; i++) StoreLE32(digest + 4 * i, ctx->state[i]);
    // Leaves no message data or state in the context.
    std::memset(ctx, 0, sizeof *ctx);
}

void MD5DigestToText(const uint8_t digest[VL_MD5_DIGEST_SIZE], char text[VL_MD5_TEXT_SIZE]) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < VL_MD5_DIGEST_SIZE; i++) {
        // The high half of the byte comes first, so 0x4f becomes "4f". The text needs room for two
        // characters per digest byte and the terminating zero.
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    text[2 * VL_MD5_DIGEST_SIZE] = '\0';
}

// Ends the hash as MD5Final does, so the context needs MD5Init before it is used again.
void MD5FinalText(vlMD5Context* ctx, char text[VL_MD5_TEXT_SIZE]) {
    uint8_t digest[VL_MD5_DIGEST_SIZE];
    MD5Final(ctx, digest);
    MD5DigestToText(digest, text);
}
