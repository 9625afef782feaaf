// Sound files built byte by byte for the reader and engine tests, and the
// commands (sox, lame, mpg123) that make and check the others.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace soundtest {

using Bytes = std::vector<uint8_t>;

// Copies exactly four characters and no terminator, so a tag needs its trailing space, as in "fmt
// ".
inline void Put(Bytes& b, const char* four) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(four[i]));
}
inline void PutBE32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutLE32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutLE16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// A RIFF WAVE file; fmtLength other than 16 pads the chunk.
inline Bytes Wave(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data, uint32_t fmtLength = 16,
                  uint32_t dataLength = UINT32_MAX, uint16_t tag = 1) {
    Bytes b;
    Put(b, "RIFF");
    // Holds the place of the length, which is known only once the data is in; the loop at the end
    // writes over these bytes 4 to 7.
    PutLE32(b, 0);
    Put(b, "WAVE");
    Put(b, "fmt ");
    PutLE32(b, fmtLength);
    PutLE16(b, tag);
    PutLE16(b, channels);
    PutLE32(b, rate);
    // Bytes a second, multiplied before the division by 8: 44100 Hz, 2 channels and 16 bits give
    // 176400.
    PutLE32(b, rate * channels * bits / 8);
    PutLE16(b, channels * bits / 8);
    PutLE16(b, bits);
    // A fmtLength below 16 adds nothing here, yet the 16 bytes of the format are written above, so
    // only the stated length shrinks.
    for (uint32_t i = 16; i < fmtLength; ++i) b.push_back(0);
    Put(b, "data");
    // Other than UINT32_MAX, dataLength goes into the header as it is, so a file can claim more or
    // fewer bytes than follow.
    PutLE32(b, dataLength == UINT32_MAX ? uint32_t(data.size()) : dataLength);
    b.insert(b.end(), data.begin(), data.end());
    // The tag and the length themselves don't count: 44 bytes with no data give 36.
    uint32_t riff = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(riff >> (8 * i));
    return b;
}

// 16-bit PCM little-endian bytes of the values.
inline Bytes LE16Samples(const std::vector<int16_t>& v) {
    Bytes b;
    for (int16_t s : v) PutLE16(b, uint16_t(s));
    return b;
}

struct IffOptions {
    uint32_t vhdrLength = 20;
    uint16_t rate = 8000;
    uint8_t compression = 0;
    bool stereo = false;
    bool nameChunk = false;      // a 5-byte NAME before BODY
    uint32_t bodyLength = UINT32_MAX;
};

// An IFF 8SVX ("8SVX") or 16SV ("16SV") file around body.
inline Bytes Iff(const char* type, const Bytes& body, const IffOptions& o = {}) {
    Bytes b;
    Put(b, "FORM");
    PutBE32(b, 0);
    Put(b, type);
    Put(b, "VHDR");
    PutBE32(b, o.vhdrLength);
    // These twelve bytes and the fields down to the last PutBE32 make 20, whatever vhdrLength
    // says.
    for (int i = 0; i < 12; ++i) b.push_back(0);
    b.push_back(uint8_t(o.rate >> 8));
    b.push_back(uint8_t(o.rate));
    b.push_back(1);  // octaves
    b.push_back(o.compression);
    PutBE32(b, 0x10000);
    if (o.nameChunk) {
        Put(b, "NAME");
        PutBE32(b, 5);
        // The sixth byte pads the odd chunk to an even length and is not in the 5 stated.
        b.insert(b.end(), {'h', 'e', 'l', 'l', 'o', 0});
    }
    if (o.stereo) {
        Put(b, "CHAN");
        PutBE32(b, 4);
        PutBE32(b, 6);
    }
    Put(b, "BODY");
    PutBE32(b, o.bodyLength == UINT32_MAX ? uint32_t(body.size()) : o.bodyLength);
    b.insert(b.end(), body.begin(), body.end());
    uint32_t form = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(form >> (8 * (3 - i)));
    return b;
}

inline void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The redirection binds to the last command of a pipeline or list, so the output of earlier ones
// still shows.
inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace soundtest
