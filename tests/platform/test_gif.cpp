// The GIF reader and writer. Reader fixtures are written block by block
// here (with codes that never widen, or any codes at all), made by
// ImageMagick and reworked by gifsicle; ImageMagick's -coalesce frames are
// the reference. What the writer makes is read back by ImageMagick,
// gifsicle, giftext and the reader.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/gif.h"
#include "platform/picture.h"
#include "platform_fixture.h"
#include "support/runcapture.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Frame = std::vector<uint32_t>;
using CodeList = std::vector<std::pair<uint32_t, int>>;  // code, width
using vltest::RunCapture;

// The tools are called by absolute path, so the search path has no say. GIFTest::SetUp skips the
// test when one of them cannot be executed.
const std::string kConvert = "/usr/bin/convert";
const std::string kGifsicle = "/usr/bin/gifsicle";
const std::string kGiftext = "/usr/bin/giftext";

// Colours are 0xRRGGBB with the top byte zero. Frames from LoadGIFFrame are compared with them as
// whole 32-bit values, so a loaded pixel has to have a zero top byte too.
constexpr uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF, K = 0x000000, Y = 0xFFFF00,
                   C = 0x00FFFF, M = 0xFF00FF;

// Pixels written as letters (spaces between rows for the eye).
Frame Pixels(const std::string& letters) {
    // The lookup below uses at(), so a letter outside this table throws instead of adding a black
    // entry unnoticed. A space is the one character passed over.
    static const std::map<char, uint32_t> colours = {{'R', R}, {'G', G}, {'B', B}, {'W', W},
                                                     {'K', K}, {'Y', Y}, {'C', C}, {'M', M}};
    Frame f;
    for (char c : letters) {
        if (c != ' ') f.push_back(colours.at(c));
    }
    return f;
}

// Low byte first, as GIF stores its 16-bit fields. Bits above the sixteenth are dropped, so 65535
// is the largest value that survives.
void PutLE16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The smallest exponent, at least 1, whose power of two holds the colours: 1 and 2 colours give 1,
// 3 and 4 give 2, 5 to 8 give 3. GIF stores this number less one in three bits, so a table has two
// entries or more.
int TableBits(size_t colours) {
    int bits = 1;
    while ((size_t(1) << bits) < colours) bits++;
    return bits;
}

// Codes packed least significant bit first into sub-blocks, then the
// terminating empty block.
Bytes PackCodes(const CodeList& codes) {
    // Three 3-bit codes show the packing: 4, 0, 5 become 4 + 0 * 8 + 5 * 64 = 0x144, nine bits,
    // hence the bytes 0x44 and 0x01. That is the stream of a 1 x 1 image of index 0 with a
    // four-colour table, the two bytes of data which the screen size cases of the Reader test
    // count on.
    Bytes data;
    uint64_t bits = 0;
    int count = 0;
    for (const auto& [code, width] : codes) {
        // Fewer than 8 bits are pending here, because the loop below drains whole bytes after each
        // code. With codes of at most 12 bits the 64-bit store has ample room.
        bits |= uint64_t(code) << count;
        for (count += width; count >= 8; count -= 8, bits >>= 8) data.push_back(uint8_t(bits));
    }
    // Bits left over go out in a last byte whose upper bits are zero.
    if (count > 0) data.push_back(uint8_t(bits));
    Bytes blocks;
    // A sub-block's length is one byte, and a length of zero ends the chain, so the data is cut at
    // 255: 256 bytes become blocks of 255 and 1. With no codes at all only the terminator is
    // written.
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        blocks.push_back(uint8_t(n));
        blocks.insert(blocks.end(), data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + n));
    }
    blocks.push_back(0);
    return blocks;
}

// One code per index, with a clear code before the table would need wider
// codes.
CodeList PlainCodes(const Bytes& indexes, int minSize) {
    // A decoder starts its table at clear + 2 and adds an entry for each code after the first.
    // With minSize 2 the clear code is 4 and the width 3: two indexes bring the next free entry to
    // 7, and a third would bring it to 8 and widen the codes to 4 bits. So a clear code follows
    // clear - 2 indexes. minSize must be at least 2, as 1 would make that divisor zero.
    const uint32_t clear = 1u << minSize;
    const int width = minSize + 1;
    CodeList codes;
    for (size_t i = 0; i < indexes.size(); i++) {
        // Index 0 meets this condition too, which is how the stream comes to open with a clear
        // code.
        if (i % (clear - 2) == 0) codes.push_back({clear, width});
        codes.push_back({indexes[i], width});
    }
    // The end code is the one after the clear code.
    codes.push_back({clear + 1, width});
    return codes;
}

// One code per index and no clear code: the table fills up and the codes
// go on at 12 bits (a deferred clear).
CodeList FullTableCodes(const Bytes& indexes) {
    // The numbers are those of a minimum code size of 2: clear code 4, end code 5, first free
    // entry 6, first width 3. The indexes must therefore be below 4 and the matching minSize is 2.
    CodeList codes = {{4, 3}};
    int width = 3;
    uint32_t nextFree = 6;
    for (size_t i = 0; i < indexes.size(); i++) {
        codes.push_back({indexes[i], width});
        // This follows the decoder's table. The first index adds no entry, each later one adds
        // one, and the width grows when the next free entry no longer fits: the third index brings
        // nextFree to 8, so the fourth is written with 4 bits. At 4096 entries both numbers stand
        // still, and the rest goes out at 12 bits.
        if (i > 0 && nextFree < 4096 && ++nextFree >= (1u << width) && width < 12) width++;
    }
    codes.push_back({5, width});
    return codes;
}

