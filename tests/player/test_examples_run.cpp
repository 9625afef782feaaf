// End to end: the examples as scripts/run-example.sh runs them. Each is
// packed by the vlpack program with the demo tune linked in and run by the
// built VantaloomPlayer, headless with its sound captured. The showcase's
// last frame is checked against a picture built here from its rules (the
// gradient, the home places of its fifty brushes, the topaz line) and at
// chosen points of its shapes and text; the captured sound is checked for
// pitch (the peak of a spectrum) and level (within 1 dB) against the
// sample's values and the tune's notes, and for silence where the script
// pauses. On an Xvfb server the showcase's window shows the same last frame.
// The first applet of the README, the button example, saves its picture
// headless and, in a window on an Xvfb server, plays its tone when a
// real click lands on its button.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "image/fill.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/picture.h"
#include "support/tempdir.h"
#include "support/xvfb.h"
#include "text/font.h"
#include "tune.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kRate = 48000;
// The device's gain at the player's default MASTERVOLUME (30 of 64).
constexpr double kMasterGain = 15.0 / 32.0;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

Picture ReadPicture(const std::string& path) {
    Picture p;
    vlPictureData* data = nullptr;
    int32_t w = 0, h = 0, alpha = 0;
    if (LoadPicture(path.c_str(), nullptr, -1, 0, &data, nullptr, nullptr, &w, &h, &alpha) != 0) return p;
    p.width = w;
    p.height = h;
    p.pixels.assign(data->pixels, data->pixels + size_t(w) * size_t(h));
    for (uint32_t& v : p.pixels) v &= 0xFFFFFF;
    FreeImageData(data);
    return p;
}

// The 16-bit stereo frames of a capture: left and right.
struct Capture {
    std::vector<double> left, right;
};

Capture ReadCapture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Capture c;
    for (size_t i = 44; i + 3 < b.size(); i += 4) {
        c.left.push_back(int16_t(b[i] | b[i + 1] << 8));
        c.right.push_back(int16_t(b[i + 2] | b[i + 3] << 8));
    }
    return c;
}

double Rms(const std::vector<double>& v, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count; i++) sum += v[i] * v[i];
    return std::sqrt(sum / double(count));
}

double Decibels(double measured, double expected) { return 20.0 * std::log10(measured / expected); }

// The frequency of the strongest peak of a Hann-windowed spectrum of 16384
// frames from 'from', refined between its neighbouring bins.
double PeakFrequency(const std::vector<double>& v, size_t from) {
    constexpr size_t n = 16384;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; i++)
        a[i] = v[from + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n)));
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; k++, wk *= w) {
                const std::complex<double> x = a[i + k], y = a[i + k + len / 2] * wk;
                a[i + k] = x + y;
                a[i + k + len / 2] = x - y;
            }
        }
    }
    size_t best = 1;
    for (size_t k = 1; k < n / 2 - 1; k++)
        if (std::abs(a[k]) > std::abs(a[best])) best = k;
    const double l = std::log(std::abs(a[best - 1])), c = std::log(std::abs(a[best])),
                 r = std::log(std::abs(a[best + 1]));
    const double shift = 0.5 * (l - r) / (l - 2 * c + r);
    return (double(best) + shift) * kRate / double(n);
}

// The first frame from 'from' on where either side sounds; SIZE_MAX when none.
size_t NextSound(const Capture& c, size_t from) {
    for (size_t i = from; i < c.left.size(); i++)
        if (c.left[i] != 0 || c.right[i] != 0) return i;
    return SIZE_MAX;
}
// The first frame from 'from' on that begins a silence of at least 'frames'.
size_t NextSilence(const Capture& c, size_t from, size_t frames) {
    size_t run = 0;
    for (size_t i = from; i < c.left.size(); i++) {
        run = c.left[i] == 0 && c.right[i] == 0 ? run + 1 : 0;
        if (run == frames) return i + 1 - frames;
    }
    return SIZE_MAX;
}

