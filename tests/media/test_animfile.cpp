// The anim file front end (plug-ins first, the GIF reader, the fallback,
// alpha) and the fallback over the system's animation class: its DPAN,
// palette and delay rules with a fake class, and the libav class on a FLIC
// file, on an MPEG-4 AVI read out of order and on a concat list it must
// refuse.

#include <gtest/gtest.h>

#include <cstdlib>

#include "anim_fixture.h"
#include "support/ilbmfixture.h"
#include "support/peakmemory.h"
#include "platform/avanim.h"
#include "vm/errcodes.h"

namespace {

// The fake class: 2 x 1 pen frames, each with or without a colour map.
struct FakeFrame {
    std::vector<uint8_t> pens;
    std::vector<uint32_t> map;  // empty: none of its own
    int32_t duration;
};
std::vector<FakeFrame> gFrames;
std::vector<uint32_t> gFirstMap;
int gOpens = 0;
bool gRefuse = false;

void* FakeOpen(vlDTObject*, vlAnimClassInfo* info) {
    gOpens++;
    if (gRefuse) return nullptr;
    info->width = 2;
    info->height = 1;
    info->frames = int32_t(gFrames.size());
    info->colours = int32_t(gFirstMap.size());
    info->depth = 8;
    for (size_t i = 0; i < gFirstMap.size(); i++) info->colourMap[i] = gFirstMap[i];
    return &gFrames;
}
int FakeLoad(void*, int32_t n, uint32_t*, vlAnimClassFrame* out) {
    if (n < 0 || size_t(n) >= gFrames.size()) return 0;
    const FakeFrame& f = gFrames[size_t(n)];
    *out = {};
    out->pens = f.pens.data();
    out->pensPerRow = 2;
    out->colourMap = f.map.empty() ? nullptr : f.map.data();
    out->colours = int32_t(f.map.size());
    out->duration = f.duration;
    return 1;
}
void FakeClose(void*) {}
const vlAnimClass kFake = {FakeOpen, FakeLoad, FakeClose};

class AnimFile : public AnimTest {
protected:
    void SetUp() override {
        AnimTest::SetUp();
        gFrames = {{{0, 1}, {0xFF0000, 0x00FF00}, 3}, {{1, 0}, {}, 6}, {{0, 1}, {0x0000FF, 0xFFFFFF}, 3}};
        gFirstMap = {0x111111, 0x222222};
        gOpens = 0;
        gRefuse = false;
    }

    // An IFF ANIM head ("FORM", "ANIM", "FORM") and then the bytes.
    std::string IffAnim(const std::string& name, const std::vector<uint8_t>& rest) {
        std::vector<uint8_t> b = {'F', 'O', 'R', 'M', 0, 0, 0, 100, 'A', 'N', 'I', 'M', 'F', 'O', 'R', 'M'};
        b.insert(b.end(), rest.begin(), rest.end());
        return WriteFile(name, b);
    }

    // A file ffmpeg makes of a lavfi source with the options; its path.
    std::string Ffmpeg(const std::string& source, const std::string& options, const std::string& name) {
        const std::string path = temp.path() + "/" + name;
        EXPECT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i " + source + " " + options + " " + path).c_str()), 0);
        return path;
    }

    static std::vector<uint32_t> Frame(uint32_t* pixels, size_t n) {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < n; i++) out.push_back(pixels[i] & 0xFFFFFFu);
        FreeMemory(pixels);
        return out;
    }
};

