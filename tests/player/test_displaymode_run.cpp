// Start-up display modes through the player (fake full screen, the desktop
// as display 1's picture, asking the user), and end to end an auto-scaled
// display whose window the built VantaloomPlayer shows scaled by the pixel
// engine's scaler, nearest and smooth.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "display/displaylib.h"
#include "display/imagesave.h"
#include "host/video.h"
#include "host/window.h"
#include "image/bgpic.h"
#include "navy_display.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/picture.h"
#include "platform/requester.h"
#include "platform/window.h"
#include "player_run.h"
#include "support/bmpfile.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

// Writes an applet that preloads display 1 (w x h, navy) and runs source.
std::string WriteApplet(const std::string& dir, const char* source, int32_t w = kNavyWidth,
                        int32_t h = kNavyHeight) {
    // The assembler gets one chunk, named by the .source line put in front of the caller's text.
    // The check is EXPECT because gtest's ASSERT macros only work in functions returning void; on
    // a failure the helper records the error and still goes on to write the file.
    const vlasm::AsmResult chunk = vlasm::Assemble(std::string(".source \"main\"\n") + source, "modes.vla");
    EXPECT_TRUE(chunk.ok) << chunk.error;
    vlpack::PreloadNode node = NavyDisplayNode();
    vlpack::DisplayRecord record;
    record.width = w;
    record.height = h;
    record.color = kNavy;
    // The record is turned into bytes here, so width, height and colour must be set before this
    // line. These bytes replace the record that NavyDisplayNode put into the node.
    node.record = record.Bytes(vlpack::Version{});
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
    b.Preload({node});
    const std::vector<uint8_t> bytes = b.Finish(chunk.bytes);
    const std::string path = dir + "/modes.vla";
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the path goes back to a caller that will load it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Returns at once, so what the tests find afterwards comes from the player's start-up and not from
// the script.
const char kEmptyApplet[] = "        RETURN r0 1\n";

// gtest builds a new fixture for each test, so each one gets its own temporary directory. The
// headless variable is set before the test body and removed after it.
class DisplayModeRun : public ::testing::Test {
protected:
    void SetUp() override { setenv("VANTALOOM_HEADLESS", "1", 1); }
    void TearDown() override { unsetenv("VANTALOOM_HEADLESS"); }
    vltest::TempDir temp{"vldisplaymodes"};
};

// The backfill comes first in the display list and is marked by private1 being 1; the applet's own
// display follows it and is the current one.
TEST_F(DisplayModeRun, FakeFullScreenOverABlackBackfill) {
    const std::string path = WriteApplet(temp.path(), kEmptyApplet);
    PlayerRun run;
    ASSERT_EQ(run.Init({"-QUIET", "-FAKEFULLSCREEN", "-HIDEPOINTER", path.c_str()}), 0);
    ASSERT_EQ(RunPlayer(run.vm, run.config, run.project), 0);
    EXPECT_EQ(OwnScreenOpen, 0);
    vlDisplay* backfill = FirstDisplay();
    ASSERT_NE(backfill, nullptr);
    ASSERT_EQ(backfill->private1, 1);
    vlDisplay* first = NextDisplay(backfill);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->number, 1);
    EXPECT_EQ(CurrentDisplay, first);
    // The mask drops the other flag bits and the comparison needs all three of these set together.
    EXPECT_EQ(first->flags & (DISPF_FAKEFULLSCREEN | DISPF_FIXED | DISPF_BORDERLESS),
              DISPF_FAKEFULLSCREEN | DISPF_FIXED | DISPF_BORDERLESS);
    const vlhost::HostScreenInfo screen = vlhost::HostGetScreenInfo(nullptr);
    vlhost::HostWindow* back = backfill->window->window;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width(), screen.width);
    EXPECT_EQ(back->height(), screen.height);
    // Sampling the last column and row shows that the black reaches the far corner. The mask drops
    // the top byte, leaving 24-bit RGB.
    EXPECT_EQ(back->ReadPixel(screen.width - 1, screen.height - 1) & 0xFFFFFFu, 0u);
    vlhost::HostWindow* window = first->window->window;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->borderless());
    EXPECT_EQ(window->pointerKind(), vlhost::HostPointerKind::Hidden);
    EXPECT_EQ(window->ReadPixel(0, 0) & 0xFFFFFFu, kNavy);
}