// A GIF written block by block.
class GifFile {
public:
    // Writes the signature, the logical screen descriptor and the global table in file order. The
    // other methods append to the same bytes, so the order of the calls is the order of the
    // blocks, and nothing checks that it makes a valid file.
    GifFile(int width, int height, const std::vector<uint32_t>& global = {}, int background = 0) {
        bytes = {'G', 'I', 'F', '8', '9', 'a'};
        PutLE16(bytes, uint32_t(width));
        PutLE16(bytes, uint32_t(height));
        // Without a global table the size is taken as 2 bits, which an image without a local table
        // then uses for its code size.
        globalBits_ = global.empty() ? 2 : TableBits(global.size());
        // The top bit says that a table follows, the low three bits give its size: four colours
        // make 0x81.
        bytes.push_back(uint8_t(global.empty() ? 0 : 0x80 | (globalBits_ - 1)));
        bytes.push_back(uint8_t(background));
        bytes.push_back(0);
        Table(global);
    }
    // Appends a graphic control extension. The disposal sits above the transparency flag, so
    // Control(2, 2) writes 2 * 4 + 1 = 9 as its flags. The delay is in hundredths of a second,
    // GIF's own unit, unlike the milliseconds the reader returns.
    GifFile& Control(int disposal, int transparent = -1, int delay = 0) {
        // With no transparent index the flag is clear and the index byte is written as 0 instead
        // of a cut-down -1.
        bytes.insert(bytes.end(), {0x21, 0xF9, 4, uint8_t(disposal << 2 | (transparent >= 0 ? 1 : 0)),
                                   uint8_t(delay), uint8_t(delay >> 8), uint8_t(std::max(transparent, 0)), 0});
        return *this;
    }
    // The indexes in row order (more of them than the image holds go into
    // the stream all the same).
    GifFile& Image(int left, int top, int width, int height, const Bytes& indexes,
                   const std::vector<uint32_t>& local = {}, bool interlaced = false) {
        // When interlaced is false the indexes go out as given, whatever their number. The
        // interlaced branch copies whole rows and so needs at least width * height of them.
        Bytes ordered = indexes;
        if (interlaced) {
            ordered.clear();
            // The four passes of GIF interlacing as first row and step. A height of 9 gives the
            // row order 0, 8, 4, 2, 6, 1, 3, 5, 7.
            for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int y = start; y < height; y += step) {
                    ordered.insert(ordered.end(), indexes.begin() + y * width, indexes.begin() + (y + 1) * width);
                }
            }
        }
        // The code size follows the table in force, local before global. It is raised to 2 below
        // because GIF allows no smaller one, even for a table of two entries.
        const int bits = local.empty() ? globalBits_ : TableBits(local.size());
        const int packed = (local.empty() ? 0 : 0x80 | (bits - 1)) | (interlaced ? 0x40 : 0);
        Descriptor(left, top, width, height, packed);
        Table(local);
        return Codes(std::max(bits, 2), PlainCodes(ordered, std::max(bits, 2)));
    }
    // Writes the descriptor alone. If packed announces a local table, the caller has to append it
    // before the codes; Image does so through Table.
    GifFile& Descriptor(int left, int top, int width, int height, int packed) {
        bytes.push_back(0x2C);
        for (int v : {left, top, width, height}) PutLE16(bytes, uint32_t(v));
        bytes.push_back(uint8_t(packed));
        return *this;
    }
    // The code size and the codes are written unchecked, which lets a case build a stream that a
    // reader has to refuse, such as a minimum size of 9.
    GifFile& Codes(int minSize, const CodeList& codes) {
        bytes.push_back(uint8_t(minSize));
        const Bytes data = PackCodes(codes);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    // Adds the trailer to the object's own bytes, so it is called once and last. A case that wants
    // a file with no trailer takes the bytes member directly.
    Bytes Done() {
        bytes.push_back(0x3B);
        return bytes;
    }
    Bytes bytes;

private:
    void Table(const std::vector<uint32_t>& colours) {
        // An empty list stands for no table. Without this return TableBits would answer 1 and two
        // black entries would be written.
        if (colours.empty()) return;
        // The table is filled up with black to a power of two, as the size field can express
        // nothing else: three colours are written as four entries, 12 bytes.
        for (size_t i = 0; i < (size_t(1) << TableBits(colours.size())); i++) {
            const uint32_t c = i < colours.size() ? colours[i] : 0;
            bytes.insert(bytes.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    }
    int globalBits_;
};

Bytes Fill(size_t n, uint8_t index) { return Bytes(n, index); }

// A file that cannot be opened yields an empty vector, not an error.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // a reader or a tool opens it next.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The result of one open. The anim belongs to the caller, who hands it to CloseGIFAnim. The error
// starts at -1 because some refusals are expected to report 0, and a value that was not written
// must not pass for that.
struct Opened {
    vlGIFAnim* anim = nullptr;
    int32_t width = 0, height = 0, count = 0;
    int error = -1;
};

Opened Open(const std::string& path) {
    Opened o;
    o.anim = OpenGIFAnim(path.c_str(), &o.width, &o.height, &o.count, 0, &o.error);
    return o;
}

// The frames loaded in the given order, each stored at its index.
std::vector<Frame> Load(const Opened& o, const std::vector<int>& order) {
    std::vector<Frame> frames(size_t(o.count));
    for (int n : order) {
        uint32_t* f = LoadGIFFrame(o.anim, n);
        EXPECT_NE(f, nullptr) << "frame " << n;
        if (f == nullptr) continue;
        frames[size_t(n)].assign(f, f + size_t(o.width) * size_t(o.height));
        FreeMemory(f);
    }
    return frames;
}

std::vector<int> Sequence(int count) {
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) order[size_t(i)] = i;
    return order;
}

// ImageMagick's frames of the file as RGBA bytes, composed (-coalesce) or
// the file's images as stored.
std::string Magick(const std::string& path, bool coalesce) {
    std::string rgba;
    std::vector<std::string> args = {kConvert, path};
    // convert applies an operator to the images read so far, so -coalesce has to come after the
    // path.
    if (coalesce) args.push_back("-coalesce");
    // Raw pixels on standard output, four bytes for each, frame after frame with nothing between
    // them. The callers check the total length before they index into it.
    args.insert(args.end(), {"-depth", "8", "rgba:-"});
    // The function returns a value, which rules out ASSERT here. After a failure the callers'
    // length checks stop the comparison.
    EXPECT_TRUE(RunCapture(args, &rgba)) << path;
    return rgba;
}

// Every frame equals ImageMagick's composed frame, every pixel of which is
// opaque.
void ExpectCoalesced(const std::string& path, const std::vector<Frame>& frames, int32_t width, int32_t height) {
    const std::string rgba = Magick(path, true);
    const size_t size = size_t(width) * size_t(height);
    ASSERT_EQ(rgba.size(), frames.size() * size * 4) << path;
    for (size_t f = 0; f < frames.size(); f++) {
        int wrong = 0;
        for (size_t i = 0; i < size; i++) {
            const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (f * size + i) * 4;
            const uint32_t magick = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            // Differing pixels are counted and reported once for the frame, so a frame that is
            // wrong throughout does not flood the output.
            if (p[3] != 255 || frames[f][i] != magick) wrong++;
        }
        EXPECT_EQ(wrong, 0) << path << " frame " << f;
    }
}

class GIFTest : public PlatformTest {
protected:
    void SetUp() override {
        // The base fixture is set up before the tools are looked for. A skip raised in SetUp keeps
        // the test body from running.
        PlatformTest::SetUp();
        for (const std::string& tool : {kConvert, kGifsicle, kGiftext}) {
            if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/deps.sh installs it)";
        }
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void Run(const std::vector<std::string>& args) {
        std::string ignored;
        // A failed ASSERT leaves only this helper. The test is marked as failed, but its caller
        // goes on.
        ASSERT_TRUE(RunCapture(args, &ignored)) << args[0];
    }
    // An anim of frames of several sizes and places, local colour tables,
    // disposals 1 and 3, delay 7; made once.
    const std::string& MagickAnim() {
        if (magickAnim_.empty()) {
            // The fixture is new for each test, so the file is made at most once per test. The
            // result has four images. The parentheses confine each -repage offset to its own
            // image, and the delay of 7 hundredths is the 70 ms the Reader test expects.
            magickAnim_ = Path("magick.gif");
            Run({kConvert, "-delay", "7", "-dispose", "none", "-size", "16x12", "xc:#204080", "(", "-size", "6x4",
                 "gradient:#ff0000-#ffff00", "-repage", "+3+2", ")", "-dispose", "previous", "(", "-size", "5x5",
                 "gradient:#00ff00-#0000ff", "-repage", "+9+6", ")", "-dispose", "none", "(", "-size", "4x4",
                 "xc:#ffffff", "-repage", "+1+7", ")", "-loop", "0", magickAnim_});
        }
        return magickAnim_;
    }
    std::string magickAnim_;
    // The reference below is bound to this object's path, so the directory must be declared first.
    vltest::TempDir temp{"vlgiftest"};
    const std::string& dir = temp.path();
};

// A way to make one file and what the reader has to make of it. The map goes from a frame number
// to its pixels in letters and may leave frames out; an empty map or list checks nothing. The
// probe's -1 means that no frame is loaded ahead of the others.
struct ReaderCase {
    std::string name;
    std::function<void(const std::string& path)> make;
    int frames;  // 0: refused
    int error;   // OpenGIFAnim's error when refused
    std::map<int, std::string> expect = {};
    std::vector<int32_t> delays = {};  // ms, when given
    bool coalesce = false;             // equals ImageMagick's -coalesce frames
    std::pair<int, int64_t> probe{-1, 0};  // frame n loaded first: images decoded for it
};

TEST_F(GIFTest, Reader) {
    const std::vector<uint32_t> rgbw = {R, G, B, W};
    Bytes pattern;  // 5120 pixels, more than a full table's codes
    std::string patternLetters;
    // The indexes run 0, 2, 0, 3, 1, 3 and so on, with the letters built alongside as the expected
    // picture. A full table is reached after 4091 of them, which leaves 1029 codes to be read at
    // 12 bits.
    for (int i = 0; i < 64 * 80; i++) {
        pattern.push_back(uint8_t(i * 7 / 3 % 4));
        patternLetters += "RGBW"[pattern.back()];
    }
    // The returned closure keeps its own copy of the bytes, since the temporary they come from is
    // gone by the time the loop below runs it.
    auto bytes = [this](Bytes b) { return [b](const std::string& path) { WriteFile(path, b); }; };
    // One case traced: with disposal 2 and transparent index 2, the second image puts green in its
    // left column and leaves red in the right one, giving GRRR. Its 2 x 2 rectangle is then filled
    // with colour 2, blue, before the third image sets the last pixel of the top row to white,
    // giving BBRW over BBRR.
    const std::vector<ReaderCase> cases = {
        {"one image", bytes(GifFile(3, 2, rgbw).Image(0, 0, 3, 2, {0, 1, 2, 3, 0, 1}).Done()), 1, 0,
         {{0, "RGB WRG"}}, {0}, false},
        {"frame 5 from key frame 3",
         bytes(GifFile(4, 4, rgbw)
                   .Image(0, 0, 4, 4, Fill(16, 0))
                   .Control(1).Image(1, 1, 2, 2, Fill(4, 1))
                   .Control(1).Image(0, 0, 1, 1, {2})
                   // A key frame: its transparent index is not among its pixels.
                   .Control(1, 2).Image(0, 0, 4, 4, Fill(16, 3))
                   // No key frame: transparent but for its green square.
                   .Control(1, 2).Image(0, 0, 4, 4, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 1, 1})
                   .Control(1).Image(0, 3, 1, 1, {0})
                   .Done()),
         6, 0, {{2, "BRRR RGGR RGGR RRRR"}, {5, "WWWW WWWW WWGG RWGG"}}, {}, false, {5, 3}},
        {"disposal 2 clears to the transparent index's colour",
         bytes(GifFile(4, 2, rgbw)
                   .Image(0, 0, 4, 2, Fill(8, 0))
                   .Control(2, 2).Image(0, 0, 2, 2, {1, 2, 1, 2})
                   .Control(1).Image(3, 0, 1, 1, {3})
                   .Done()),
         3, 0, {{1, "GRRR GRRR"}, {2, "BBRW BBRR"}}, {}, false},
        // The background index is the global table's (GIF89a), whatever
        // table the disposed image had; the local one only without a
        // global table.
        {"disposal 2 without a transparent index restores the global table's background",
         bytes(GifFile(4, 1, rgbw, 3)
                   .Image(0, 0, 4, 1, Fill(4, 0))
                   .Control(2).Image(0, 0, 2, 1, {1, 1}, {K, Y, C, M})
                   .Control(1).Image(3, 0, 1, 1, {2})
                   .Done()),
         3, 0, {{1, "YYRR"}, {2, "WWRB"}}, {}, false},
        {"disposal 2 in a file without a global table restores the local table's background",
         bytes(GifFile(4, 1, {}, 3)
                   .Image(0, 0, 4, 1, Fill(4, 0), rgbw)
                   .Control(2).Image(0, 0, 2, 1, {1, 1}, {K, Y, C, M})
                   .Control(1).Image(3, 0, 1, 1, {2}, rgbw)
                   .Done()),
         3, 0, {{1, "YYRR"}, {2, "MMRB"}}, {}, false},
        {"a first image with disposal 2 and a transparent index fills the canvas with its colour",
         bytes(GifFile(3, 1, rgbw, 3).Control(2, 2).Image(0, 0, 2, 1, {0, 2}).Done()), 1, 0, {{0, "RBB"}}, {},
         false},
        {"disposal 3 restores the rectangle",
         bytes(GifFile(4, 2, rgbw)
                   .Image(0, 0, 4, 2, Fill(8, 0))
                   .Control(3).Image(1, 0, 2, 2, Fill(4, 1))
                   .Control(1).Image(0, 0, 1, 1, {3})
                   .Done()),
         3, 0, {{1, "RGGR RGGR"}, {2, "WRRR RRRR"}}, {}, false},
        {"interlaced and local colour tables",
         bytes(GifFile(2, 9, {W})
                   .Image(0, 0, 2, 9, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 0, 0}, {K, R, G, B, Y, C, M, W},
                          true)
                   .Image(0, 0, 2, 1, {0, 1}, {Y, C})
                   .Image(1, 8, 1, 1, {0})
                   .Done()),
         3, 0, {{0, "KK RR GG BB YY CC MM WW KK"}, {2, "YC RR GG BB YY CC MM WW KW"}}, {}, false},
        {"ImageMagick's anim", [this](const std::string& path) { WriteFile(path, ReadFile(MagickAnim())); }, 4, 0,
         {}, {70, 70, 70, 70}, true},
        {"optimised by gifsicle",
         [this](const std::string& path) {
             // gifsicle may store the images differently, but composed they must still be the same
             // frames, which is why this case compares with -coalesce and lists no pixels.
             Run({kGifsicle, "-O2", MagickAnim(), "-o", path});
         },
         4, 0, {}, {}, true},
        {"interlaced by gifsicle",
         [this](const std::string& path) {
             Run({kGifsicle, "--interlace", MagickAnim(), "-o", path});
         },
         4, 0, {}, {}, true},
        {"a graphic control extension applies to one image",
         bytes(GifFile(2, 1, rgbw).Control(1, 1).Image(0, 0, 2, 1, {0, 1}).Image(0, 0, 2, 1, {1, 1}).Done()), 2, 0,
         {{0, "RR"}, {1, "GG"}}},
        // Two graphic control extensions before an image: the later one
        // holds (a transparent index 1 would show the background's red).
        {"the last graphic control extension before an image holds",
         bytes(GifFile(2, 1, rgbw)
                   .Control(1, 1).Control(1).Image(0, 0, 2, 1, {0, 1})
                   .Control(1).Control(1, 1).Image(0, 0, 2, 1, {1, 1})
                   .Done()),
         2, 0, {{0, "RG"}, {1, "RG"}}},
        {"codes going on past a full table",
         bytes(GifFile(64, 80, rgbw).Descriptor(0, 0, 64, 80, 0).Codes(2, FullTableCodes(pattern)).Done()), 1, 0,
         {{0, patternLetters}}, {}, true},
        {"an image past the logical screen is clipped",
         bytes(GifFile(3, 3, rgbw).Image(0, 0, 3, 3, Fill(9, 0)).Image(2, 1, 3, 3, Fill(9, 1)).Done()), 2, 0,
         {{1, "RRR RRG RRG"}}, {}, false},
        {"pixels beyond the image are dropped",
         bytes(GifFile(3, 2, rgbw).Image(0, 0, 3, 2, Fill(6, 0)).Image(0, 0, 2, 1, Fill(5, 1)).Done()), 2, 0,
         {{1, "GGR RRR"}}, {}, false},
        {"a code above the next free code",
         bytes(GifFile(2, 2, rgbw).Descriptor(0, 0, 2, 2, 0).Codes(2, {{4, 3}, {0, 3}, {7, 3}, {5, 3}}).Done()), 0,
         0},
        {"minimum code size 9", bytes(GifFile(2, 2, rgbw).Descriptor(0, 0, 2, 2, 0).Codes(9, {}).Done()), 0, 0},
        {"an extension cut by the end",
         bytes([&] {
             // The bytes are taken without the trailer. The comment extension appended next
             // announces five bytes and brings two.
             Bytes b = GifFile(2, 2, rgbw).Image(0, 0, 2, 2, Fill(4, 0)).bytes;
             b.insert(b.end(), {0x21, 0xFE, 5, 'a', 'b'});
             return b;
         }()),
         0, 0},
        {"a canvas above the limit", bytes(GifFile(65535, 65535, rgbw).Image(0, 0, 1, 1, {0}).Done()), 0, ERR_MEM},
        // The images' 2 bytes of LZW data fill at most 2 x 2730 pixels.
        {"a screen its images' data cannot fill",
         bytes(GifFile(16383, 16383, rgbw).Image(0, 0, 1, 1, {0}).Done()), 0, ERR_LOADPICTURE2},
        {"a screen one pixel larger than its data can fill", bytes(GifFile(5461, 1, rgbw).Image(0, 0, 1, 1, {0}).Done()),
         0, ERR_LOADPICTURE2},
        {"a screen its data can just fill", bytes(GifFile(5460, 1, rgbw).Image(0, 0, 1, 1, {0}).Done()), 1, 0},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's position in the vector gives it a file name of its own.
        const std::string path = Path("reader" + std::to_string(&c - cases.data()) + ".gif");
        c.make(path);
        Opened o = Open(path);
        // A refused file gives no anim. Damaged data is expected with error 0, an oversized or
        // unfillable screen with a code of its own. Closing the null result is part of what is
        // tested.
        if (c.frames == 0) {
            EXPECT_EQ(o.anim, nullptr);
            EXPECT_EQ(o.error, c.error);
            CloseGIFAnim(o.anim);
            continue;
        }
        ASSERT_NE(o.anim, nullptr);
        EXPECT_EQ(o.count, c.frames);
        // The probe has to come before the other loads, as it reads the count of decoded images on
        // a fresh anim. For frame 5 the count must be 3: key frame 3, then images 4 and 5, with
        // images 0 to 2 left alone.
        if (c.probe.first >= 0) {
            uint32_t* f = LoadGIFFrame(o.anim, c.probe.first);
            EXPECT_NE(f, nullptr);
            FreeMemory(f);
            EXPECT_EQ(o.anim->imagesDecoded, c.probe.second);
        }
        // These frames, loaded first to last, are also the reference for the shuffled order
        // further down.
        const std::vector<Frame> frames = Load(o, Sequence(o.count));
        for (const auto& [n, letters] : c.expect) EXPECT_EQ(frames[size_t(n)], Pixels(letters)) << "frame " << n;
        for (size_t n = 0; n < c.delays.size(); n++) EXPECT_EQ(GetGIFFrameDelay(o.anim, int32_t(n)), c.delays[n]);
        if (c.coalesce) ExpectCoalesced(path, frames, o.width, o.height);
        // The width and height used after this are copies held in o, so they outlive the anim.
        CloseGIFAnim(o.anim);

        // Asked for in any order, every frame is the sequential one.
        std::vector<int> order = Sequence(c.frames);
        // Backwards first, then jumps and a repeat: six frames are asked for as 5, 4, 3, 2, 1, 0,
        // 3, 0, 5, 3. Any canvas state left over from an earlier request would show as a
        // difference.
        std::reverse(order.begin(), order.end());
        order.insert(order.end(), {c.frames / 2, 0, c.frames - 1, c.frames / 2});
        // A second anim is opened so that nothing kept from the sequential pass can help.
        Opened again = Open(path);
        std::vector<Frame> shuffled(size_t(c.frames));
        for (int n : order) {
            uint32_t* f = LoadGIFFrame(again.anim, n);
            ASSERT_NE(f, nullptr) << n;
            EXPECT_EQ(Frame(f, f + size_t(o.width) * size_t(o.height)), frames[size_t(n)]) << "frame " << n;
            FreeMemory(f);
        }
        CloseGIFAnim(again.anim);
    }
}

