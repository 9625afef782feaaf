// AVI helpers for the reader's and writer's tests: a walk over a file's
// chunks (lists entered), little-endian reads, an AVI builder for the
// reader's odd cases (frames without DHT, "rec " lists, relative idx1,
// other audio) and ffmpeg's and djpeg's views of files and frames.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/media_files.h"

namespace avitest {

using mediatest::Bytes;

inline uint32_t LE32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint32_t LE16(const Bytes& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
inline std::string Tag(const Bytes& b, size_t at) { return std::string(b.begin() + long(at), b.begin() + long(at + 4)); }

struct Chunk {
    std::string tag;  // lists as "LIST:<type>" / "RIFF:<type>"
    size_t offset;    // of the tag
    uint32_t size;
};

// Every chunk in file order; lists and RIFF segments are entered.
inline std::vector<Chunk> Walk(const Bytes& b) {
    std::vector<Chunk> out;
    size_t at = 0;
    while (at + 8 <= b.size()) {
        const std::string tag = Tag(b, at);
        const uint32_t size = LE32(b, at + 4);
        if ((tag == "LIST" || tag == "RIFF") && at + 12 <= b.size()) {
            out.push_back({tag + ":" + Tag(b, at + 8), at, size});
            at += 12;
            continue;
        }
        out.push_back({tag, at, size});
        at += 8 + size + (size & 1);
    }
    return out;
}

inline std::vector<Chunk> Named(const std::vector<Chunk>& chunks, const std::string& tag) {
    std::vector<Chunk> out;
    for (const Chunk& c : chunks)
        if (c.tag == tag) out.push_back(c);
    return out;
}

inline Bytes Data(const Bytes& b, const Chunk& c) { return Bytes(b.begin() + long(c.offset + 8), b.begin() + long(c.offset + 8 + c.size)); }

using mediatest::ReadAll;
using mediatest::WriteAll;

inline int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// A command's standard output.
inline std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// djpeg's pixels of a JPEG (0x00RRGGBB); empty when it fails.
inline std::vector<uint32_t> Djpeg(const std::string& dir, const Bytes& jpeg) {
    WriteAll(dir + "/frame.jpg", jpeg);
    if (Shell("djpeg -pnm -outfile " + dir + "/frame.ppm " + dir + "/frame.jpg") != 0) return {};
    return mediatest::ReadPpm(dir + "/frame.ppm");
}

// Little-endian writers.
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Byte by byte: a range insert here is what GCC's flow analysis under
// ThreadSanitizer takes for an overflowing copy.
inline void PutTag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(tag[i]));
}
inline Bytes RiffChunk(const char* tag, const Bytes& data) {
    Bytes b;
    PutTag(b, tag);
    Put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
    return b;
}
inline Bytes List(const char* type, const Bytes& content) {
    Bytes inner;
    PutTag(inner, type);
    inner.insert(inner.end(), content.begin(), content.end());
    return RiffChunk("LIST", inner);
}

struct BuiltAvi {
    int32_t width, height;
    const char* handler = "MJPG";
    int32_t bitCount = 24;
    std::vector<Bytes> frames;  // video chunk data
    bool recLists = false;      // each frame inside a "rec " list
    bool index = true;          // an idx1 with offsets from the "movi" type
    int audioFormat = 0;        // a second (audio) stream with this format tag; 0 none
};

// A plain AVI 1.0 file of the frames ("00dc"; audio "01wb").
inline Bytes BuildAvi(const BuiltAvi& a) {
    const uint32_t streams = a.audioFormat != 0 ? 2 : 1;
    Bytes avih;
    Put32(avih, 40000);
    Put32(avih, 0);
    Put32(avih, 0);
    Put32(avih, 0x10);
    Put32(avih, uint32_t(a.frames.size()));
    Put32(avih, 0);
    Put32(avih, streams);
    Put32(avih, 0);
    Put32(avih, uint32_t(a.width));
    Put32(avih, uint32_t(a.height));
    avih.resize(56, 0);
    Bytes strh;
    PutTag(strh, "vids");
    PutTag(strh, a.handler);
    strh.resize(56, 0);
    Bytes strf;
    Put32(strf, 40);
    Put32(strf, uint32_t(a.width));
    Put32(strf, uint32_t(a.height));
    Put16(strf, 1);
    Put16(strf, uint32_t(a.bitCount));
    PutTag(strf, a.handler);
    strf.resize(40, 0);
    Bytes strl = RiffChunk("strh", strh);
    const Bytes f = RiffChunk("strf", strf);
    strl.insert(strl.end(), f.begin(), f.end());
    Bytes hdrl = RiffChunk("avih", avih);
    const Bytes vl = List("strl", strl);
    hdrl.insert(hdrl.end(), vl.begin(), vl.end());
    if (a.audioFormat != 0) {
        Bytes ah;
        PutTag(ah, "auds");
        ah.resize(56, 0);
        Bytes af;
        Put16(af, uint32_t(a.audioFormat));
        Put16(af, 2);
        Put32(af, 44100);
        Put32(af, 176400);
        Put16(af, 4);
        Put16(af, 16);
        Bytes al = RiffChunk("strh", ah);
        const Bytes aff = RiffChunk("strf", af);
        al.insert(al.end(), aff.begin(), aff.end());
        const Bytes all = List("strl", al);
        hdrl.insert(hdrl.end(), all.begin(), all.end());
    }
    Bytes movi;
    Bytes idx1;
    for (const Bytes& frame : a.frames) {
        Bytes chunk = RiffChunk("00dc", frame);
        if (a.audioFormat != 0) {
            const Bytes audio = RiffChunk("01wb", Bytes(16, 0));
            chunk.insert(chunk.begin(), audio.begin(), audio.end());
        }
        if (a.recLists) chunk = List("rec ", chunk);
        // The offset of the video chunk from the "movi" type.
        const size_t videoAt = movi.size() + 4 + (a.recLists ? 12 : 0) + (a.audioFormat != 0 ? 24 : 0);
        PutTag(idx1, "00dc");
        Put32(idx1, 0x10);
        Put32(idx1, uint32_t(videoAt));
        Put32(idx1, uint32_t(frame.size()));
        movi.insert(movi.end(), chunk.begin(), chunk.end());
    }
    Bytes body;
    PutTag(body, "AVI ");
    const Bytes h = List("hdrl", hdrl);
    body.insert(body.end(), h.begin(), h.end());
    const Bytes m = List("movi", movi);
    body.insert(body.end(), m.begin(), m.end());
    if (a.index) {
        const Bytes i = RiffChunk("idx1", idx1);
        body.insert(body.end(), i.begin(), i.end());
    }
    return RiffChunk("RIFF", body);
}

// A JPEG without its DHT segments.
inline Bytes WithoutDHT(const Bytes& jpeg) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA) break;
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
        at += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
    return out;
}

}  // namespace avitest