// A picture backfill with "scale picture" covers the backfill display with
// the brush scaled to it.
TEST_F(DisplayModeRun, ScaledPictureBackfill) {
    const std::string path = WriteApplet(temp.path(), kEmptyApplet);
    const std::string picture = temp.path() + "/quarters.png";
    // Row by row: red and green on top, blue and yellow below. The transparent colour passed to
    // the player, $FF00FF, is none of these four.
    const uint32_t quarters[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
    ASSERT_EQ(SaveARGBAsPNG(picture.c_str(), quarters, 2, 2, 0), 0);
    PlayerRun run;
    ASSERT_EQ(run.Init({"-QUIET", "-BACKFILL", "PICTURE", "-BRUSHFILE", picture.c_str(), "-SCALEPICTURE", "-PICTRANS",
                        "$FF00FF", path.c_str()}),
              0);
    ASSERT_EQ(RunPlayer(run.vm, run.config, run.project), 0);
    vlDisplay* backfill = FirstDisplay();
    ASSERT_NE(backfill, nullptr);
    ASSERT_EQ(backfill->private1, 1);
    vlhost::HostWindow* back = backfill->window->window;
    ASSERT_NE(back, nullptr);
    const int w = back->width(), h = back->height();
    // A backfill left at the brush's own 2 x 2 size would pass every colour check below, so the
    // size has to be larger for them to prove scaling.
    ASSERT_GT(w, 2);
    ASSERT_GT(h, 2);
    // Four corners plus the middles of the top left and bottom right quarters. With w = 800 the
    // quarter points lie at x = 200 and x = 600, well inside a single colour.
    const struct {
        int x, y;
        uint32_t colour;
    } points[] = {{0, 0, 0xFF0000},         {w - 1, 0, 0x00FF00},         {0, h - 1, 0x0000FF},
                  {w - 1, h - 1, 0xFFFF00}, {w / 4, h / 4, 0xFF0000}, {w * 3 / 4, h * 3 / 4, 0xFFFF00}};
    for (const auto& p : points) EXPECT_EQ(back->ReadPixel(p.x, p.y) & 0xFFFFFFu, p.colour) << p.x << "," << p.y;
}

// Two runs: the desktop picture alone works, and the same request together with auto-scaling is
// refused.
TEST_F(DisplayModeRun, TheDesktopAsDisplayOnesPicture) {
    const std::string path = WriteApplet(temp.path(), kEmptyApplet);
    {
        // The inner block ends this run before the next PlayerRun is built, as both work through
        // the same global display state.
        PlayerRun run;
        ASSERT_EQ(run.Init({"-QUIET", path.c_str()}), 0);
        // Set on the project after Init, so that RunPlayer finds it when it opens the displays.
        run.project->desktopDisplay = 1;
        ASSERT_EQ(RunPlayer(run.vm, run.config, run.project), 0);
        ASSERT_NE(CurrentDisplay, nullptr);
        // The whole flags word is compared, unmasked, so one extra or missing bit fails here.
        EXPECT_EQ(CurrentDisplay->flags, 1069u);
        // Nothing of ours covered the screen: the grab is black.
        EXPECT_EQ(CurrentDisplay->window->window->ReadPixel(0, 0) & 0xFFFFFFu, 0u);
        EXPECT_EQ(NextDisplay(FirstDisplay()), nullptr);  // no backfill
    }
    PlayerRun run;
    ASSERT_EQ(run.Init({"-QUIET", "-AUTOSCALE", "-SCALEWIDTH", "128", "-SCALEHEIGHT", "96", path.c_str()}), 0);
    run.project->desktopDisplay = 1;
    run.code = RunPlayer(run.vm, run.config, run.project);
    // Init accepts the options; the conflict is only reported by RunPlayer.
    EXPECT_EQ(run.code, ERR_DDAUTOSCALE);
}

TEST_F(DisplayModeRun, AskingTheUserAnsweredWindowed) {
    const std::string path = WriteApplet(temp.path(), kEmptyApplet);
    PlayerRun run;
    ASSERT_EQ(run.Init({"-QUIET", path.c_str()}), 0);
    // Mode 3 makes the player ask; the answer is written back to the project, which the test reads
    // as mode 1.
    run.project->displayMode = 3;
    // Must be queued before RunPlayer, since the question comes up during that call.
    QueueRequesterAnswer("Windowed");
    ASSERT_EQ(RunPlayer(run.vm, run.config, run.project), 0);
    EXPECT_EQ(run.project->displayMode, 1u);
    EXPECT_EQ(OwnScreenOpen, 0);
    ASSERT_NE(CurrentDisplay, nullptr);
    // First in the list and with nothing after it: the applet's display is the only one, without a
    // backfill.
    EXPECT_EQ(FirstDisplay(), CurrentDisplay);
    EXPECT_EQ(NextDisplay(CurrentDisplay), nullptr);
    EXPECT_EQ(CurrentDisplay->flags & (DISPF_BORDERLESS | DISPF_FIXED), 0u);
    EXPECT_FALSE(CurrentDisplay->window->window->borderless());
}

// The script shows a 320 x 240 gradient on display 1, auto-scaled to
// 960 x 720, and saves the window and the picture.
const char kScaledApplet[] = R"(
.line 1
        GETGLOBAL r0 "creategradientbgpic"
        LOADK     r1 #2
        LOADK     r2 #2
        LOADK     r3 #16711680
        LOADK     r4 #255
        LOADK     r5 #320
        LOADK     r6 #240
        LOADK     r7 #30
        CALL      r0 8 1
        GETGLOBAL r0 "displaybgpic"
        LOADK     r1 #2
        CALL      r0 2 1
        GETGLOBAL r0 "savesnapshot"
        LOADK     r1 "window.bmp"
        LOADK     r2 #0
        CALL      r0 3 1
        GETGLOBAL r0 "savesnapshot"
        LOADK     r1 "display.bmp"
        LOADK     r2 #1
        CALL      r0 3 1
        RETURN    r0 1
)";

