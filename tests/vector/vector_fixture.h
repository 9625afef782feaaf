// The vectorgraphics library registered beside the draw, layers and text
// libraries, as the player's start-up does, over an open navy display; the
// path buffers read back as bytes, and the test vector plug-in on demand.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "display/layer.h"
#include "image/draw_fixture.h"
#include "image/shapecmds.h"
#include "plugins/plugin.h"
#include "plugins/testplugins/testvector.h"
#include "text/fontcache.h"
#include "text/textlib.h"
#include "vector/backend.h"
#include "vector/path.h"
#include "vector/vectorlib.h"

// Brings up the libraries a path test needs, opens one display and turns what was drawn or stored
// into plain values that tests can compare. SetUp leaves the display in d, and the pixel helpers
// all read from it, so they work only after SetUp. Path bytes take a second route: Bytes copies a
// path's buffer, and SegmentBytes builds the matching expected vector by hand.
constexpr uint32_t kNavy = 0x000080, kWhite = 0xFFFFFF, kRed = 0xFF0000;

class VectorTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        ASSERT_EQ(h->Init(InitLayersLib), 0);
        InstallTextLib();
        ASSERT_EQ(h->Init(InitTextLib), 0);
        InstallVectorLib();
        ASSERT_EQ(h->Init(InitVectorGraphicsLib), 0);
        vmSetTop(vm, 0);
        d = OpenCurrent(kWidth, kHeight, kNavy);
    }
    void TearDown() override {
        d->layersOn = 0;
        // Paths and text data are released through vm, so this comes before the base fixture's
        // TearDown; the hooks reset below are globals that would otherwise carry over into the
        // next test.
        FreeAllPaths(vm);
        FreeTextData(vm);
        ShapePathBridge = {};
        FreeFontVectorData = [](vlFont*) {};
        BuiltinVectorBackEndOff = false;
        DrawTest::TearDown();
        FreeLayerGlobals();
        RegisterLayerProvider(VL_OBJ_VECTORPATH, nullptr);
        FreePlugins();
    }

    static constexpr int32_t kWidth = 240, kHeight = 200;

    // Loads the test vector plug-in; its record of calls.
    vlTestVectorLog* LoadTestPlugin() {
        ScanPluginDir((std::string(VL_TEST_PLUGIN_DIR) + "/vector").c_str(), nullptr);
        vlPluginInfo* info = FirstLoadedPlugin();
        // EXPECT with an explicit return, because ASSERT cannot be used in a function that returns
        // a value.
        EXPECT_NE(info, nullptr);
        if (info == nullptr) return nullptr;
        EXPECT_EQ(SetupPlugin(vm, info), 0);
        // The record is cleared after SetupPlugin has run, so calls made during set-up do not show
        // in it.
        auto* log = static_cast<vlTestVectorLog*>(GetPluginFunction(FindPluginNode(info)->handle, "VectorLog"));
        *log = vlTestVectorLog{};
        return log;
    }

    static vlPath* Path(vlObjectId id) {
        // FindPath's result is ignored; a lookup that leaves p alone yields null, which Bytes
        // turns into an empty vector.
        vlPath* p = nullptr;
        FindPath(id, &p);
        return p;
    }
    static vlPath* Path(int32_t n) { return Path(vlObjectId{n, nullptr}); }
    // The segments and the end marker.
    static std::vector<uint8_t> Bytes(const vlPath* p) {
        if (p == nullptr || p->buffer == nullptr) return {};
        // write points at the end marker, not past it: with 20 bytes of segments this copies 24.
        return std::vector<uint8_t>(p->buffer, p->write + 4);
    }

    std::vector<uint32_t> Window() const {
        std::vector<uint32_t> out;
        // Row by row, so pixel (3, 2) is at index 2 * 240 + 3 = 483.
        for (int32_t y = 0; y < kHeight; y++) {
            for (int32_t x = 0; x < kWidth; x++) out.push_back(WindowPixel(d, x, y));
        }
        return out;
    }
    Area Of(uint32_t colour, bool other = false) const { return WindowArea(d, kWidth, kHeight, colour, other); }
    void Clear() { Ok("DisplayBGPicPart", {-1, 0, 0, kWidth, kHeight}); }

    vlDisplay* d = nullptr;
};

// Segment bytes as the buffer holds them.
class SegmentBytes {
public:
    SegmentBytes& U32(uint32_t v) { return Put(&v, 4); }
    SegmentBytes& I32(int32_t v) { return Put(&v, 4); }
    SegmentBytes& F64(double v) { return Put(&v, 8); }
    SegmentBytes& Ptr(const void* v) { return Put(&v, sizeof v); }
    SegmentBytes& Text(const std::string& s, size_t size) {
        // Zero-padded to size, which must be at least s.size(): "ab" in 4 gives 61 62 00 00.
        std::vector<uint8_t> b(size, 0);
        std::memcpy(b.data(), s.data(), s.size());
        return Put(b.data(), size);
    }
    SegmentBytes& End() { return U32(0); }
    const std::vector<uint8_t>& bytes() const { return b_; }

private:
    SegmentBytes& Put(const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        // Appends in the machine's own byte order and adds no alignment padding.
        b_.insert(b_.end(), c, c + n);
        return *this;
    }
    std::vector<uint8_t> b_;
};
