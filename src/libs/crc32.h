// CRC-32 of ISO 3309 / ITU-T V.42, as zlib and PNG compute it (reflected
// polynomial 0xEDB88320, initial value and final complement 0xFFFFFFFF).
//
// On processors with carry-less multiplication (PCLMULQDQ and SSE4.1) the
// bulk of the bytes is folded 64 bytes at a time; the rest, and every other
// processor, goes through zlib's crc32. Both give the same CRC.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of the bytes seen so far (0 for none) extended by size bytes.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);

// For tests and benchmarks: false routes everything through zlib.
void Crc32UseFolding(bool on);