// What the tune's first eight rows hold on one channel, read from the
// module's bytes: the note's pitch (the Amiga's clock over the period and
// the looped cycle's length) and the level of the looped cycle at the
// replayer's gain (value x volume x 255 / 128, as channels mix) and the
// device's.
struct TuneNote {
    double frequency = 0, rms = 0;
};

TuneNote FirstNote(const std::vector<uint8_t>& module, int channel) {
    const uint8_t* note = module.data() + 1084 + 4 * channel;
    const int period = (note[0] & 0x0F) << 8 | note[1];
    const int sample = (note[0] & 0xF0) | note[2] >> 4;
    // A sample header's words: length at 22, loop start at 26, loop length at 28.
    const auto word = [&](int s, int at) { return 2 * size_t(module[size_t(20 + 30 * (s - 1) + at)] << 8 |
                                                         module[size_t(20 + 30 * (s - 1) + at + 1)]); };
    size_t offset = 1084 + 1024;  // one pattern
    for (int s = 1; s < sample; s++) offset += word(s, 22);
    const int volume = module[size_t(20 + 30 * (sample - 1) + 25)];
    const size_t loopStart = word(sample, 26), loopLength = word(sample, 28);
    double sum = 0;
    for (size_t i = 0; i < loopLength; i++) {
        const double v = double((int8_t(module[offset + loopStart + i]) * volume * 255) >> 7) * kMasterGain;
        sum += v * v;
    }
    return {3579545.0 / period / double(loopLength), std::sqrt(sum / double(loopLength))};
}

// The tune's first notes in the capture from its first sound on: the lead
// alone on the right, the bass alone on the left.
void ExpectTuneStart(const Capture& c, size_t start) {
    const std::vector<uint8_t> module = vltune::DemoTune();
    const size_t from = start + kRate / 20;  // rows 0 to 7 last 0.64 s
    ASSERT_LT(from + 16384, c.left.size());
    const TuneNote lead = FirstNote(module, 0), bass = FirstNote(module, 1);
    EXPECT_NEAR(PeakFrequency(c.right, from), lead.frequency, lead.frequency / 100);
    EXPECT_NEAR(PeakFrequency(c.left, from), bass.frequency, bass.frequency / 100);
    EXPECT_LT(std::abs(Decibels(Rms(c.right, from, 16384), lead.rms)), 1.0);
    EXPECT_LT(std::abs(Decibels(Rms(c.left, from, 16384), bass.rms)), 1.0);
}

// Holds the player inside SaveSnapshot while look runs: the snapshot's
// file is a pipe that holds one page, so the player, its last frame on
// the screen, waits in its write until the test has looked and reads the
// rest. False when the player ended or 60 seconds passed before it wrote.
bool AtSnapshot(pid_t pid, const std::string& fifo, const std::function<void()>& look) {
    if (mkfifo(fifo.c_str(), 0600) != 0) return false;
    const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return false;
    fcntl(in, F_SETPIPE_SZ, 4096);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        pollfd p{in, POLLIN, 0};
        writing = poll(&p, 1, 100) > 0 && (p.revents & POLLIN) != 0;
    }
    if (writing) look();
    // The rest of the picture, up to the writer's close.
    fcntl(in, F_SETFL, 0);
    char buffer[65536];
    while (writing && read(in, buffer, sizeof buffer) > 0) {
    }
    close(in);
    return writing;
}