TEST_F(AnimFile, TheFrontEndsOrder) {
    SetAnimSystemClass(&kFake);
    // An IFF picture other than ILBM is no anim of ours: the fallback reads
    // it.
    const std::string acbm = WriteFile("pic.acbm", vltest::IffPicture("ACBM", 4, 2, 1, 0, {0, 0, 0, 0}));
    vlAnimHandle* handle = nullptr;
    int32_t w = 0, hh = 0, n = 0, alpha = 0;
    ASSERT_EQ(OpenAnimFile(acbm.c_str(), 0, &handle, &w, &hh, &n, &alpha), 0);
    EXPECT_EQ(handle->kind, VL_ANIMREADER_SYSTEM);
    EXPECT_EQ(n, 3);
    CloseAnimFile(handle);
    // An ILBM or PBM picture is the picture loader's, never the fallback's:
    // LoadAnim reads it there as one frame, as LoadBrush reads it.
    gOpens = 0;
    for (const char* type : {"ILBM", "PBM "}) {
        const std::string ilbm = WriteFile("pic.iff", vltest::IffPicture(type, 4, 2, type[0] == 'P' ? 8 : 1, 0,
                                                                          std::vector<uint8_t>(8, 0)));
        EXPECT_EQ(OpenAnimFile(ilbm.c_str(), 0, &handle, &w, &hh, &n, &alpha), ERR_OPENANIM2) << type;
        Ok("LoadAnim", {9, ilbm});
        EXPECT_EQ(Anim(9)->frameCount, 1) << type;
    }
    EXPECT_EQ(gOpens, 0);

    // One image: loads as one frame, but is no anim to IsAnim.
    const std::string one = WriteGif("one.gif", 4, 4, {0x123456}, {50});
    Ok("LoadAnim", {1, one});
    EXPECT_EQ(Anim(1)->frameCount, 1);
    EXPECT_EQ(h->Call("IsAnim", {one})[0], vltest::Value(0));
    EXPECT_EQ(h->Call("IsAnim", {WriteGif("two.gif", 4, 4, {1, 2}, {50, 50})})[0], vltest::Value(1));
    EXPECT_EQ(h->Call("LoadAnim", {2, one, vltest::Table{{"loadalpha", 1}}}).code, ERR_NOALPHA);

    // A GIF the built-in reader refuses is offered to the fallback first.
    gRefuse = true;
    const std::string broken = WriteFile("broken.gif", {'G', 'I', 'F', '8', '9', 'a', 0, 0});
    gOpens = 0;
    const vltest::Result r = h->Call("LoadAnimFrame", {3, 1, broken});
    EXPECT_EQ(r.code, ERR_OPENANIM2);
    EXPECT_EQ(gOpens, 1);
    EXPECT_EQ(r.message, "Anim file \"broken.gif\" is in an unknown/unsupported format!");
}

// An ILBM the picture loader refuses, and a GIF whose screen (here its
// first image too) is larger than its data can fill, never reach the
// system's readers through the anim front end; LoadAnim gives the picture
// loader's error at once, with none of the memory such a picture takes.
TEST_F(AnimFile, FilesThePictureLoaderRefusesReachNoReader) {
    SetAnimSystemClass(&kFake);
    std::vector<uint8_t> runs;
    for (int i = 0; i < 75; i++) runs.insert(runs.end(), {0x81, 0});
    // 16383 x 16383 with 2 bytes of LZW data.
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0x3F, 0xFF, 0x3F, 0x80, 0, 0, 0, 0, 0,
                                      0xFF, 0xFF, 0xFF, ',', 0, 0, 0, 0, 0xFF, 0x3F, 0xFF, 0x3F, 0, 2, 2, 0x44,
                                      0x01, 0, ';'};
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
        {"0 planes", vltest::IffPicture("ILBM", 16385, 13312, 0, 7, runs)},
        {"10 planes", vltest::IffPicture("ILBM", 64, 16, 10, 0, std::vector<uint8_t>(8 * 16 * 10))},
        {"compression 2", vltest::IffPicture("ILBM", 64, 16, 8, 2, std::vector<uint8_t>(8 * 16 * 8))},
        {"a short body", vltest::IffPicture("ILBM", 16385, 13312, 8, 1, runs)},
        {"a GIF screen", gif},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        const std::string path = WriteFile("refused", file);
        vlAnimHandle* handle = nullptr;
        int32_t w = 0, hh = 0, n = 0, alpha = 0;
        gOpens = 0;
        EXPECT_EQ(OpenAnimFile(path.c_str(), 0, &handle, &w, &hh, &n, &alpha), ERR_OPENANIM2);
        EXPECT_EQ(gOpens, 0);
        int code = 0;
        EXPECT_LT(vltest::PeakMemoryGrowth([&] { code = h->Call("LoadAnim", {1, path}).code; }), 100 << 20);
        EXPECT_EQ(code, ERR_LOADPICTURE2);
    }
}

