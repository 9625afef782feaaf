// The applet builder, the compressed form and appending to a program.

#include "vlpack.h"

#include <zlib.h>

#include <cstring>

namespace vlpack {

// Turns applet parts into big-endian bytes. AppletBuilder appends each section to one Writer in
// call order, while the Bytes methods build version-dependent records on their own, which the
// caller hands over in PreloadNode::record. Data that belongs after the bytecode is queued as a
// fixup beside a zero offset field, and Finish appends that data and fills in the offsets.
// Compress and AppendToProgram then work on the finished bytes.
void Writer::F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    for (int s = 56; s >= 0; s -= 8) U8(uint32_t(bits >> s));
}

void Writer::Str(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    U8(0);
}

// Overwrites four bytes that must already have been written; at is not checked against the size.
void Writer::PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) bytes[at + i] = uint8_t(v >> (24 - 8 * i));
}

namespace {

// Stores a fraction in millionths, rounded to nearest: 0.5 becomes 500000 and 1.0 becomes 1000000.
// v must not be negative, as the result is unsigned.
uint32_t Fraction(double v) { return uint32_t(v * 1000000.0 + 0.5); }

void WriteRegions(Writer& w, const std::vector<Region>& regions) {
    w.U32(uint32_t(regions.size()));
    for (const Region& r : regions) {
        w.I32(r.type);
        w.I32(r.x);
        w.I32(r.y);
        w.I32(r.width);
        w.I32(r.height);
    }
}

// The length takes 16 bits and no zero byte follows, unlike Str. Text must stay below 65536 bytes,
// or the stored length no longer matches the bytes after it.
void WriteCounted16(Writer& w, const std::string& text) {
    w.I16(int32_t(text.size()));
    w.bytes.insert(w.bytes.end(), text.begin(), text.end());
}

// The fill fields after the fill style and start colour, which backgrounds
// and displays store alike.
template <typename Record>
void WriteFill(Writer& w, const Record& r) {
    w.U32(r.gradientEnd);
    w.I16(r.gradientAngle);
    w.U32(r.textureBrush);
    w.U32(r.textureX);
    w.U32(r.textureY);
}

template <typename Record>
void WriteScale(Writer& w, const Record& r) {
    w.U32(r.scaleWidth);
    w.U32(r.scaleHeight);
    w.U32(r.smoothScale);
}

void WriteFrameLayout(Writer& w, const ImageRecord& r) {
    w.I16(r.width);
    w.I16(r.height);
    w.I16(r.frames);
    w.I16(r.framesPerRow);
    w.I16(r.x);
    w.I16(r.y);
}

}  // namespace

void WriteGradient(Writer& w, const Gradient& g) {
    w.U8(g.type);
    w.U32(Fraction(g.centerX));
    w.U32(Fraction(g.centerY));
    w.U32(Fraction(g.balance));
    w.U32(Fraction(g.border));
    w.U8(uint32_t(g.colors.size()));
    for (const auto& [color, position] : g.colors) {
        w.U32(color);
        w.U32(Fraction(position));
    }
}

// Fields are only ever added at the end as the version rises, so the gates must stay in ascending
// order. Version 5.0, for example, gets the fill fields and the gradient but neither pubScreen nor
// orientation.
std::vector<uint8_t> DisplayRecord::Bytes(const Version& v) const {
    Writer w;
    w.U32(bgpicId);
    w.I32(x);
    w.I32(y);
    w.U32(width);
    w.U32(height);
    w.U32(color);
    w.U32(flags);
    w.U32(givenFlags);
    w.U32(scaleWidth);
    w.U32(scaleHeight);
    WriteRegions(w, dragRegions);
    WriteRegions(w, sizeRegions);
    WriteCounted16(w, title);
    // The colour already stands in the ungated part, so only the style precedes the shared fill
    // fields here; a background writes its fillColor between the two.
    if (v.AtLeast(4, 7)) {
        w.U8(fillStyle);
        WriteFill(w, *this);
    }
    if (v.AtLeast(5, 0)) WriteGradient(w, gradient);
    if (v.AtLeast(5, 2)) WriteCounted16(w, pubScreen);
    if (v.AtLeast(5, 3)) w.U8(orientation);
    return w.bytes;
}

// Any kind other than 1 and 2 gets the frame layout whatever the version. For kind 2 below version
// 3.0 no gate opens and the record is empty.
std::vector<uint8_t> ImageRecord::Bytes(int kind, const Version& v) const {
    Writer w;
    if (kind == 1) {
        w.I16(width);
        w.I16(height);
        w.I16(x);
        w.I16(y);
        w.I16(globalAlpha);
        if (v.AtLeast(5, 0)) w.U8(hardware);
        if (v.AtLeast(5, 3)) WriteScale(w, *this);
    } else if (kind == 2) {
        if (v.AtLeast(3, 0)) w.U8(fromDisk);
        if (v.AtLeast(4, 1)) WriteFrameLayout(w, *this);
        if (v.AtLeast(5, 3)) {
            w.U8(skipLoopFrames);
            w.U8(deinterlace);
        }
    } else {
        WriteFrameLayout(w, *this);
    }
    return w.bytes;
}