class ExamplesRun : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // Packs examples/NAME.vlasm as NAME.vla with the tune linked in, as
    // scripts/run-example.sh does.
    void Pack(const std::string& name) {
        const std::vector<uint8_t> tune = vltune::DemoTune();
        std::ofstream(Path("tune.mod"), std::ios::binary)
            .write(reinterpret_cast<const char*>(tune.data()), std::streamsize(tune.size()));
        const std::string command = std::string(VL_VLPACK_PATH) + " --link tune.mod=" + Path("tune.mod") + " -o " +
                                    Path(name + ".vla") + " " + VL_EXAMPLES_DIR + "/" + name + ".vlasm";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Runs the player on NAME.vla with its sound captured to NAME.wav and
    // the environment given; during, when given, runs meanwhile with the
    // player's process id. The exit status, -1 when it did not exit.
    int Run(const std::string& name, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, const std::function<void(pid_t)>& during = nullptr) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(Path("output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            if (chdir(dir.c_str()) != 0 || out < 0 || in < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            setenv("VANTALOOM_AUDIO_CAPTURE", Path(name + ".wav").c_str(), 1);
            for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
            std::vector<const char*> argv = {VL_PLAYER_PATH, "-QUIET", "-DEBUGDEVICE", "@stdout"};
            const std::string applet = name + ".vla";
            argv.push_back(applet.c_str());
            for (const std::string& a : args) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execv(VL_PLAYER_PATH, const_cast<char**>(argv.data()));
            _exit(127);
        }
        if (pid < 0) return -1;
        if (during) during(pid);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream log(Path("output.txt"));
        output.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The showcase run headless: its last frame.
    Picture RunShowcaseHeadless() {
        Pack("showcase");
        EXPECT_EQ(Run("showcase", {"-snapshot", Path("last.png")}, {"VANTALOOM_HEADLESS=1"}), 0) << output;
        return ReadPicture(Path("last.png"));
    }

    vltest::TempDir tempDir{"vlexamples"};
    const std::string& dir = tempDir.path();
    std::string output;
};

// ---------------------------------------------------------------------------
// The showcase's rules, as its script states them.

uint32_t Blend(uint32_t d, uint32_t s, int a) {
    if (a == 0) return d;
    if (a == 255) return s;
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const int dc = int(d >> shift & 255), sc = int(s >> shift & 255);
        out |= uint32_t(dc + (((sc - dc) * a) >> 8)) << shift;
    }
    return out;
}

// Pixel (x, y) of brush k (1 to 50): its ARGB value.
uint32_t BrushPixel(int k, int x, int y) {
    static const uint32_t colors[10] = {0xFF5E62, 0xFF9966, 0x36D1DC, 0x5B86E5, 0xF7971E,
                                        0xFFD200, 0xB24592, 0xF15F79, 0x56AB2F, 0xA8E063};
    const uint32_t c1 = colors[(k - 1) % 5 * 2], c2 = colors[(k - 1) % 5 * 2 + 1];
    uint32_t rgb = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const int a = int(c1 >> shift & 255), b = int(c2 >> shift & 255);
        rgb |= uint32_t(a + (b - a) * y / 31) << shift;  // truncated toward zero
    }
    const int d = std::max(std::abs(2 * x - 31), std::abs(2 * y - 31));
    const uint32_t alpha = d <= 23 ? 200 : uint32_t(31 - d) * 25;
    return alpha << 24 | rgb;
}

// The last frame without the shapes and the Vera text: the gradient
// background, the topaz line and the fifty brushes at home (their centres
// on two rows, upright), each over the ones before it.
Picture Golden() {
    vlBitMap* bitmap = AllocVLBitMap(kWidth, kHeight, 0);
    EXPECT_NE(bitmap, nullptr);
    vlGradient gradient{};
    InitGradientDefaults(&gradient);
    gradient.type = LINEAR;
    gradient.startColor = 0x0B1026;
    gradient.endColor = 0x2B6C8E;
    gradient.angle = 0;
    DrawGradient(bitmap, 0, 0, kWidth, kHeight, &gradient);
    vlFont* topaz = nullptr;
    EXPECT_EQ(GetDefaultFont(&topaz), 0);
    const char line[] = "topaz 8, the built-in bitmap font";
    RenderText(topaz, bitmap, nullptr, 340, 84, line, int32_t(std::strlen(line)), 1, 0, nullptr, 0xC8FFC8);
    Picture p;
    p.width = kWidth;
    p.height = kHeight;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) p.pixels.push_back(ReadVLPixel(bitmap, x, y, 0) & 0xFFFFFF);
    FreeVLBitMap(bitmap);
    for (int k = 1; k <= 50; k++) {
        const int left = 20 + (k - 1) % 25 * 25 - 16, top = 410 + (k - 1) / 25 * 36 - 16;
        for (int y = 0; y < 32; y++) {
            for (int x = 0; x < 32; x++) {
                const uint32_t argb = BrushPixel(k, x, y);
                uint32_t& d = p.pixels[size_t(top + y) * kWidth + size_t(left + x)];
                d = Blend(d, argb & 0xFFFFFF, int(argb >> 24));
            }
        }
    }
    return p;
}