// The frames of an anim loaded into memory keep to the budget its file
// gives: beyond it LoadAnim is ERR_MEM before a frame is read, with
// nothing kept; a disk anim of the same file reads no frame to load.
TEST_F(AnimFile, FramesInMemoryKeepToTheFilesBudget) {
    const std::string mp4 = Ffmpeg("color=black:size=1024x1024:rate=10",
                                   "-frames:v 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", "black.mp4");
    const uint64_t fileBytes = ReadFile(mp4).size();
    vlAnimHandle* handle = nullptr;
    int32_t w = 0, hh = 0, n = 0, alpha = 0;
    ASSERT_EQ(OpenAnimFile(mp4.c_str(), 0, &handle, &w, &hh, &n, &alpha), 0);
    const uint64_t need = AnimFileLoadBytes(1024, 1024, 10, -1, 0, 0, 1, AnimFileWorkBytes(handle));
    CloseAnimFile(handle);
    // Ten bitmaps of 1028-pixel rows, and more.
    EXPECT_GT(need, 10 * uint64_t(1028 * 1024 * 4));
    // The file's own share is far below its frames: a few KB of them.
    ASSERT_LT(fileBytes * kAnimFrameBytesPerFileByte, need);
    AnimFrameMemoryBase = need - fileBytes * kAnimFrameBytesPerFileByte;
    Ok("LoadAnim", {1, mp4});
    EXPECT_EQ(Anim(1)->frameCount, 10);
    AnimFrameMemoryBase--;
    EXPECT_EQ(h->Call("LoadAnim", {2, mp4}).code, ERR_MEM);
    EXPECT_EQ(Anim(2), nullptr);
    AnimFrameMemoryBase = 0;
    Ok("LoadAnim", {3, mp4, vltest::Table{{"fromdisk", 1}}});
    EXPECT_EQ(Anim(3)->frameCount, 10);
}

// The plug-in takes a GIF it marks as its own before the GIF reader does,
// and only it gives alpha.
TEST_F(AnimFile, APluginBeatsTheGIFReaderAndGivesAlpha) {
    LoadAnimPlugin();
    std::vector<uint8_t> bytes = ReadFile(WriteGif("mark.gif", 3, 2, {1, 2, 3}, {10, 10, 10}));
    for (char c : std::string("VLTA")) bytes.push_back(uint8_t(c));
    const std::string marked = WriteFile("marked.gif", bytes);
    Ok("LoadAnim", {1, marked});
    ASSERT_EQ(Anim(1)->frameCount, 2);
    EXPECT_EQ(AnimPixel(1, 2, 0, 0), 0x0000FFu);
    EXPECT_EQ(Anim(1)->frameDelays[1], 60);
    EXPECT_EQ(Anim(1)->frameAlphas[0], nullptr);
    Ok("LoadAnim", {2, marked, vltest::Table{{"loadalpha", 1}}});
    ASSERT_NE(Anim(2)->frameAlphas[1], nullptr);
    EXPECT_EQ(Anim(2)->frameAlphas[0]->memory[0], 0x40);
    EXPECT_EQ(Anim(2)->frameAlphas[1]->memory[0], 0xC0);
    EXPECT_EQ(h->Call("GetAttribute", {VL_OBJ_ANIM, 2, 17})[0], 1);
}