// ---------------------------------------------------------------------------
// Writer

struct WriterFrame {
    // One call of WriteGIFFrame. The indexes cover the whole canvas, the delay is in milliseconds,
    // and a transparent index of -1 means none.
    Bytes indexes;
    std::vector<uint32_t> palette;
    int32_t transparent = -1;
    int32_t delay = 0;
    bool optimise = false;
};

// The blocks after the header and the global colour table.
struct GifBlock {
    int kind;      // 0xF9 graphic control, 0xFF application, 0x2C image
    Bytes fields;  // the extension's data, the image descriptor's nine bytes
    Bytes table;   // an image's local colour table
    int minSize = 0;
};

// A small parser independent of the reader under test, so that the written fields can be checked
// as they stand in the file.
std::vector<GifBlock> Blocks(const Bytes& file) {
    std::vector<GifBlock> blocks;
    // Six bytes of signature and seven of screen descriptor make 13. Byte 10 holds the table flag
    // and size: a size field of 1 means 3 << 2 = 12 bytes of colours, so the blocks begin at 25.
    size_t p = 13 + ((file[10] & 0x80) != 0 ? size_t(3) << ((file[10] & 7) + 1) : 0);
    // Starts with p on a length byte and leaves it just past the terminating zero. The contents
    // are joined without their length bytes, or skipped when there is nowhere to put them.
    auto subBlocks = [&](Bytes* into) {
        while (p < file.size() && file[p] != 0) {
            const size_t n = file[p];
            if (into != nullptr) into->insert(into->end(), file.begin() + std::ptrdiff_t(p + 1),
                                              file.begin() + std::ptrdiff_t(p + 1 + n));
            p += n + 1;
        }
        p++;
    };
    while (p < file.size() && file[p] != 0x3B) {
        GifBlock b;
        if (file[p] == 0x21) {
            b.kind = file[p + 1];
            p += 2;
            // For a graphic control extension the joined data is four bytes: flags, delay low,
            // delay high, transparent index. The Writer test reads them by these positions.
            subBlocks(&b.fields);
        } else {
            b.kind = 0x2C;
            // Left, top, width and height take two bytes each, so the flags are byte 8. A local
            // table, when flagged, lies between the descriptor and the code size.
            b.fields.assign(file.begin() + std::ptrdiff_t(p + 1), file.begin() + std::ptrdiff_t(p + 10));
            p += 10;
            if ((b.fields[8] & 0x80) != 0) {
                const size_t n = size_t(3) << ((b.fields[8] & 7) + 1);
                b.table.assign(file.begin() + std::ptrdiff_t(p), file.begin() + std::ptrdiff_t(p + n));
                p += n;
            }
            b.minSize = file[p++];
            subBlocks(nullptr);
        }
        blocks.push_back(b);
    }
    return blocks;
}