// Runs the built player as a separate process, once per scaler, then repeats the scaling in this
// process on the saved picture and compares it with the saved window pixel by pixel.
TEST_F(DisplayModeRun, AutoScaledWindowIsThePictureScaled) {
    const std::string& dir = temp.path();
    // The display has the size of the gradient the script makes, so 960 x 720 is a factor of 3
    // both ways.
    WriteApplet(dir, kScaledApplet, 320, 240);
    std::vector<std::vector<uint8_t>> windows;
    // The pixel engine on the platform's bitmaps, in the screen's format,
    // as the player has them.
    InstallBitmapServices();
    ASSERT_EQ(SetSoftwareFormatFromScreen(PIXFMT_BGRA32 + 1), 0);
    for (const int smooth : {0, 1}) {
        SCOPED_TRACE(smooth ? "smooth" : "nearest");
        // The script saves under relative names, hence the cd. Each pass overwrites the same
        // files, so they are read before the next one starts.
        const std::string command = "cd '" + dir + "' && VANTALOOM_HEADLESS=1 '" + VL_PLAYER_PATH +
                                    "' -QUIET -AUTOSCALE -SCALEWIDTH 960 -SCALEHEIGHT 720 " +
                                    (smooth ? "-SMOOTHSCALE " : "") +
                                    "modes.vla >stdout.txt 2>stderr.txt </dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir + "/stderr.txt").rdbuf();
        const std::vector<uint8_t> picture = vltest::ReadFileBytes(dir + "/display.bmp");
        const std::vector<uint8_t> window = vltest::ReadFileBytes(dir + "/window.bmp");
        // In a BMP header the width is at byte 18 and the height at byte 22, both little-endian
        // 32-bit values.
        ASSERT_EQ(vltest::LE32(picture, 18), 320u);
        // A headless window has no frame: the window is the scaled picture.
        ASSERT_EQ(vltest::LE32(window, 18), 960u);
        ASSERT_EQ(vltest::LE32(window, 22), 720u);

        // The picture through the pixel engine's scaler.
        std::vector<uint32_t> argb(320 * 240);
        // Sets the top byte to make each pixel opaque. Rows are packed without padding, so pixel
        // (5, 2) lands at 2 * 320 + 5 = 645.
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++) argb[size_t(y) * 320 + x] = 0xFF000000u | vltest::BMPPixel(picture, x, y);
        vlBitMap* source = nullptr;
        ASSERT_EQ(CreateVLBitMapFromRGB(argb.data(), -1, 320, 240, 320, 0, &source, nullptr), 0);
        vlBitMap* scaled = nullptr;
        // The loop value goes in as the smooth argument, matching the -SMOOTHSCALE switch given to
        // the player in the same pass.
        ASSERT_EQ(ScaleBitmapSet(source, nullptr, nullptr, 0, 0, nullptr, 320, 240, 960, 720, smooth, &scaled, nullptr,
                                 nullptr),
                  0);
        uint32_t* expected = BitMapToARGB(scaled, 960, 720, nullptr, nullptr, -1, 0);
        ASSERT_NE(expected, nullptr);
        int differ = 0;
        for (int y = 0; y < 720; y++) {
            for (int x = 0; x < 960; x++) {
                // Each mismatch adds 1, so a failure gives one count out of 691200 pixels and not
                // a message per pixel.
                differ += vltest::BMPPixel(window, x, y) != (expected[size_t(y) * 960 + x] & 0xFFFFFFu);
            }
        }
        EXPECT_EQ(differ, 0);
        FreeMemory(expected);
        windows.push_back(window);
        FreeVLBitMap(scaled);
        FreeVLBitMap(source);
    }
    // The two scalers are told apart.
    ASSERT_EQ(windows.size(), 2u);
    // Had the smooth setting no effect on either side, both passes would still match their own
    // expectation; only this comparison would notice.
    EXPECT_NE(windows[0], windows[1]);
}

}  // namespace