std::vector<uint8_t> BGPicRecord::Bytes(const Version& v) const {
    Writer w;
    if (v.AtLeast(4, 7)) {
        w.U8(fillStyle);
        w.U32(fillColor);
        WriteFill(w, *this);
    }
    if (v.AtLeast(5, 0)) WriteGradient(w, gradient);
    if (v.AtLeast(5, 3)) WriteScale(w, *this);
    return w.bytes;
}

std::vector<uint8_t> ButtonRecord(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Writer w;
    w.I16(x1);
    w.I16(y1);
    w.I16(x2);
    w.I16(y2);
    return w.bytes;
}

// ---------------------------------------------------------------------------

AppletBuilder::AppletBuilder() { w_.Raw({'V', 'L', 'A', 0}); }

// Besides writing the section this sets the public version member, which callers can pass to the
// Bytes methods; the builder's own sections do not depend on it.
void AppletBuilder::SetVersion(int major, int minor) {
    version = {major, minor};
    w_.U8(10);
    w_.U8(uint32_t(major));
    w_.U8(uint32_t(minor));
}

void AppletBuilder::SkipBlock(const std::vector<uint8_t>& data) {
    w_.U8(0);
    w_.I32(int32_t(data.size()));
    w_.Raw(data);
}

// number must be 1 to 5: 0 would produce type 10, the version section, and 6 would produce 16, the
// display mode.
void AppletBuilder::Info(int number, const std::string& text) {
    w_.U8(uint32_t(10 + number));
    w_.Str(text);
}

void AppletBuilder::Preload(const std::vector<PreloadNode>& nodes) {
    w_.U8(2);
    w_.U32(uint32_t(nodes.size()));
    for (const PreloadNode& n : nodes) {
        w_.U8(n.kind);
        w_.U32(n.id);
        std::vector<uint8_t> name;
        // The closing zero counts towards the stored size, so an empty name with hasName set still
        // goes into the pool as one byte. Only hasName false gives the two zeros.
        if (n.hasName) {
            name.assign(n.name.begin(), n.name.end());
            name.push_back(0);
        }
        PooledData(name);
        PooledData(n.linkedData);
        w_.I32(n.value1);
        w_.I32(n.value2);
        w_.U32(n.line);
        // No length is stored for the record, so its bytes must be exactly what a reader expects
        // for this kind and version, or the next node is read from the wrong place.
        w_.Raw(n.record);
    }
}

void AppletBuilder::PooledData(const std::vector<uint8_t>& data) {
    if (data.empty()) {
        w_.U32(0);
        w_.U32(0);
        return;
    }
    // The position is taken before the placeholder is written, so it points at the offset field
    // and not at the size after it.
    fixups_.push_back({w_.Size(), data});
    w_.U32(0);
    w_.U32(uint32_t(data.size()));
}

void AppletBuilder::ByteSection(uint8_t section, uint8_t value) {
    w_.U8(section);
    w_.U8(value);
}

void AppletBuilder::SizeSection(uint8_t section, int32_t width, int32_t height) {
    w_.U8(section);
    w_.I16(width);
    w_.I16(height);
}

void AppletBuilder::DisplaySize(int32_t width, int32_t height) { SizeSection(3, width, height); }

void AppletBuilder::Title(const std::string& title) {
    w_.U8(4);
    WriteCounted16(w_, title);
}

void AppletBuilder::Color(uint32_t color) {
    w_.U8(5);
    w_.U32(color);
}

void AppletBuilder::Position(int32_t x, int32_t y) {
    w_.U8(6);
    w_.I32(x);
    w_.I32(y);
}

void AppletBuilder::Desktop() { w_.U8(7); }

void AppletBuilder::Ranges(const std::vector<ScriptRange>& ranges, bool withSourceIds) {
    w_.U8(withSourceIds ? 27 : 8);
    w_.U32(uint32_t(ranges.size()));
    for (const ScriptRange& r : ranges) {
        w_.U32(r.first);
        w_.U32(r.last);
        w_.U32(r.offset);
        w_.Str(r.file);
        if (withSourceIds) w_.Str(r.sourceId);
    }
}

void AppletBuilder::Labels(const std::vector<std::pair<std::string, int32_t>>& labels) {
    w_.U8(9);
    w_.U32(uint32_t(labels.size()));
    for (const auto& [name, index] : labels) {
        w_.I32(index);
        w_.Str(name);
    }
}

void AppletBuilder::DisplayMode(uint8_t mode) { ByteSection(16, mode); }

// The number of values is not stored, so it has to suit kind. A negative scalePicture leaves its
// byte out altogether.
void AppletBuilder::Backfill(uint8_t kind, const std::vector<uint32_t>& values, int scalePicture) {
    w_.U8(17);
    w_.U8(kind);
    for (uint32_t v : values) w_.U32(v);
    if (scalePicture >= 0) w_.U8(uint32_t(scalePicture));
}

void AppletBuilder::DisplayFlag(uint8_t section, uint8_t value) { ByteSection(section, value); }

