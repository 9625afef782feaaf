/*
 * Checks the drawing style state: its defaults with the sine and cosine tables and the shape
 * buffers, and then how the style commands change it. Commands go through the harness by name, and
 * their effect is read back from the structure that Style() returns. The table test runs the calls
 * of a case in order and then compares flags, fill, line width, shadow and edge together, so a
 * command that disturbs a neighbouring setting is caught too. Each case starts with InitDrawState
 * and ends with FreeDrawState, which keeps the settings of one case out of the next.
 */
#include <cmath>
#include <string>
#include <vector>

#include "draw_fixture.h"

namespace {

struct Call {
    const char* command;
    std::vector<vltest::Value> args;
};

// Passes on lists of one to four arguments. Every other size, an empty list as well as one of five
// or more, lands in the default branch and calls the command with no arguments, so a longer case
// needs a branch of its own here.
void RunCall(vltest::Harness& h, const Call& c, int expected) {
    vltest::Result r;
    switch (c.args.size()) {
    case 1: r = h.Call(c.command, {c.args[0]}); break;
    case 2: r = h.Call(c.command, {c.args[0], c.args[1]}); break;
    case 3: r = h.Call(c.command, {c.args[0], c.args[1], c.args[2]}); break;
    case 4: r = h.Call(c.command, {c.args[0], c.args[1], c.args[2], c.args[3]}); break;
    default: r = h.Call(c.command, {}); break;
    }
    EXPECT_EQ(r.code, expected) << c.command << ": " << r.message;
}

}  // namespace

TEST_F(DrawTest, DefaultsAndSineTables) {
    const vlDrawStyle& s = Style();
    EXPECT_EQ(s.fillStyle, FILLNONE);
    EXPECT_EQ(s.formFlags, uint32_t(kNormal));
    EXPECT_EQ(s.gradient.type, LINEAR);
    EXPECT_EQ(s.gradient.startColor, 0x0000FFu);
    EXPECT_EQ(s.edgeSize, 2);
    EXPECT_EQ(s.edgeColour, 0x0093DDu);
    EXPECT_EQ(s.shadowSize, 4);
    EXPECT_EQ(s.shadowDirection, int32_t(SHDWSOUTHEAST));
    EXPECT_EQ(s.lineWidth, 1);
    // Entry i holds the angle 360 - i: a full turn at both ends.
    EXPECT_EQ(DrawSinTable[0], -2.4492935982947064e-16);
    EXPECT_EQ(DrawCosTable[0], 1.0);
    // Entry 90 is the angle 270: the sine is exactly -1, while the cosine is zero only up to
    // rounding and needs the tolerance below.
    EXPECT_EQ(DrawSinTable[90], -1.0);
    EXPECT_NEAR(DrawCosTable[90], 0.0, 1e-15);
    // The last entry is the angle 0, where both functions are exact, unlike the sine of the full
    // turn in entry 0.
    EXPECT_EQ(DrawSinTable[360], 0.0);
    EXPECT_EQ(DrawCosTable[360], 1.0);
    for (int32_t* b : ShapeIntBuffers) EXPECT_NE(b, nullptr);
    for (double* b : ShapeDoubleBuffers) EXPECT_NE(b, nullptr);
}