// The frames to write and the fields to check on one chosen image. A field left at -1 or empty is
// not compared. The flags in packed are the control extension's: 0x05 is disposal 1 with a
// transparent index, 0x09 disposal 2 with one.
struct WriterCase {
    std::string name;
    int32_t width, height;
    std::vector<WriterFrame> frames;
    int image = -1;  // the image the fields below describe (-1 none)
    std::vector<int> rect = {};  // left, top, width, height
    int packed = -1, transparent = -1, delay = -1;
    std::vector<uint32_t> table = {};
    int minSize = -1;
    bool clear = false;  // every pixel of the image is transparent
    std::string target = "";  // another file to write to
    int error = 0;
};

// The colours a viewer shows for the frames (a keyed frame's transparent
// pixels show nothing known and are left out of the comparison: K).
Frame Shown(const WriterFrame& f) {
    Frame out;
    // An index is widened before the comparison, so a transparent value of -1 matches none of
    // them.
    for (uint8_t i : f.indexes) out.push_back(int32_t(i) == f.transparent ? K : f.palette[i]);
    return out;
}

// Pixels of random indexes below count.
Bytes Noise(size_t n, int count, uint32_t seed) {
    // A fixed seed and a plain remainder give the same picture on every run and library, as the
    // standard fixes this generator's numbers but not those of its distributions.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& i : b) i = uint8_t(rng() % uint32_t(count));
    return b;
}

