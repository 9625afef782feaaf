// vlpack: builds applets for tests and examples. An applet is "VLA" and a
// zero byte, then sections {type byte, payload} up to and including the
// bytecode section (type 1); all numbers big-endian.
//
// AppletBuilder writes the sections in the order they are asked for, so a
// test can put any section anywhere (or write raw bytes with `raw()`).
// Texts that the format keeps elsewhere in the applet (preload file names)
// and linked data stored "elsewhere" go into a pool after the bytecode
// section, whose offsets are patched in by Finish.
//
// The library writes every byte itself; it does not use the player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vlpack {

// Big-endian bytes.
class Writer {
public:
    std::vector<uint8_t> bytes;

    void U8(uint32_t v) { bytes.push_back(uint8_t(v)); }
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) U8(v >> s);
    }
    void I16(int32_t v) { U16(uint32_t(v)); }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void F64(double v);
    // The text and a zero byte.
    void Str(const std::string& text);
    void Raw(const std::vector<uint8_t>& data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
    size_t Size() const { return bytes.size(); }
    void PatchU32(size_t at, uint32_t v);
};

struct Version {
    int major = 5;
    int minor = 3;
    bool AtLeast(int ma, int mi) const { return major * 256 + minor >= ma * 256 + mi; }
};

struct Region {
    int32_t type = 0, x = 0, y = 0, width = 0, height = 0;
};

struct Gradient {
    uint8_t type = 2;  // 2 LINEAR, 3 RADIAL, 4 CONICAL
    double centerX = 0.5, centerY = 0.5, balance = 0.5, border = 0;
    std::vector<std::pair<uint32_t, double>> colors;  // colour, position 0..1
};

// The record of a display node (kind 10), written as the given version
// reads it.
struct DisplayRecord {
    uint32_t bgpicId = 0;
    int32_t x = -100000, y = -100000;  // centred
    uint32_t width = 640, height = 480;
    uint32_t color = 0;
    uint32_t flags = 0x400;  // active
    uint32_t givenFlags = 0;
    uint32_t scaleWidth = 0, scaleHeight = 0;
    std::vector<Region> dragRegions, sizeRegions;
    std::string title = "Vantaloom";
    uint8_t fillStyle = 1;
    uint32_t gradientEnd = 0;
    int32_t gradientAngle = 0;
    uint32_t textureBrush = 0, textureX = 0, textureY = 0;
    Gradient gradient;
    std::string pubScreen;
    uint8_t orientation = 0;
    std::vector<uint8_t> Bytes(const Version& v) const;
};

// The record of a brush, anim or sprite node (kinds 1, 2, 7).
struct ImageRecord {
    int32_t width = 0, height = 0, x = 0, y = 0, globalAlpha = -1;
    int32_t frames = 0, framesPerRow = 0;
    uint8_t hardware = 0, fromDisk = 0, skipLoopFrames = 0, deinterlace = 0;
    uint32_t scaleWidth = 0, scaleHeight = 0, smoothScale = 0;
    std::vector<uint8_t> Bytes(int kind, const Version& v) const;
};

// The record of a BGPic node (kind 0).
struct BGPicRecord {
    uint8_t fillStyle = 0;
    uint32_t fillColor = 0, gradientEnd = 0;
    int32_t gradientAngle = 0;
    uint32_t textureBrush = 0, textureX = 0, textureY = 0;
    Gradient gradient;
    uint32_t scaleWidth = 0, scaleHeight = 0, smoothScale = 0;
    std::vector<uint8_t> Bytes(const Version& v) const;
};

std::vector<uint8_t> ButtonRecord(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void WriteGradient(Writer& w, const Gradient& g);

struct PreloadNode {
    uint8_t kind = 0;
    uint32_t id = 1;
    std::string name;      // stored in the pool; empty: no name
    bool hasName = true;   // false: name length 0
    std::vector<uint8_t> linkedData;  // stored in the pool; empty: not linked
    int32_t value1 = -1, value2 = 0;
    uint32_t line = 0;
    std::vector<uint8_t> record;  // the kind record's bytes
};

struct ScriptRange {
    uint32_t first = 0, last = 0, offset = 0;
    std::string file;
    std::string sourceId;  // written by section 27 only
};

struct LinkedFile {
    std::string name;
    std::vector<uint8_t> data;
    bool elsewhere = false;  // stored in the pool (size 0xFFFFFFFF form)
};

struct UserConstant {
    std::string name;
    bool isText = false;
    double number = 0;
    std::string text;
};

class AppletBuilder {
public:
    AppletBuilder();

    // Version used to gate the kind records written after it (it does not
    // write section 10; Version() does both).
    Version version{0, 0};

    void SetVersion(int major, int minor);            // section 10
    void SkipBlock(const std::vector<uint8_t>& data);  // section 0
    void Info(int number, const std::string& text);   // sections 11..15 (number 1..5)
    void Preload(const std::vector<PreloadNode>& nodes);  // section 2
    void DisplaySize(int32_t width, int32_t height);  // 3
    void Title(const std::string& title);             // 4
    void Color(uint32_t color);                       // 5
    void Position(int32_t x, int32_t y);              // 6
    void Desktop();                                   // 7
    void Ranges(const std::vector<ScriptRange>& ranges, bool withSourceIds);  // 8 or 27
    void Labels(const std::vector<std::pair<std::string, int32_t>>& labels);  // 9
    void DisplayMode(uint8_t mode);                   // 16
    void Backfill(uint8_t kind, const std::vector<uint32_t>& values, int scalePicture = -1);  // 17
    void DisplayFlag(uint8_t section, uint8_t value); // 18..20, 24, 25, 30
    void HideTitleBar(uint8_t value);                 // 21
    void ScreenSize(int32_t width, int32_t height);   // 22
    void Depth(uint8_t depth);                        // 23
    void Linked(const std::vector<LinkedFile>& files);  // 26
    void Scaling(uint8_t engine, uint32_t width, uint32_t height, uint8_t smooth);  // 28
    void LockSettings();                              // 29
    void Constants(const std::vector<UserConstant>& constants);  // 31
    void PlatformFlags(uint32_t flags);               // 32
    // Any bytes, as they are.
    void Raw(const std::vector<uint8_t>& bytes) { w_.Raw(bytes); }
    Writer& raw() { return w_; }

    // Section 1 with the bytecode, then the pool; the whole applet.
    std::vector<uint8_t> Finish(const std::vector<uint8_t>& bytecode);

private:
    struct Fixup {
        size_t at;               // u32 offset field to patch
        std::vector<uint8_t> data;
    };
    // The offset and size of data that goes into the pool after the
    // sections; two zeros for no data.
    void PooledData(const std::vector<uint8_t>& data);
    // A section holding one byte, or a width and a height.
    void ByteSection(uint8_t section, uint8_t value);
    void SizeSection(uint8_t section, int32_t width, int32_t height);

    Writer w_;
    std::vector<Fixup> fixups_;
};

// The compressed form: "VLZ", a zero byte, 4 zero bytes and a zlib stream
// of the applet. Empty on a zlib failure.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& applet);

// Where the marker record lies in a program's bytes (its maker text
// followed by the offset field and the two tag words); -1 when none.
int64_t FindMarker(const std::vector<uint8_t>& program);

// A copy of program with applet appended and the marker's offset field set
// to where it starts. false (with error set) when the program has no marker.
bool AppendToProgram(const std::vector<uint8_t>& program, const std::vector<uint8_t>& applet,
                     std::vector<uint8_t>* out, std::string* error);

}  // namespace vlpack