TEST_F(DrawTest, StyleCommands) {
    struct Case {
        std::vector<Call> calls;
        int code;  // of the last call
        uint32_t flags;
        int32_t fill, lineWidth, shadowSize, shadowDirection, edgeSize;
        uint32_t shadowColour, edgeColour;
    };
    // An untouched style reads kNormal, FILLNONE, 1, 4, 3, 2, 0, 0x0093DD, so whatever differs in
    // a row comes from its calls. Sizes are cut to whole numbers (7.9 gives 7) and held in range
    // (shadow 100 gives 64, edge 0 gives 1), and a shadow direction of 9 leaves the old one. A
    // refused line width keeps the previous width, but a refused fill style leaves FILLNONE and
    // not the FILLCOLOR set before it.
    const std::vector<Case> cases = {
        // SHADOW after EDGE keeps both; NORMAL clears both and ignores its 5.
        {{{"SetFormStyle", {kEdge}}, {"SetFormStyle", {kShadow}}}, 0, uint32_t(kNormal | kEdge | kShadow),
         FILLNONE, 1, 4, 3, 2, 0, 0x0093DD},
        {{{"SetFormStyle", {kEdge}}, {"SetFormStyle", {kShadow}}, {"SetFormStyle", {kNormal, 5}}}, 0,
         uint32_t(kNormal), FILLNONE, 1, 4, 3, 2, 0, 0x0093DD},
        {{{"SetFormStyle", {kAntialias, 1}}}, ERR_TOOMANYARGS, uint32_t(kNormal), FILLNONE, 1, 4, 3, 2, 0, 0x0093DD},
        {{{"SetFormStyle", {kAntialias}}}, 0, uint32_t(kNormal | kAntialias), FILLNONE, 1, 4, 3, 2, 0, 0x0093DD},
        {{{"SetFormStyle", {kShadow, 0xFF0000, 100, 9}}}, 0, uint32_t(kNormal | kShadow), FILLNONE, 1, 64, 3, 2,
         0xFF0000, 0x0093DD},
        {{{"SetFormStyle", {kShadow, 0x00FF00, 7.9, 6}}}, 0, uint32_t(kNormal | kShadow), FILLNONE, 1, 7, 6, 2,
         0x00FF00, 0x0093DD},
        {{{"SetFormStyle", {kEdge, 0xFF0000, 0}}}, 0, uint32_t(kNormal | kEdge), FILLNONE, 1, 4, 3, 1, 0, 0xFF0000},
        {{{"SetFormStyle", {kEdge, 0xFF0000, 5, 99}}}, 0, uint32_t(kNormal | kEdge), FILLNONE, 1, 4, 3, 5, 0,
         0xFF0000},
        {{{"SetFillStyle", {FILLNONE, 0}}}, 0, uint32_t(kNormal), FILLNONE, 1, 4, 3, 2, 0, 0x0093DD},
        {{{"SetFillStyle", {FILLNONE, 3.9}}}, 0, uint32_t(kNormal), FILLNONE, 3, 4, 3, 2, 0, 0x0093DD},
        {{{"SetFillStyle", {FILLCOLOR}}, {"SetFillStyle", {7}}}, ERR_WRONGUSAGE, uint32_t(kNormal), FILLNONE, 1, 4,
         3, 2, 0, 0x0093DD},
        {{{"SetFillStyle", {FILLCOLOR, 5}}}, 0, uint32_t(kNormal), FILLCOLOR, 1, 4, 3, 2, 0, 0x0093DD},
        {{{"SetLineWidth", {0}}}, ERR_WRONGUSAGE, uint32_t(kNormal), FILLNONE, 1, 4, 3, 2, 0, 0x0093DD},
        {{{"SetLineWidth", {500}}}, 0, uint32_t(kNormal), FILLNONE, 500, 4, 3, 2, 0, 0x0093DD},
        {{{"SetLineWidth", {5}}, {"SetLineWidth", {-3}}}, ERR_WRONGUSAGE, uint32_t(kNormal), FILLNONE, 5, 4, 3, 2, 0,
         0x0093DD},
    };
    h->SetExitOnError(false);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(InitDrawState(), 0);  // back to the defaults
        const Case& c = cases[i];
        // Only the last call may fail: with two calls, the one at k = 0 must return 0 and the one
        // at k = 1 must return c.code.
        for (size_t k = 0; k < c.calls.size(); ++k) RunCall(*h, c.calls[k], k + 1 == c.calls.size() ? c.code : 0);
        const vlDrawStyle& s = Style();
        EXPECT_EQ(s.formFlags, c.flags);
        EXPECT_EQ(s.fillStyle, c.fill);
        EXPECT_EQ(s.lineWidth, c.lineWidth);
        EXPECT_EQ(s.shadowSize, c.shadowSize);
        EXPECT_EQ(s.shadowDirection, c.shadowDirection);
        EXPECT_EQ(s.edgeSize, c.edgeSize);
        EXPECT_EQ(s.shadowColour, c.shadowColour);
        EXPECT_EQ(s.edgeColour, c.edgeColour);
        FreeDrawState();
    }
}

TEST_F(DrawTest, FillStyleGradientAndTexture) {
    // A texture brush is only an id here: a missing one is accepted.
    Ok("SetFillStyle", {FILLTEXTURE, 77, 5, -3});
    EXPECT_EQ(Style().fillStyle, FILLTEXTURE);
    EXPECT_EQ(Style().textureBrush.number, 77);
    EXPECT_EQ(Style().textureBrush.handle, nullptr);
    EXPECT_EQ(Style().textureOffsetX, 5);
    EXPECT_EQ(Style().textureOffsetY, -3);

    Ok("SetFillStyle", {FILLGRADIENT, 0, 0xFF0000, 0x0000FF});
    EXPECT_EQ(Style().gradient.type, LINEAR);
    EXPECT_EQ(Style().gradient.angle, 0);
    EXPECT_EQ(Style().gradient.startColor, 0xFF0000u);
    EXPECT_EQ(Style().gradient.endColor, 0x0000FFu);
    // The long form gives type, start colour 1, end colour 2 and angle 45 before the table of
    // options; the shorter call above ends after the colours and reads back an angle of 0.
    Ok("SetFillStyle", {FILLGRADIENT, CONICAL, 1, 2, 45, vltest::Table{{"balance", 0.25}}});
    EXPECT_EQ(Style().gradient.type, CONICAL);
    EXPECT_EQ(Style().gradient.angle, 45);
    EXPECT_EQ(Style().gradient.balance, 0.25);
    EXPECT_EQ(Style().fillStyle, FILLGRADIENT);

    h->SetExitOnError(false);
    EXPECT_EQ(h->Call("SetFillStyle", {}).code, ERR_MISSINGPARAMTR);
    EXPECT_EQ(h->Call("SetFillStyle", {"x"}).code, ERR_NUMEXPECTED);
}
