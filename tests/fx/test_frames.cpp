// The frames of every effect, pinned: a BGPic, brushes with a mask and
// with an alpha plane, and a layer shown and hidden in plain and in layer
// mode, at an odd size. The faster roads (a frame's pieces copied and
// shown together at its end, vector kernels, lines copied as rows) must
// draw exactly the frames the plain per-piece, per-pixel code drew; the
// hashes below are of those frames. A change that means to draw other
// frames takes the new hashes from the failures' messages.

#include <cinttypes>
#include <cstdio>

#include "fx_fixture.h"

namespace {

using vltest::Table;

// Both sides are odd, so halving leaves a column and a row over: 61 / 2 is 30, rest 1. Changing
// the size changes the hashes.
constexpr int32_t kFramesW = 61, kFramesH = 37;

// The order matters: Frames takes every value from ShowPlain on as a layer scene, so a new scene
// without a layer belongs before it.
enum class Seen { BGPic, MaskBrush, AlphaBrush, ShowPlain, ShowLayered, HidePlain, HideLayered };

// FNV-1a over 32-bit words.
struct FrameHash {
    // The starting value is the standard 64-bit FNV offset basis, and the multiplier below is the
    // matching prime.
    uint64_t value = 0xcbf29ce484222325ull;
    void Add(uint32_t word) {
        // The bytes go in from the lowest up, taken by shifts, so the hash is the same whatever
        // the byte order of the machine: 0x01020304 feeds 04, 03, 02, 01. The product wraps at 64
        // bits, which is well defined for unsigned values.
        for (int k = 0; k < 4; k++) {
            value ^= (word >> (8 * k)) & 0xFFu;
            value *= 0x100000001b3ull;
        }
    }
};

// The test parameter is the effect id. One object runs all seven scenes for that id, each on its
// own display.
class FramesTest : public FXTest, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override {
        FXTest::SetUp();
        // Frames refers to these pictures by number: BGPic 2 is brought in by the transition,
        // brushes 1 and 2 are shown by the brush effect, and brush 3 becomes the layer. Their
        // sizes and contents are part of every hash.
        PictureBGPic(2, kFramesW, kFramesH, 2);
        PictureBrush(1, 25, 17, 3, Planes::Mask);
        PictureBrush(2, 25, 17, 4, Planes::Alpha);
        PictureBrush(3, 23, 15, 5);
    }

    // The effect on a new display n showing the scene; its frames into the
    // hash.
    void Frames(Seen seen, int32_t n, int32_t effect, FrameHash* hash) {
        Scene(kFramesW, kFramesH, {}, n);
        // Layers must be on before the brush is displayed, so that it becomes layer 1. The show
        // scenes hide it again, because the effect has to bring it in; the hide scenes leave it
        // visible for the effect to remove.
        if (seen >= Seen::ShowPlain) {
            Ok("EnableLayers");
            Ok("DisplayBrush", {3, 9, 5});
            if (seen == Seen::ShowPlain || seen == Seen::ShowLayered) Ok("HideLayer", {1});
        }
        Table options{{"type", effect}};
        // This option is all that separates the layered scenes from the plain ones; the layer
        // itself is set up in the same way.
        if (seen == Seen::ShowLayered || seen == Seen::HideLayered) options.fields.push_back({"forcerealtimelayers", 1});
        // Effects may draw random numbers, so the seed is fixed and the generators restarted
        // before each scene. Without this a scene's frames would depend on how many numbers were
        // used before it. The variable has to be set before the reseeding call, and the last
        // argument replaces a value already in the environment.
        setenv(VL_RANDOM_SEED_VAR, "77", 1);
        SeedRandomGenerators();
        vltest::Result r;
        // The scene decides which command runs the effect. The brush positions keep the 25 x 17
        // brushes wholly inside the picture: 5 + 25 = 30 of 61 columns and 7 + 17 = 24 of 37 rows.
        switch (seen) {
            case Seen::BGPic: r = Effect("DisplayTransitionFX", {2, options}); break;
            case Seen::MaskBrush: r = Effect("DisplayBrushFX", {1, 5, 7, options}); break;
            case Seen::AlphaBrush: r = Effect("DisplayBrushFX", {2, 4, 6, options}); break;
            case Seen::ShowPlain:
            case Seen::ShowLayered: r = Effect("ShowLayerFX", {1, options}); break;
            case Seen::HidePlain:
            case Seen::HideLayered: r = Effect("HideLayerFX", {1, options}); break;
        }
        // A fatal failure leaves only this function, so the caller has to check for it before
        // going on to the next scene.
        ASSERT_EQ(r.code, 0) << r.message;
        // The count goes in ahead of the pixels, so the hash also depends on how many frames each
        // scene had, not just on the run of pixel words.
        hash->Add(uint32_t(rec.frames.size()));
        for (const std::vector<uint32_t>& frame : rec.frames)
            for (uint32_t p : frame) hash->Add(p);
    }
};