// The palette of count random colours.
std::vector<uint32_t> RandomPalette(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> p(static_cast<size_t>(count));
    // The mask keeps 24 bits, so the top byte stays zero as in the named colours.
    for (uint32_t& c : p) c = rng() & 0xFFFFFF;
    return p;
}

// A square of index 1 moving over index 0.
Bytes Square(int32_t width, int32_t height, int x0, int y0, int size) {
    // The square must lie wholly on the canvas, as nothing is clipped. The last one used, at 12, 4
    // with size 4, just touches the corner of 16 x 8.
    Bytes b(size_t(width) * size_t(height), 0);
    for (int y = y0; y < y0 + size; y++) {
        for (int x = x0; x < x0 + size; x++) b[size_t(y) * size_t(width) + size_t(x)] = 1;
    }
    return b;
}

TEST_F(GIFTest, Writer) {
    // The pattern uses indexes 0 to 2, which leaves 3 free. The writer is expected to pick that
    // one as its transparent index when the caller names none.
    const std::vector<uint32_t> rgbFree = {R, G, B, K};
    const Bytes pattern = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
    // In the case of changing palettes the frames show RRRR, RRRG and GRRG. Between the last two
    // only pixel 0 differs, hence the 1 x 1 rectangle; going by indexes would mislead, as index 0
    // is red in the first palette and green in the later ones. In the case of 95 ms the delay is
    // cut to 9 hundredths, not rounded up.
    std::vector<WriterCase> cases = {
        {"two identical optimised frames", 4, 3, {{pattern, rgbFree, -1, 0, true}, {pattern, rgbFree, -1, 0, true}}, 1,
         {0, 0, 2, 1}, 0x05, 3, -1, {}, -1, true},
        {"a 1 x 1 image unchanged", 1, 1, {{{1}, rgbFree, -1, 0, true}, {{1}, rgbFree, -1, 0, true}}, 1,
         {0, 0, 1, 1}, -1, -1, -1, {}, -1, true},
        {"a transparent index", 4, 3, {{pattern, rgbFree, 1}}, 0, {0, 0, 4, 3}, 0x09, 1},
        {"no transparent index", 4, 3, {{pattern, rgbFree}}, 0, {0, 0, 4, 3}, 0x05, 3},
        {"three colours", 4, 3, {{Bytes{0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1}, {R, G, B}}}, 0, {}, -1, 2, -1,
         {R, G, B, W}, 2},
        {"95 ms", 4, 3, {{pattern, rgbFree, -1, 95}}, 0, {}, -1, -1, 9},
        // Pixel 0 changes from red to green in the third frame while the
        // second frame's palette gives green the index red had before.
        {"palettes changing between frames", 4, 1,
         {{{0, 0, 0, 0}, {R, G, B, K}, -1, 0, true},
          {{1, 1, 1, 0}, {G, R, B, K}, -1, 0, true},
          {{0, 1, 1, 0}, {G, R, B, K}, -1, 0, true}},
         2, {0, 0, 1, 1}},
        {"a square moving, optimised", 16, 8,
         {{Square(16, 8, 0, 0, 3), {Y, M, K}, -1, 10, true},
          {Square(16, 8, 2, 1, 3), {Y, M, K}, -1, 20, true},
          {Square(16, 8, 2, 1, 3), {Y, C, K}, -1, 30, true},
          {Square(16, 8, 9, 4, 4), {Y, C, K}, 2, 40, true},
          {Square(16, 8, 12, 4, 4), {Y, C, K}, -1, 50, true}},
         // After the keyed frame, which disposes to the background, the next
         // frame is written whole.
         4, {0, 0, 16, 8}},
        {"256 colours of noise", 200, 150,
         {{Noise(30000, 255, 1), RandomPalette(256, 2)}, {Noise(30000, 255, 3), RandomPalette(256, 4), -1, 0, true}}},
    };
    cases.push_back({"a full disk", 256, 256, {{Noise(65536, 200, 5), RandomPalette(201, 6)}}});
    // On Linux this device can be opened, but writes to it fail for lack of space. So BeginGIFFile
    // still has to succeed, and the error must come from a later call.
    cases.back().target = "/dev/full";
    cases.back().error = ERR_WRITE;

    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.target.empty() ? Path("writer" + std::to_string(&c - cases.data()) + ".gif")
                                                   : c.target;
        vlGIFWriter* writer = nullptr;
        ASSERT_EQ(BeginGIFFile(path.c_str(), c.width, c.height, &writer), 0);
        int error = 0;
        for (const WriterFrame& f : c.frames) {
            std::vector<uint32_t> palette = f.palette;
            // The writer gets 256 entries but is told the real count. An entry past that count
            // appearing in the file would show as 0x123456, where the case of three colours
            // expects white.
            palette.resize(256, 0x123456);
            const Bytes given = f.indexes;
            const int e = WriteGIFFrame(writer, f.indexes.data(), c.width, c.height, f.delay, palette.data(),
                                        int32_t(f.palette.size()), f.transparent, f.optimise);
            // The first error is the one kept. The loop goes on after it, so the writer is also
            // called again in its failed state.
            if (error == 0) error = e;
            EXPECT_EQ(f.indexes, given);  // the caller's indexes stay as they were
        }
        // Finishing is done after a failure as well, since it ends the writer's life, and its
        // result counts when the frames reported nothing.
        const int finished = FinishGIFFile(writer);
        if (error == 0) error = finished;
        EXPECT_EQ(error, c.error);
        // A case that expects an error has no readable file to check.
        if (c.error != 0) continue;

        const Bytes file = ReadFile(path);
        const std::vector<GifBlock> blocks = Blocks(file);
        std::vector<const GifBlock*> images, controls;
        for (const GifBlock& b : blocks) {
            if (b.kind == 0x2C) images.push_back(&b);
            if (b.kind == 0xF9) controls.push_back(&b);
        }
        // Equal numbers of images and control extensions let the same index be used for both lists
        // below.
        ASSERT_EQ(images.size(), c.frames.size());
        ASSERT_EQ(controls.size(), c.frames.size());
        if (c.image >= 0) {
            const GifBlock& image = *images[size_t(c.image)];
            const GifBlock& control = *controls[size_t(c.image)];
            const Bytes& d = image.fields;
            if (!c.rect.empty()) {
                EXPECT_EQ((std::vector<int>{d[0] | d[1] << 8, d[2] | d[3] << 8, d[4] | d[5] << 8, d[6] | d[7] << 8}),
                          c.rect);
            }
            if (c.packed >= 0) { EXPECT_EQ(control.fields[0], c.packed); }
            if (c.transparent >= 0) { EXPECT_EQ(control.fields[3], c.transparent); }
            if (c.delay >= 0) { EXPECT_EQ(control.fields[1] | control.fields[2] << 8, c.delay); }
            if (!c.table.empty()) {
                // The file holds red, green and blue bytes in that order, so the expected colours
                // are spread out the same way.
                Bytes rgb;
                for (uint32_t colour : c.table) rgb.insert(rgb.end(), {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)});
                EXPECT_EQ(image.table, rgb);
            }
            if (c.minSize >= 0) { EXPECT_EQ(image.minSize, c.minSize); }
            if (c.clear) {
                // The suffix picks one image out of the file, and without -coalesce it keeps its
                // own size and transparency. For a rectangle of 2 x 1 that is 8 bytes, of which
                // bytes 3 and 7 are the alpha values.
                const std::string rgba = Magick(path + "[" + std::to_string(c.image) + "]", false);
                const size_t n = size_t(d[4] | d[5] << 8) * size_t(d[6] | d[7] << 8);
                ASSERT_EQ(rgba.size(), n * 4);
                for (size_t i = 0; i < n; i++) EXPECT_EQ(rgba[i * 4 + 3], 0) << i;
            }
        }

        // giftext: the loop extension between the first graphic control
        // extension and the first image descriptor.
        std::string text;
        ASSERT_TRUE(RunCapture({kGiftext, path}, &text));
        // A control or application block that is not found gives npos, the largest value, and so
        // fails one of the two comparisons.
        const size_t control = text.find("graphics control"), loop = text.find("application block"),
                     image = text.find("Image #1");
        EXPECT_LT(control, loop);
        EXPECT_LT(loop, image);
        // gifsicle reads every image.
        std::string info;
        ASSERT_TRUE(RunCapture({kGifsicle, "--info", path}, &info));
        // gifsicle's wording changes with the number, so a single image is looked for in the
        // singular.
        EXPECT_NE(info.find(std::to_string(c.frames.size()) + (c.frames.size() == 1 ? " image" : " images")),
                  std::string::npos);

        // ImageMagick and the reader decode the frames given.
        std::vector<Frame> expected;
        // The expected pictures are the full frames as given, even where the file holds only a
        // changed rectangle. That the composed result still equals them is the proof that
        // optimising lost nothing.
        for (const WriterFrame& f : c.frames) expected.push_back(Shown(f));
        const std::string rgba = Magick(path, true);
        const size_t size = size_t(c.width) * size_t(c.height);
        ASSERT_EQ(rgba.size(), expected.size() * size * 4);
        Opened o = Open(path);
        ASSERT_NE(o.anim, nullptr);
        const std::vector<Frame> ours = Load(o, Sequence(o.count));
        CloseGIFAnim(o.anim);
        for (size_t f = 0; f < expected.size(); f++) {
            int wrong = 0, ourWrong = 0;
            for (size_t i = 0; i < size; i++) {
                const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (f * size + i) * 4;
                const uint32_t magick = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                // Pixels with the caller's transparent index are left out for both decoders. A
                // transparent index that the writer chose itself is not excused here, so what
                // shows through it must be right.
                const bool hidden = int32_t(c.frames[f].indexes[i]) == c.frames[f].transparent;
                if (!hidden && (p[3] != 255 || magick != expected[f][i])) wrong++;
                if (!hidden && ours[f][i] != expected[f][i]) ourWrong++;
            }
            EXPECT_EQ(wrong, 0) << "ImageMagick, frame " << f;
            EXPECT_EQ(ourWrong, 0) << "reader, frame " << f;
        }
    }
}

// A GIF screen dimension has 16 bits, so 65536 is the first width too large, and 0 is refused as
// well. In both cases the writer pointer must stay null. A path in a missing folder passes the
// size check and fails on creating the file, with the path left in ErrorStringBuffer.
TEST_F(GIFTest, WriterRefusals) {
    vlGIFWriter* writer = nullptr;
    EXPECT_EQ(BeginGIFFile(Path("wide.gif").c_str(), 65536, 1, &writer), ERR_WRONGUSAGE);
    EXPECT_EQ(BeginGIFFile(Path("none.gif").c_str(), 0, 1, &writer), ERR_WRONGUSAGE);
    EXPECT_EQ(writer, nullptr);
    const std::string missing = Path("missing/x.gif");
    EXPECT_EQ(BeginGIFFile(missing.c_str(), 1, 1, &writer), ERR_WRITEFILE);
    EXPECT_STREQ(ErrorStringBuffer, missing.c_str());
}

}  // namespace