struct Box {
    const char* what;
    int x0, y0, x1, y1;  // x1, y1 exclusive
    bool Holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Where the script draws its shapes (with edges and shadows) and its Vera
// text.
const Box kDrawn[] = {
    {"circle", 28, 78, 150, 200},      {"rounded box", 165, 75, 320, 200}, {"ellipse", 28, 228, 153, 313},
    {"star", 172, 204, 308, 332},      {"line", 27, 341, 314, 382},        {"title", 100, 10, 540, 64},
    {"styles", 338, 98, 640, 126},     {"serif", 336, 128, 640, 162},      {"mono", 338, 166, 640, 190},
    {"paragraph", 338, 202, 640, 262},
};

int Count(const Picture& p, const Box& b, const std::function<bool(uint32_t)>& take) {
    int n = 0;
    for (int y = b.y0; y < b.y1; y++)
        for (int x = b.x0; x < b.x1; x++) n += take(p.At(x, y)) ? 1 : 0;
    return n;
}

int Channel(uint32_t c, int shift) { return int(c >> shift & 255); }

// The lines of the paragraph: each line's leftmost and rightmost ink.
std::vector<std::pair<int, int>> ParagraphLines(const Picture& p, const Picture& golden, const Box& b) {
    std::vector<std::pair<int, int>> lines;
    bool inLine = false;
    for (int y = b.y0; y < b.y1; y++) {
        int left = b.x1, right = -1;
        for (int x = b.x0; x < b.x1; x++) {
            if (Channel(p.At(x, y), 8) > Channel(golden.At(x, y), 8) + 100) left = std::min(left, x), right = x;
        }
        if (right < 0) {
            inLine = false;
            continue;
        }
        if (!inLine) lines.push_back({left, right});
        inLine = true;
        lines.back().first = std::min(lines.back().first, left);
        lines.back().second = std::max(lines.back().second, right);
    }
    return lines;
}

void ExpectShowcaseFrame(const Picture& shot) {
    ASSERT_EQ(shot.width, kWidth);
    ASSERT_EQ(shot.height, kHeight);
    const Picture golden = Golden();

    // Outside the shapes and the Vera text, exactly the golden picture: the
    // gradient, the topaz line and every brush where the script put it.
    int wrong = 0;
    std::vector<int> inBox(std::size(kDrawn), 0);
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            if (shot.At(x, y) == golden.At(x, y)) continue;
            size_t i = 0;
            while (i < std::size(kDrawn) && !kDrawn[i].Holds(x, y)) i++;
            if (i < std::size(kDrawn)) {
                inBox[i]++;
            } else if (wrong++ < 10) {
                ADD_FAILURE() << x << "," << y << ": " << std::hex << shot.At(x, y) << " not " << golden.At(x, y);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    for (size_t i = 0; i < std::size(kDrawn); i++) EXPECT_GT(inBox[i], 100) << kDrawn[i].what << " is missing";

    // The gradient's ends: night blue on top, sea blue at the bottom.
    EXPECT_EQ(shot.At(320, 0), 0x0B1026u);
    for (int shift = 16; shift >= 0; shift -= 8)
        EXPECT_NEAR(Channel(shot.At(320, 479), shift), Channel(0x2B6C8E, shift), 1);

    // Shapes at chosen points. The circle's centre: the middle of its
    // orange-to-yellow gradient.
    const uint32_t circle = shot.At(85, 135);
    EXPECT_EQ(Channel(circle, 16), 255);
    EXPECT_NEAR(Channel(circle, 8), 0xB6, 10);
    EXPECT_EQ(Channel(circle, 0), 0);
    // Its shadow (half-transparent black, 6 pixels to the south-east) just
    // outside it at the lower right: the background halved.
    const uint32_t shadow = shot.At(126, 176), under = golden.At(126, 176);
    for (int shift = 16; shift >= 0; shift -= 8) EXPECT_NEAR(Channel(shadow, shift), Channel(under, shift) / 2, 2);
    // The rounded box: its white edge above it, white in the middle of its
    // radial gradient, near its corner the outer colour.
    EXPECT_EQ(shot.At(240, 78), 0xFFFFFFu);
    EXPECT_GE(Channel(shot.At(239, 134), 8), 0xF0);
    EXPECT_GE(Channel(shot.At(176, 184), 16), 0xD0);
    EXPECT_LE(Channel(shot.At(176, 184), 8), 0x70);
    // The ellipse's flat colour; the star's conical gradient; the line.
    EXPECT_EQ(shot.At(90, 270), 0x7FDBFFu);
    EXPECT_GE(Channel(shot.At(240, 280), 0), 0xC8);
    EXPECT_EQ(shot.At(170, 361), 0xFFD700u);

    // Text: white title with a shadow; the styles in white with an
    // underline; the serif in its colour with its edge; the mono words in
    // three colours.
    const auto is = [](uint32_t colour) { return [colour](uint32_t v) { return v == colour; }; };
    EXPECT_GT(Count(shot, kDrawn[5], is(0xFFFFFF)), 500);
    EXPECT_GT(Count(shot, kDrawn[5], [](uint32_t v) { return Channel(v, 0) < 0x20; }), 100);
    EXPECT_GT(Count(shot, kDrawn[6], is(0xFFFFFF)), 100);
    int longest = 0;
    for (int y = kDrawn[6].y0; y < kDrawn[6].y1; y++) {
        int run = 0;
        for (int x = kDrawn[6].x0; x < kDrawn[6].x1; x++) {
            run = shot.At(x, y) == 0xFFFFFF ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    EXPECT_GT(longest, 60) << "no underline";
    EXPECT_GT(Count(shot, kDrawn[7], is(0xFFD27F)), 100);
    EXPECT_GT(Count(shot, kDrawn[7], is(0x602000)), 100);
    EXPECT_GT(Count(shot, kDrawn[8], is(0xFF6060)), 20);
    EXPECT_GT(Count(shot, kDrawn[8], is(0x60FF60)), 10);
    EXPECT_GT(Count(shot, kDrawn[8], is(0x7FA0FF)), 20);
    // The paragraph: several lines within the wrap width, each centred on
    // the same middle.
    const auto lines = ParagraphLines(shot, golden, kDrawn[9]);
    ASSERT_GE(lines.size(), 2u);
    for (const auto& [left, right] : lines) {
        EXPECT_LE(right - left, 280);
        EXPECT_NEAR(left + right, lines[0].first + lines[0].second, 4);
    }
}

TEST_F(ExamplesRun, ShowcaseLastFrameAndTune) {
    const Picture shot = RunShowcaseHeadless();
    ExpectShowcaseFrame(shot);

    const Capture c = ReadCapture(Path("showcase.wav"));
    const size_t start = NextSound(c, 0);
    ASSERT_NE(start, SIZE_MAX);
    ExpectTuneStart(c, start);
}

TEST_F(ExamplesRun, SoundPlaysThreeNotesThenTheTuneWithAPause) {
    Pack("sound");
    ASSERT_EQ(Run("sound", {}, {"VANTALOOM_HEADLESS=1"}), 0) << output;
    const Capture c = ReadCapture(Path("sound.wav"));

    // Three notes of the sine sample (12000 at the top), 0.4 s each, left,
    // centre and right, 0.2 s of silence after each.
    const double pitches[3] = {440.0, 554.37, 659.26};
    const double level = 12000 / std::sqrt(2.0) * kMasterGain;
    size_t at = 0;
    for (int n = 0; n < 3; n++) {
        const size_t begin = NextSound(c, at), end = NextSilence(c, begin, kRate / 10);
        ASSERT_NE(end, SIZE_MAX) << n;
        EXPECT_NEAR(double(end - begin) / kRate, 0.4, 0.01) << n;
        const size_t from = begin + (end - begin - 16384) / 2;
        const bool left = n != 2, right = n != 0;
        EXPECT_NEAR(PeakFrequency(left ? c.left : c.right, from), pitches[n], 2.0) << n;
        EXPECT_LT(std::abs(Decibels(Rms(left ? c.left : c.right, from, 16384), level)), 1.0) << n;
        // A side the note is not panned to stays silent.
        EXPECT_EQ(Rms(c.left, begin, end - begin) == 0.0, !left) << n;
        EXPECT_EQ(Rms(c.right, begin, end - begin) == 0.0, !right) << n;
        at = end;
        EXPECT_GE(double(NextSound(c, at) - at) / kRate, 0.15) << "no silence after note " << n;
    }

    // The tune, its pause (0.5 s of silence) and its second part.
    const size_t tune = NextSound(c, at);
    ASSERT_NE(tune, SIZE_MAX);
    ExpectTuneStart(c, tune);
    const size_t pause = NextSilence(c, tune, kRate / 10);
    ASSERT_NE(pause, SIZE_MAX);
    EXPECT_NEAR(double(pause - tune) / kRate, 1.5, 0.2);
    const size_t resumed = NextSound(c, pause);
    ASSERT_NE(resumed, SIZE_MAX);
    EXPECT_NEAR(double(resumed - pause) / kRate, 0.5, 0.2);
    EXPECT_GT(Rms(c.left, resumed, kRate), 500.0);
}

// The showcase on a real X server: once it has shown its last frame it
// saves it; the test holds the player in that save and takes a
// screenshot, whose window holds the picture of the headless run.
TEST_F(ExamplesRun, ShowcaseWindowShowsTheHeadlessPicture) {
    if (!vltest::XvfbAvailable()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb or ImageMagick's import is not installed (apt-get install xvfb "
                        "imagemagick); the showcase's window was not checked";
    }
    const Picture headless = RunShowcaseHeadless();
    ASSERT_EQ(headless.width, kWidth);
    vltest::Xvfb server("800x600x24");
    if (server.display().empty()) GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb did not start; the window was not checked";

    const std::string display = "DISPLAY=" + server.display();
    int w = 0, h = 0;
    std::vector<uint8_t> screen;
    const int status = Run("showcase", {"-snapshot", Path("window.png")},
                           {display, "SDL_VIDEODRIVER=x11", "VANTALOOM_HEADLESS=0", "ASAN_OPTIONS=detect_leaks=0"},
                           [&](pid_t pid) {
                               AtSnapshot(pid, Path("window.png"), [&] {
                                   screen = vltest::Screenshot(server.display(), Path("screen.ppm"), &w, &h);
                               });
                           });
    EXPECT_EQ(status, 0) << output;
    ASSERT_FALSE(screen.empty());
    // The window's inside: where the picture's corner pixels are on the
    // screen; there every pixel is the headless picture's.
    int found = 0;
    for (int y = 0; y + kHeight <= h && found == 0; y++) {
        for (int x = 0; x + kWidth <= w; x++) {
            const uint32_t first = vltest::ScreenshotPixel(screen, w, x, y),
                           last = vltest::ScreenshotPixel(screen, w, x + kWidth - 1, y + kHeight - 1);
            if (first != headless.At(0, 0) || last != headless.At(kWidth - 1, kHeight - 1)) continue;
            int differing = 0;
            for (int py = 0; py < kHeight; py++)
                for (int px = 0; px < kWidth; px++)
                    differing += vltest::ScreenshotPixel(screen, w, x + px, y + py) != headless.At(px, py);
            if (differing == 0) {
                found = 1;
                break;
            }
        }
    }
    EXPECT_EQ(found, 1) << "the screen holds no window with the headless picture";
}

// The button example headless: it saves its picture at once and ends; the
// picture holds the gradient, the title text and the orange button with
// its label. No one clicked, so it made no sound.
TEST_F(ExamplesRun, ButtonSavesItsPictureHeadless) {
    Pack("button");
    ASSERT_EQ(Run("button", {"-snapshot", Path("button.png")}, {"VANTALOOM_HEADLESS=1"}), 0) << output;
    const Picture shot = ReadPicture(Path("button.png"));
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 200);
    EXPECT_EQ(shot.At(0, 0), 0x3060A0u);
    EXPECT_LE(shot.At(0, 199), 0x020202u);  // the gradient's end, near black
    EXPECT_EQ(shot.At(112, 102), 0xE06020u);
    EXPECT_EQ(shot.At(207, 137), 0xE06020u);
    EXPECT_GT(Count(shot, {"title", 40, 36, 280, 52}, [](uint32_t v) { return v == 0xFFFFFF; }), 100);
    EXPECT_GT(Count(shot, {"label", 140, 112, 180, 128}, [](uint32_t v) { return v == 0xFFFFFF; }), 20);
    const Capture c = ReadCapture(Path("button.wav"));
    EXPECT_EQ(NextSound(c, 0), SIZE_MAX);
}

// The button example in a window on an X server: a click on the button
// plays half a second of 660 Hz on both sides at the sample's level; ESC
// ends the applet.
TEST_F(ExamplesRun, ButtonPlaysItsToneWhenClickedInAWindow) {
    if (!vltest::XvfbAvailable() || !vltest::WindowUserAvailable()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb, ImageMagick's import or xdotool is not installed (apt-get install "
                        "xvfb imagemagick xdotool x11-utils); the button was not clicked";
    }
    Pack("button");
    vltest::Xvfb server("800x600x24");
    if (server.display().empty()) GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb did not start; the button was not clicked";
    const std::string xdotool = "DISPLAY=" + vltest::ShellQuote(server.display()) + " timeout -s KILL 20 xdotool ";
    const auto run = [](const std::string& command) {
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buffer[256];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
            pclose(p);
        }
        return out;
    };
    const auto sounded = [&] {
        const Capture c = ReadCapture(Path("button.wav"));
        return NextSound(c, 0) != SIZE_MAX;
    };
    const auto toneEnded = [&] {
        const Capture c = ReadCapture(Path("button.wav"));
        const size_t begin = NextSound(c, 0);
        return begin != SIZE_MAX && NextSilence(c, begin, kRate / 10) != SIZE_MAX;
    };
    std::string window;
    const int status =
        Run("button", {}, {"DISPLAY=" + server.display(), "SDL_VIDEODRIVER=x11", "VANTALOOM_HEADLESS=0",
                           "ASAN_OPTIONS=detect_leaks=0"},
            [&](pid_t) {
                window = run(xdotool + "search --sync --onlyvisible --name '^My first applet$' 2>/dev/null");
                window = window.substr(0, window.find('\n'));
                if (window.empty()) return;
                std::this_thread::sleep_for(std::chrono::seconds(1));  // the window settles
                // A click that came too early is clicked again (each is
                // given far longer than a loaded machine takes to sound).
                for (int attempt = 0; attempt < 3 && !sounded(); attempt++) {
                    run(xdotool + "mousemove --window " + window + " 160 120 click 1 >/dev/null 2>&1");
                    for (int i = 0; i < 150 && !sounded(); i++)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                // The tone plays to its end: silence after it in the capture.
                for (int i = 0; i < 600 && sounded() && !toneEnded(); i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                run(xdotool + "key --window " + window + " Escape >/dev/null 2>&1");
            });
    ASSERT_FALSE(window.empty()) << "no window titled 'My first applet' was shown";
    EXPECT_EQ(status, 0) << output;

    const Capture c = ReadCapture(Path("button.wav"));
    const size_t begin = NextSound(c, 0);
    ASSERT_NE(begin, SIZE_MAX) << "the click played nothing";
    const size_t end = NextSilence(c, begin, kRate / 10);
    ASSERT_NE(end, SIZE_MAX);
    EXPECT_NEAR(double(end - begin) / kRate, 0.5, 0.01);
    const size_t from = begin + (end - begin - 16384) / 2;
    const double level = 8000 / std::sqrt(2.0) * kMasterGain;
    for (const std::vector<double>* side : {&c.left, &c.right}) {
        EXPECT_NEAR(PeakFrequency(*side, from), 660.0, 2.0);
        EXPECT_LT(std::abs(Decibels(Rms(*side, from, 16384), level)), 1.0);
    }
}

}  // namespace
