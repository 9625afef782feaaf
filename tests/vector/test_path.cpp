// Path records and buffers: the segments every command writes, byte for
// byte, the buffer's first size and growth, text segments, copying,
// appending, clearing and the lookups.

#include <string>

#include "text/font.h"
#include "vector_fixture.h"

namespace {

using vltest::Table;

class PathTest : public VectorTest {};

TEST_F(PathTest, MoveAndLineMakeTheFirstBuffer) {
    Ok("StartPath", {1});
    EXPECT_EQ(Path(1)->buffer, nullptr);
    EXPECT_EQ(h->Call("IsPathEmpty", {1})[0], 1);
    Ok("MoveTo", {1, 10, 20});
    Ok("LineTo", {1, 30, 40});
    const vlPath* p = Path(1);
    const std::vector<uint8_t> expected =
        SegmentBytes().U32(1).I32(0).F64(10).F64(20).U32(2).I32(0).F64(30).F64(40).End().bytes();
    // Each of the two segments takes 24 bytes: a kind, a relative flag and two doubles. The
    // closing zero word adds four, which makes 52.
    EXPECT_EQ(Bytes(p), expected);
    EXPECT_EQ(expected.size(), 52u);
    // The write position stops in front of the closing word, at 48 of the 52 bytes, so that the
    // next segment takes that word's place and the buffer still ends in a single one.
    EXPECT_EQ(p->write - p->buffer, 48);
    EXPECT_EQ(p->capacity, 1024u);
    EXPECT_EQ(h->Call("IsPathEmpty", {1})[0], 0);

    // Clearing gives up the buffer but keeps the path under its id. The next command therefore
    // allocates a first buffer again, at the same 1024 bytes.
    Ok("ClearPath", {1});
    EXPECT_EQ(Path(1)->buffer, nullptr);
    EXPECT_EQ(h->Call("IsPathEmpty", {1})[0], 1);
    Ok("RelMoveTo", {1, 1, 2});
    EXPECT_EQ(Path(1)->capacity, 1024u);
    EXPECT_EQ(Bytes(Path(1)), SegmentBytes().U32(1).I32(1).F64(1).F64(2).End().bytes());
}

TEST_F(PathTest, EverySegmentsLayout) {
    // Several commands share a segment kind: circles and ellipses are written as kind 7, the arc,
    // running from 0 to 360. The arc's last word is an integer that defaults to 1; a given 0.7
    // loses its fraction and is stored as 0.
    struct Case {
        const char* command;
        std::vector<vltest::Value> args;  // after the id
        std::vector<uint8_t> bytes;       // the segment alone
    } cases[] = {
        {"RelLineTo", {-3, 4}, SegmentBytes().U32(2).I32(1).F64(-3).F64(4).bytes()},
        {"CurveTo", {1, 2, 3, 4, 5, 6},
         SegmentBytes().U32(3).I32(0).F64(1).F64(2).F64(3).F64(4).F64(5).F64(6).bytes()},
        {"RelCurveTo", {1, 2, 3, 4, 5, 6},
         SegmentBytes().U32(3).I32(1).F64(1).F64(2).F64(3).F64(4).F64(5).F64(6).bytes()},
        {"StartSubPath", {}, SegmentBytes().U32(5).bytes()},
        {"ClosePath", {}, SegmentBytes().U32(6).bytes()},
        {"AddArcToPath", {0, 0, 10, 10, 0, 90, 0.7},
         SegmentBytes().U32(7).F64(0).F64(0).F64(10).F64(10).F64(0).F64(90).I32(0).bytes()},
        {"AddArcToPath", {1, 2, 3, 4, 5, 6},
         SegmentBytes().U32(7).F64(1).F64(2).F64(3).F64(4).F64(5).F64(6).I32(1).bytes()},
        {"AddCircleToPath", {50, 60, 7},
         SegmentBytes().U32(7).F64(50).F64(60).F64(7).F64(7).F64(0).F64(360).I32(1).bytes()},
        {"AddEllipseToPath", {50, 60, 7, 3},
         SegmentBytes().U32(7).F64(50).F64(60).F64(7).F64(3).F64(0).F64(360).I32(1).bytes()},
        {"AddBoxToPath", {1, 2, 30, 40},
         SegmentBytes().U32(8).F64(1).F64(2).F64(30).F64(40).I32(0).I32(0).I32(0).I32(0).bytes()},
        // Levels are clamped to 0..100 after "roundlevel" set all four.
        {"AddBoxToPath", {0, 0, 100, 100, Table{{"roundlevel", 150}, {"cornerb", -3}}},
         SegmentBytes().U32(8).F64(0).F64(0).F64(100).F64(100).I32(100).I32(0).I32(100).I32(100).bytes()},
    };
    for (const Case& c : cases) {
        // Starting path 1 again empties it, so the buffer compared below holds this case's segment
        // alone and not those of earlier rounds.
        Ok("StartPath", {1});
        std::vector<vltest::Value> args{1};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const vltest::Result r = h->Call(c.command, args);
        ASSERT_EQ(r.code, 0) << c.command << ": " << r.message;
        std::vector<uint8_t> expected = c.bytes;
        // The table lists bare segments; the buffer also has the closing zero word.
        expected.insert(expected.end(), {0, 0, 0, 0});
        EXPECT_EQ(Bytes(Path(1)), expected) << c.command;
    }
    // A sixth argument that is no table.
    Ok("StartPath", {1});
    EXPECT_EQ(h->Call("AddBoxToPath", {1, 0, 0, 5, 5, 3}).code, ERR_TABEXPECTED);
}

TEST_F(PathTest, TextSegments) {
    Ok("SetFont", {":::default_sans", 20});
    vlFont* font = GetCurrentFont();
    Ok("StartPath", {1});
    Ok("AddTextToPath", {1, "ab"});
    ASSERT_NE(font->vectorFont, nullptr);
    // The segment holds the address of the font's vector data, not a copy, so that data has to
    // outlive the path's use. The text is stored with a NUL and filled up to a multiple of four:
    // two letters take 4 bytes.
    EXPECT_EQ(Bytes(Path(1)), SegmentBytes().U32(9).Ptr(font->vectorFont).I32(20).Text("ab", 4).End().bytes());
    // ISO-8859-1 text becomes UTF-8.
    Ok("ClearPath", {1});
    Ok("AddTextToPath", {1, "\xE9", Table{{"encoding", 0}}});
    // One byte becomes two: 0xE9 splits into its top two bits, giving 0xC3, and its low six,
    // giving 0xA9.
    EXPECT_EQ(Bytes(Path(1)), SegmentBytes().U32(9).Ptr(font->vectorFont).I32(20).Text("\xC3\xA9", 4).End().bytes());
    // A text as first segment sizes the first buffer: 128 + 2004 bytes.
    Ok("StartPath", {2});
    Ok("AddTextToPath", {2, std::string(2000, 'x')});
    // 2000 letters already are a multiple of four, yet the NUL needs another four bytes, hence
    // 2004. The usual 1024 bytes would be too small for them.
    EXPECT_EQ(Path(2)->capacity, 2132u);
    // The 16 bytes before the text are the kind, an eight-byte pointer and the font size.
    EXPECT_EQ(Path(2)->write - Path(2)->buffer, 16 + 2004);

    // The extents grow with the font's size.
    Ok("SetFillStyle", {FILLCOLOR});
    // Path 1 now holds the one accented letter at size 20. Filling is chosen first because the
    // extents of an outline would also include the line width.
    const vltest::Result small = h->Call("GetPathExtents", {1});
    Ok("SetFont", {":::default_sans", 40});
    Ok("StartPath", {3});
    Ok("AddTextToPath", {3, "\xE9", Table{{"encoding", 0}}});
    const vltest::Result large = h->Call("GetPathExtents", {3});
    EXPECT_GT(small[2].num() - small[0].num(), 2.0);
    // Twice the font size should about double the box; asking for 1.5 times leaves room for
    // rounding.
    EXPECT_GT(large[2].num() - large[0].num(), 1.5 * (small[2].num() - small[0].num()));
    EXPECT_GT(large[3].num() - large[1].num(), 1.5 * (small[3].num() - small[1].num()));
}

TEST_F(PathTest, TextRefusals) {
    Ok("StartPath", {1});
    Ok("SetFont", {":::default_sans", 20});
    EXPECT_EQ(h->Call("AddTextToPath", {1, "a", Table{{"encoding", 2}}}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("AddTextToPath", {7, "a"}).code, ERR_FINDPATH);
    // The font is checked before the path is looked up.
    Ok("SetFont", {"topaz", 8});
    EXPECT_EQ(h->Call("AddTextToPath", {7, "a"}).code, ERR_VFONTTYPE);
    // Path 1 is still without a buffer: the text refused for its encoding allocated nothing.
    EXPECT_EQ(Path(1)->buffer, nullptr);
}

TEST_F(PathTest, CopyAppendAndFree) {
    Ok("StartPath", {1});
    Ok("MoveTo", {1, 1, 2});
    Ok("StartPath", {2});
    // Appending an empty path changes nothing; a path to itself is refused.
    const std::vector<uint8_t> before = Bytes(Path(1));
    Ok("AppendPath", {1, 2});
    EXPECT_EQ(Bytes(Path(1)), before);
    EXPECT_EQ(h->Call("AppendPath", {1, 1}).code, ERR_WRONGUSAGE);
    Ok("LineTo", {2, 3, 4});
    Ok("AppendPath", {1, 2});
    // The result has one closing word, after the appended segment. One left between the two parts
    // would end the path early.
    EXPECT_EQ(Bytes(Path(1)),
              SegmentBytes().U32(1).I32(0).F64(1).F64(2).U32(2).I32(0).F64(3).F64(4).End().bytes());

    // Copies: of an empty path an empty path; of a full one its bytes.
    Ok("StartPath", {3});
    Ok("CopyPath", {3, 4});
    EXPECT_NE(Path(4), nullptr);
    EXPECT_EQ(Path(4)->buffer, nullptr);
    // With Nil for the target the command picks an id itself and returns it.
    const vlObjectId copy = h->Call("CopyPath", {1, vltest::Nil})[0].id();
    EXPECT_EQ(Bytes(Path(copy)), Bytes(Path(1)));
    // Equal bytes are not enough: with a shared buffer, changing or freeing one path would damage
    // the other.
    EXPECT_NE(Path(copy)->buffer, Path(1)->buffer);
    EXPECT_EQ(h->Call("CopyPath", {1, 1}).code, ERR_WRONGUSAGE);
    // A numbered id replaces the path of that number.
    Ok("CopyPath", {1, 3});
    EXPECT_EQ(Bytes(Path(3)), Bytes(Path(1)));

    Ok("FreePath", {copy});
    EXPECT_EQ(Path(copy), nullptr);
    const vltest::Result missing = h->Call("FreePath", {9});
    EXPECT_EQ(missing.code, ERR_FINDPATH);
    EXPECT_EQ(missing.message, "Could not find path 9!");
    // This lookup reports a missing path with a different code from the drawing commands and
    // FreePath, so the two must not be merged.
    EXPECT_EQ(h->Call("IsPathEmpty", {copy}).code, ERR_FINDARRAY);
    EXPECT_EQ(h->Call("MoveTo", {9, 0, 0}).code, ERR_FINDPATH);
}

TEST_F(PathTest, BuffersGrowWithTheirContent) {
    Ok("StartPath", {1});
    for (int i = 0; i < 2000; ++i) Ok("LineTo", {1, i, -i});
    const vlPath* p = Path(1);
    EXPECT_EQ(p->write - p->buffer, 2000 * 24);
    // 2000 lines of 24 bytes make 48000, and the closing word must fit as well.
    EXPECT_GE(p->capacity, 2000u * 24 + 4);
    // Growing doubles the buffer: a long path is copied few times.
    EXPECT_LE(p->capacity, 2u * (2000 * 24 + kPathSegmentRoom));
    // The last line starts at 1999 * 24 = 47976, and its x follows the kind and the flag, 8 bytes
    // on. The bytes are copied out because a segment's doubles need not be aligned.
    double x = 0.0;
    std::memcpy(&x, p->buffer + 1999 * 24 + 8, 8);
    EXPECT_EQ(x, 1999.0);
}

}  // namespace