void AppletBuilder::HideTitleBar(uint8_t value) { ByteSection(21, value); }

void AppletBuilder::ScreenSize(int32_t width, int32_t height) { SizeSection(22, width, height); }

void AppletBuilder::Depth(uint8_t depth) { ByteSection(23, depth); }

void AppletBuilder::Linked(const std::vector<LinkedFile>& files) {
    w_.U8(26);
    w_.U32(uint32_t(files.size()));
    w_.U32(0);
    for (const LinkedFile& f : files) {
        w_.Str(f.name);
        if (f.elsewhere) {
            w_.U32(0xFFFFFFFF);
            w_.U32(uint32_t(f.data.size()));
            // Here the size comes before the offset, the reverse of PooledData, so the position is
            // taken after the size. Empty data still gets a fixup and a real offset.
            fixups_.push_back({w_.Size(), f.data});
            w_.U32(0);
        } else {
            w_.U32(uint32_t(f.data.size()));
            w_.Raw(f.data);
        }
    }
}

void AppletBuilder::Scaling(uint8_t engine, uint32_t width, uint32_t height, uint8_t smooth) {
    w_.U8(28);
    w_.U8(engine);
    w_.U32(width);
    w_.U32(height);
    w_.U8(smooth);
}

void AppletBuilder::LockSettings() { w_.U8(29); }

void AppletBuilder::Constants(const std::vector<UserConstant>& constants) {
    w_.U8(31);
    for (const UserConstant& c : constants) {
        w_.Str(c.name);
        w_.U8(c.isText ? 1 : 0);
        if (c.isText) {
            w_.Str(c.text);
        } else {
            w_.F64(c.number);
        }
    }
    // No count is stored; this zero ends the list where the next name would begin. A constant with
    // an empty name would therefore look like the end.
    w_.U8(0);
}

void AppletBuilder::PlatformFlags(uint32_t flags) {
    w_.U8(32);
    w_.U32(flags);
}

std::vector<uint8_t> AppletBuilder::Finish(const std::vector<uint8_t>& bytecode) {
    // Works on a copy, so the builder keeps its sections and fixups and can finish again with
    // other bytecode.
    Writer w = w_;
    w.U8(1);
    w.U32(uint32_t(bytecode.size()));
    w.Raw(bytecode);
    for (const Fixup& f : fixups_) {
        // Patching comes before appending because the current size is where this data will start,
        // counted from the applet's first byte. With one preload node named "a", an empty record
        // and 10 bytes of bytecode, the sections end at 57, so the field at 14 receives 57.
        w.PatchU32(f.at, uint32_t(w.Size()));
        w.Raw(f.data);
    }
    return w.bytes;
}

// ---------------------------------------------------------------------------

std::vector<uint8_t> Compress(const std::vector<uint8_t>& applet) {
    // Starts as the worst-case size; compress2 replaces it with the actual one, which the final
    // resize uses to cut off the unused tail.
    uLongf size = compressBound(uLong(applet.size()));
    std::vector<uint8_t> out(8 + size);
    std::memcpy(out.data(), "VLZ\0\0\0\0\0", 8);
    if (compress2(out.data() + 8, &size, applet.data(), uLong(applet.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(8 + size);
    return out;
}

int64_t FindMarker(const std::vector<uint8_t>& program) {
    // Maker text padded to 32 bytes, then any offset, then C0DECAFE C0CAC01A.
    uint8_t maker[32] = {};
    const char text[] = "Kelvrin Dunmarsh Entertainment";
    std::memcpy(maker, text, sizeof(text) - 1);
    static const uint8_t tags[8] = {0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A};
    if (program.size() < 420) return -1;
    // A match needs 420 bytes from its start to the end of the program, which also keeps both
    // comparisons in bounds. Bytes 32 to 35, the offset field, are not compared, so a program
    // whose offset is already set is still found. The first match wins.
    for (size_t i = 0; i + 420 <= program.size(); i++) {
        if (program[i] == 'K' && std::memcmp(&program[i], maker, 32) == 0 &&
            std::memcmp(&program[i + 36], tags, 8) == 0)
            return int64_t(i);
    }
    return -1;
}

bool AppendToProgram(const std::vector<uint8_t>& program, const std::vector<uint8_t>& applet,
                     std::vector<uint8_t>* out, std::string* error) {
    const int64_t marker = FindMarker(program);
    if (marker < 0) {
        *error = "no applet marker in the program";
        return false;
    }
    // The applet's start must fit the 32-bit offset field. Both checks run before out is touched,
    // so a failure leaves it as it was.
    if (program.size() > 0xFFFFFFFEu) {
        *error = "program too large";
        return false;
    }
    *out = program;
    const uint32_t offset = uint32_t(program.size());
    // The field follows the 32 bytes of maker text, high byte first: a program of 70000 bytes gets
    // 00 01 11 70.
    for (int i = 0; i < 4; i++) (*out)[size_t(marker) + 32 + i] = uint8_t(offset >> (24 - 8 * i));
    out->insert(out->end(), applet.begin(), applet.end());
    return true;
}

}  // namespace vlpack
