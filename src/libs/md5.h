// MD5 message digest (RFC 1321). The dos library's file digest and the
// string library's MD5Str share these operations.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlMD5Context {
    uint32_t count[2];   // message length in bits, low word first
    uint32_t state[4];
    uint8_t buffer[64];  // the block being filled
};

constexpr size_t VL_MD5_DIGEST_SIZE = 16;
// 32 hexadecimal digits and the terminator.
constexpr size_t VL_MD5_TEXT_SIZE = 2 * VL_MD5_DIGEST_SIZE + 1;

void MD5Init(vlMD5Context* ctx);
void MD5Update(vlMD5Context* ctx, const void* bytes, size_t count);
// Pads, appends the bit count and writes the digest; the context must be
// initialised again before further use.
void MD5Final(vlMD5Context* ctx, uint8_t digest[VL_MD5_DIGEST_SIZE]);
// The digest as lower-case hexadecimal digits, two per byte in digest order.
void MD5DigestToText(const uint8_t digest[VL_MD5_DIGEST_SIZE], char text[VL_MD5_TEXT_SIZE]);
// MD5Final, then the digest as text.
void MD5FinalText(vlMD5Context* ctx, char text[VL_MD5_TEXT_SIZE]);