// The hash of every effect's frames over the seven scenes, by effect id.
const std::pair<int32_t, uint64_t> kFrameHashes[] = {
    {0, 0xa75ccceb915a2af0ull}, {1, 0x1343bed0374e6450ull}, {2, 0xae82cf54930ee210ull}, {3, 0xe9a747e784953ae0ull},
    {4, 0x7bd2f3aa08ad94c0ull}, {5, 0x691d991439a93cb0ull}, {6, 0x845572216f5e7dd0ull}, {7, 0x52694b9e56cfa264ull},
    {8, 0x52694b9e56cfa264ull}, {9, 0x8a527fdc6420765cull}, {10, 0xcc5e30f98f61cda4ull}, {11, 0x73087ee7940a6214ull},
    {12, 0x0a63c1eeeb9d5c84ull}, {13, 0x4096771054b12cc4ull}, {14, 0xf8f5d7582408401dull}, {15, 0x69f5a0c654272965ull},
    {16, 0x27f788c550f46cacull}, {17, 0xab851f1ac70fdfc5ull}, {18, 0xe3a09ebd5ea86ee4ull}, {19, 0x16f78173c0954c19ull},
    {20, 0x809ef3c3299d3464ull}, {21, 0x70da11ff04c2aeb0ull}, {22, 0xed5001ad87984daeull}, {23, 0x8c7c4791e43198e3ull},
    {24, 0x6b48c653c8a02884ull}, {25, 0x2798ae7265826efbull}, {26, 0xb13dbe42e83808b7ull}, {27, 0x5f849df8099d3d97ull},
    {28, 0xc1ef2390d7cb7d50ull}, {29, 0x357cba5d5ea18588ull}, {30, 0x4b45a519a9755ed3ull}, {31, 0x56006611f96ad90bull},
    {32, 0x5900aafb40ab079eull}, {33, 0x4bc232c5aae244e2ull}, {34, 0x9e1daefd608f249cull}, {35, 0xd0a62b3e704899a9ull},
    {36, 0xede2af0a2352a23full}, {37, 0x414112becf34a8caull}, {38, 0x9fbc68ba1aa7620bull}, {39, 0xb05ebf9629d4d4e4ull},
    {40, 0xd74e542890b6d9b0ull}, {41, 0xd909da010b102f90ull}, {42, 0xf057a799b7ae5f66ull}, {43, 0x3a947e51ecd03229ull},
    {44, 0x3329cb0bcb2ea105ull}, {45, 0xefc6600629d2e808ull}, {46, 0x7c5dbca98d975836ull}, {47, 0xef9a7c15a90abe5bull},
    {48, 0x3b8b563c30e4e541ull}, {49, 0x110af85d0b426155ull}, {50, 0x8cf40624d8280bdfull}, {51, 0xd6f5ff912b085142ull},
    {52, 0x8c9da7a42ad891c1ull}, {53, 0x4ca584b505139d75ull}, {54, 0xfb7e1df6f3adb6b4ull}, {55, 0xcb0a8ebc6a24022cull},
    {56, 0xcc807ee0c0c63aa2ull}, {57, 0x4762b666549bc790ull}, {58, 0x001678817f377dc9ull}, {59, 0x3814c2602bce42f8ull},
    {60, 0xcd967bf9e822958eull}, {61, 0x11a524c30537883dull}, {62, 0x513cf74255106030ull}, {63, 0x0e77bab0b5c4ece9ull},
    {64, 0xe0672ed07e6ca5f0ull}, {65, 0x81661c6600df9490ull}, {66, 0x3b61bb805656eb4dull}, {67, 0xeb10f70d2b45c99full},
    {68, 0x317cd50ed44e4bebull}, {69, 0xe0bd6beb1194b0baull}, {70, 0x17c3883ff83e8b94ull}, {71, 0xfb923e354adda9fdull},
    {72, 0x9badb4c43dbcdc85ull}, {73, 0x6e78b4ccd2937215ull}, {74, 0xcd625cd6be201f5aull}, {75, 0x0e56f8b5f9c5bb9full},
    {76, 0x0a9d781940ba0609ull}, {77, 0x2a06cc3105687ebcull}, {78, 0x1d7f8f3eb36c50b0ull}, {79, 0xd478156f9df6dd90ull},
    {80, 0x35e9e294e90dc538ull}, {81, 0x84b44aab18a18f58ull}, {82, 0x94a5bd87b025361bull}, {83, 0xb5379501798e191full},
    {84, 0x2efe9c8c91a3b975ull}, {85, 0x73fd4c527b1df5b0ull}, {86, 0x2efe9c8c91a3b975ull}, {87, 0x487676f90d28b7eeull},
    {88, 0x961636bed50f2503ull}, {89, 0xb7530509a5ded559ull}, {90, 0xa5d25b54cd2313edull}, {91, 0x70f2512d915ba7f7ull},
    {92, 0xb6b2df8709477e0eull}, {93, 0x486bcef0ec4acc52ull}, {94, 0xa761d37f364105c8ull}, {95, 0x5f28c524ed51b863ull},
    {96, 0xc2275cec13856b06ull}, {97, 0x133a880537b7fc1eull}, {98, 0xe09bcfbc3befbe95ull}, {99, 0x639598ced70340d8ull},
    {100, 0x40a42bd40428916cull}, {101, 0x54928387e5e8c277ull}, {102, 0x89d0038618656ed7ull}, {103, 0xeff162f697035c47ull},
    {104, 0xcf22c3f9ffa19967ull}, {105, 0x3f7c3ea81414d8caull}, {106, 0x14ffe8e846d41754ull}, {107, 0x6ca0afc7ab4e9c05ull},
    {108, 0x01b105a9128d494dull}, {109, 0x0bfdf9ee6a4b97e6ull}, {110, 0x744c47de85d76fc4ull}, {111, 0x44ed178bcbe9f96cull},
    {112, 0x8e716663d77855b4ull}, {114, 0x3480fe64693f442eull}, {115, 0x5772f42a3ce6f50dull}, {116, 0x9603a86832481c9bull},
    {117, 0xe1e205c0fed5c2a2ull}, {118, 0x777ef9c03cee23c7ull}, {119, 0x2a49df6c934a4359ull}, {120, 0x14d14be1e27809d0ull},
    {121, 0xc9837fd785d35e10ull}, {122, 0xcdb388f6f45cbc78ull}, {123, 0x696b90732f9e0838ull}, {124, 0xcadd95d0cc1925ebull},
    {125, 0x0c96d8b8a4d1fa0bull}, {126, 0x2283153575d4b1b7ull}, {127, 0x115dc9458a76f097ull}, {128, 0x1187c81855d2fee4ull},
    {129, 0x61282e4313b66becull}, {130, 0xad7fb34b53745ed3ull}, {131, 0x462893fb8ba328c5ull}, {132, 0x9e39b3c7b494687bull},
    {133, 0x3ca4d127ff4c5debull}, {134, 0x5268121504c79385ull}, {135, 0xc3f2e19dbf514de4ull}, {136, 0xd33e2ddd7cbe5b69ull},
    {137, 0x44c1d3e6e93bd9a5ull}, {138, 0xd5fcf31b8f50b46eull}, {139, 0x8df396fe43f1f985ull},
};