// DPAN's count wins over the class's, but 0 and a count past the bytes
// read do not; a frame without a colour map keeps the palette before it;
// 3/60 s is 50 ms, and no duration overflows the delay.
TEST_F(AnimFile, TheFallbacksRulesWithAFakeClass) {
    SetAnimSystemClass(&kFake);
    struct {
        const char* name;
        std::vector<uint8_t> rest;
        int32_t frames;
    } cases[] = {
        {"dpan12", {'D', 'P', 'A', 'N', 0, 0, 0, 4, 0, 1, 0, 12, 0, 0}, 12},
        {"dpan0", {'D', 'P', 'A', 'N', 0, 0, 0, 4, 0, 1, 0, 0, 0, 0}, 3},
        {"short", {'I', 'L', 'B', 'M', 'D', 'P', 'A', 'N', 0, 0}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t w = 0, hh = 0, n = 0;
        vlDTAnim* a = OpenDTAnim(IffAnim(c.name, c.rest).c_str(), &w, &hh, &n);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(n, c.frames);
        DTAnimClose(a);
    }
    int32_t w = 0, hh = 0, n = 0;
    vlDTAnim* a = OpenDTAnim(IffAnim("plain", {}).c_str(), &w, &hh, &n);
    ASSERT_NE(a, nullptr);
    // Frame 2 before frame 1 has a map: the first colour map.
    EXPECT_EQ(Frame(DTAnimLoadFrame(a, 1), 2), (std::vector<uint32_t>{0x222222, 0x111111}));
    EXPECT_EQ(DTAnimFrameDelay(a, 0), 0);
    EXPECT_EQ(Frame(DTAnimLoadFrame(a, 0), 2), (std::vector<uint32_t>{0xFF0000, 0x00FF00}));
    EXPECT_EQ(Frame(DTAnimLoadFrame(a, 1), 2), (std::vector<uint32_t>{0x00FF00, 0xFF0000}));
    EXPECT_EQ(Frame(DTAnimLoadFrame(a, 2), 2), (std::vector<uint32_t>{0x0000FF, 0xFFFFFF}));
    EXPECT_EQ(DTAnimFrameDelay(a, 0), 50);
    EXPECT_EQ(DTAnimFrameDelay(a, 1), 100);
    EXPECT_EQ(DTAnimLoadFrame(a, 3), nullptr);
    DTAnimClose(a);
    // The longest duration the class gives is the longest delay there is.
    gFrames[0].duration = INT32_MAX;
    a = OpenDTAnim(IffAnim("long", {}).c_str(), &w, &hh, &n);
    ASSERT_NE(a, nullptr);
    FreeMemory(DTAnimLoadFrame(a, 0));
    EXPECT_EQ(DTAnimFrameDelay(a, 0), INT32_MAX);
    DTAnimClose(a);
}

// A FLC file of 4 x 2 pens: frame 1 sets three colours and the pens, frame
// 2 only the pens, 100 ms apart.
std::vector<uint8_t> Flc() {
    auto le16 = [](std::vector<uint8_t>& b, uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto le32 = [&](std::vector<uint8_t>& b, uint32_t v) {
        le16(b, v & 0xFFFF);
        le16(b, v >> 16);
    };
    auto chunk = [&](uint16_t type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> c;
        le32(c, uint32_t(6 + data.size()));
        le16(c, type);
        c.insert(c.end(), data.begin(), data.end());
        return c;
    };
    auto frame = [&](const std::vector<std::vector<uint8_t>>& subs) {
        std::vector<uint8_t> body;
        le16(body, uint16_t(subs.size()));
        body.resize(body.size() + 8, 0);
        for (const auto& s : subs) body.insert(body.end(), s.begin(), s.end());
        return chunk(0xF1FA, body);
    };
    // One packet: skip 0, three colours; then a pad byte.
    const std::vector<uint8_t> colours = {1, 0, 0, 3, 200, 10, 20, 30, 40, 50, 60, 0, 200, 0};
    // Byte runs, each row: a packet count, then -4 (four pens follow) or
    // 4 (one pen four times); a pad byte.
    const std::vector<uint8_t> pens1 = {1, 0xFC, 0, 1, 2, 1, 1, 4, 2, 0};
    const std::vector<uint8_t> pens2 = {1, 4, 1, 1, 0xFC, 0, 1, 2, 0, 0};
    const std::vector<uint8_t> f1 = frame({chunk(4, colours), chunk(15, pens1)});
    const std::vector<uint8_t> f2 = frame({chunk(15, pens2)});
    std::vector<uint8_t> b;
    le32(b, uint32_t(128 + f1.size() + f2.size()));
    le16(b, 0xAF12);
    le16(b, 2);   // frames
    le16(b, 4);   // width
    le16(b, 2);   // height
    le16(b, 8);   // depth
    le16(b, 3);   // flags
    le32(b, 100); // ms per frame
    b.resize(128, 0);
    b.insert(b.end(), f1.begin(), f1.end());
    b.insert(b.end(), f2.begin(), f2.end());
    return b;
}

TEST_F(AnimFile, LibavReadsAFLICWithItsPalette) {
    const std::string flc = WriteFile("two.flc", Flc());
    vlAnimHandle* handle = nullptr;
    int32_t w = 0, hh = 0, n = 0, alpha = 0;
    ASSERT_EQ(OpenAnimFile(flc.c_str(), 0, &handle, &w, &hh, &n, &alpha), 0);
    EXPECT_EQ(handle->kind, VL_ANIMREADER_SYSTEM);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(hh, 2);
    ASSERT_EQ(n, 2);
    const uint32_t c0 = 0xC80A14, c1 = 0x1E2832, c2 = 0x3C00C8;
    EXPECT_EQ(Frame(ReadAnimFileFrame(handle, 0, 0), 8), (std::vector<uint32_t>{c0, c1, c2, c1, c2, c2, c2, c2}));
    EXPECT_EQ(Frame(ReadAnimFileFrame(handle, 1, 0), 8), (std::vector<uint32_t>{c1, c1, c1, c1, c0, c1, c2, c0}));
    EXPECT_EQ(GetAnimFileFrameDelay(handle, 0), 100);
    CloseAnimFile(handle);

}

// A few bytes of a FLIC or APNG header announce a block of their choosing
// (a frame chunk, a chunk before the first frame control): libav never
// reserves one larger than the file or a frame of its size could fill.
TEST_F(AnimFile, LibavReservesNoBlockTheFileCannotFill) {
    auto be32 = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 3; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
    };
    std::vector<uint8_t> flc = Flc();
    // A third frame of 1.5 GB.
    flc.insert(flc.end(), {0x00, 0x00, 0x00, 0x60, 0xFA, 0xF1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint8_t> apng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    be32(apng, 13);
    for (char c : std::string("IHDR")) apng.push_back(uint8_t(c));
    be32(apng, 4);
    be32(apng, 2);
    apng.insert(apng.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
    be32(apng, 8);
    for (char c : std::string("acTL")) apng.push_back(uint8_t(c));
    be32(apng, 1);
    be32(apng, 0);
    be32(apng, 0);
    // An empty IDAT (where the probe stops), then a chunk of 0.9 GB before
    // any frame control.
    be32(apng, 0);
    for (char c : std::string("IDAT")) apng.push_back(uint8_t(c));
    be32(apng, 0);
    be32(apng, 0x38000000);
    for (char c : std::string("tEXtname")) apng.push_back(uint8_t(c));
    auto readAll = [](const std::string& file) {
        vlAnimHandle* handle = nullptr;
        int32_t w = 0, hh = 0, n = 0, alpha = 0;
        if (OpenAnimFile(file.c_str(), 0, &handle, &w, &hh, &n, &alpha) != 0) return;
        for (int32_t i = 0; i < n; i++) FreeAnimFileFrame(handle, ReadAnimFileFrame(handle, i, 0));
        CloseAnimFile(handle);
    };
    // The libraries are mapped before anything is measured.
    readAll(WriteFile("plain.flc", Flc()));
    for (const auto& [name, bytes] : {std::pair{"big.flc", flc}, std::pair{"big.apng", apng}}) {
        SCOPED_TRACE(name);
        const std::string path = WriteFile(name, bytes);
        const int64_t growth = vltest::AddressSpaceGrowthInChild([&] { readAll(path); });
        EXPECT_GE(growth, 0);
        EXPECT_LT(growth, int64_t(64) << 20);
    }
}

// Frames read out of order equal those read in order (key frames every
// second frame); a concat list naming the same file is refused.
TEST_F(AnimFile, LibavSeeksBackAndRefusesLists) {
    const std::string avi = Ffmpeg("testsrc=size=32x24:rate=10", "-frames:v 6 -g 2 -c:v mpeg4", "g2.avi");
    vlAnimHandle* handle = nullptr;
    int32_t w = 0, hh = 0, n = 0, alpha = 0;
    ASSERT_EQ(OpenAnimFile(avi.c_str(), 0, &handle, &w, &hh, &n, &alpha), 0);
    ASSERT_EQ(n, 6);
    std::vector<std::vector<uint32_t>> inOrder;
    for (int32_t i = 0; i < n; i++) inOrder.push_back(Frame(ReadAnimFileFrame(handle, i, 0), 32 * 24));
    for (int32_t i : {5, 1, 3, 2, 0, 4}) {
        EXPECT_EQ(Frame(ReadAnimFileFrame(handle, i, 0), 32 * 24), inOrder[size_t(i)]) << i;
    }
    EXPECT_EQ(GetAnimFileFrameDelay(handle, 2), 100);
    CloseAnimFile(handle);

    const std::string list = WriteFile("list.ffconcat", {});
    FILE* f = std::fopen(list.c_str(), "w");
    std::fprintf(f, "ffconcat version 1.0\nfile '%s'\n", avi.c_str());
    std::fclose(f);
    EXPECT_EQ(OpenAnimFile(list.c_str(), 0, &handle, &w, &hh, &n, &alpha), ERR_OPENANIM2);
    EXPECT_EQ(h->Call("IsAnim", {list})[0], vltest::Value(0));
}

}  // namespace