// Runs one effect through the seven scenes into a single hash and compares it with the table's
// entry for that id.
TEST_P(FramesTest, AreThoseThePlainCodeDrew) {
    const int32_t effect = GetParam();
    FrameHash hash;
    int32_t display = 1;
    // The hash carries on from scene to scene, so this order is part of the result. A mismatch
    // shows that some scene changed but not which; to find it, hash the scenes one at a time.
    for (Seen seen : {Seen::BGPic, Seen::MaskBrush, Seen::AlphaBrush, Seen::ShowPlain, Seen::ShowLayered,
                      Seen::HidePlain, Seen::HideLayered}) {
        Frames(seen, display++, effect, &hash);
        // Stops after a failed effect call, since a hash with a scene left out would only add a
        // second, misleading failure.
        if (HasFatalFailure()) return;
    }
    // An id without a table entry keeps 0 here, so the comparison fails and its message gives the
    // line to add.
    uint64_t want = 0;
    for (const auto& [id, h] : kFrameHashes)
        if (id == effect) want = h;
    char got[40];
    // Written in the form of a table entry, ready to paste. The hash is padded to 16 digits, so
    // leading zeros stay. The longest text, for a three-digit id, is 29 characters and fits the
    // buffer with its closing zero.
    std::snprintf(got, sizeof got, "{%d, 0x%016" PRIx64 "ull},", effect, hash.value);
    EXPECT_EQ(hash.value, want) << got;
}

// Gives the ids 0 to 139 without 113, which has no entry in the table either: 139 ids in all. An
// effect added beyond 139 needs both a higher limit here and a hash above.
std::vector<int32_t> EveryEffect() {
    std::vector<int32_t> ids;
    for (int32_t e = 0; e <= 139; e++)
        if (e != 113) ids.push_back(e);
    return ids;
}

// Each effect becomes a test of its own, so one failure does not hide the others. The number in a
// test's name is the place in the list, not the id: from 113 on the two differ by one, and test
// 113 runs effect 114.
INSTANTIATE_TEST_SUITE_P(Every, FramesTest, ::testing::ValuesIn(EveryEffect()));

}  // namespace
