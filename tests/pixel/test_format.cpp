// Pixel formats and converters.
#include <gtest/gtest.h>

#include <array>

#include "pixel/byteorder.h"
#include "pixel/format.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

// Pins down how pixel values, ARGB words, RGB16 words and R, G, B bytes turn into one another in
// the pixel formats. Fixed examples with hand-worked values settle the channel positions, and
// loops over kAllFormats then check round trips and that the converters agree with each other.
// Bytes in memory and pixel values meet through the vlpixel load and store functions, which put
// the first byte highest, so expectations can be written as bytes in memory order. The tests share
// no state and can run in any order.
std::array<uint8_t, 4> BytesOf32(uint32_t pixel) {
    std::array<uint8_t, 4> b{};
    vlpixel::StorePixel32(b.data(), pixel);
    return b;
}

TEST(PixelFormat, PixelValuesAreMemoryOrderFirstByteHigh) {
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(vlpixel::LoadPixel32(bytes), 0x11223344u);
    EXPECT_EQ(vlpixel::LoadPixel24(bytes), 0x112233u);
    EXPECT_EQ(vlpixel::LoadPixel16(bytes), 0x1122u);
    uint8_t out[4] = {};
    // Only the low 16 bits are stored: 0xABCD1234 leaves the bytes 12 34, and the upper half is
    // dropped.
    vlpixel::StorePixel16(out, 0xABCD1234);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x34);
}

TEST(PixelFormat, ARGBToPixel32) {
    // The ARGB32 word with alpha 80, red FF, green 80, blue 40.
    const uint32_t w = 0x80FF8040;
    // Alpha 80 does not survive in these three formats; the byte where it would go is 0, at the
    // end for BGRA32 and RGBA32 and in front for ABGR32.
    EXPECT_EQ(BytesOf32(ARGBToPixel32(PIXFMT_BGRA32, w)), (std::array<uint8_t, 4>{0x40, 0x80, 0xFF, 0x00}));
    EXPECT_EQ(BytesOf32(ARGBToPixel32(PIXFMT_RGBA32, w)), (std::array<uint8_t, 4>{0xFF, 0x80, 0x40, 0x00}));
    EXPECT_EQ(BytesOf32(ARGBToPixel32(PIXFMT_ABGR32, w)), (std::array<uint8_t, 4>{0x00, 0x40, 0x80, 0xFF}));
    EXPECT_EQ(ARGBToPixel32(PIXFMT_ARGB32, w), w);  // alpha kept
    // Codes without a 32-bit layout, including values outside the enum's formats, hand the word
    // back unchanged.
    for (vlPixelFormat f : {PIXFMT_RGB16, PIXFMT_RGB24, static_cast<vlPixelFormat>(14),
                            static_cast<vlPixelFormat>(-1)})
        EXPECT_EQ(ARGBToPixel32(f, w), w);
}

TEST(PixelFormat, Pixel32ToARGB) {
    // The RGBA32 bytes are 11 22 33 44, so red is 11, green 22 and blue 33; the trailing 44 is
    // dropped and the word's top byte becomes 0.
    EXPECT_EQ(BytesOf32(Pixel32ToARGB(PIXFMT_RGBA32, 0x11223344)), (std::array<uint8_t, 4>{0x00, 0x11, 0x22, 0x33}));
    EXPECT_EQ(Pixel32ToARGB(PIXFMT_BGRA32, 0x33221144), 0x00112233u);
    EXPECT_EQ(Pixel32ToARGB(PIXFMT_ABGR32, 0x44332211), 0x00112233u);
    EXPECT_EQ(Pixel32ToARGB(PIXFMT_ARGB32, 0x44112233), 0x44112233u);
    // A 24-bit format is no case for this converter, so even the top byte 44 comes back.
    EXPECT_EQ(Pixel32ToARGB(PIXFMT_BGR24, 0x44112233), 0x44112233u);
    // Round trip of the colour bytes in every 32-bit format.
    for (vlPixelFormat f : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32})
        EXPECT_EQ(Pixel32ToARGB(f, ARGBToPixel32(f, 0x00A1B2C3)), 0x00A1B2C3u) << FormatName(f);
}

TEST(PixelFormat, RGB16ToPixel16) {
    // Full red moves from the top five bits to the lowest five, 0x001F; the PC format on the next
    // line holds the same value with its two bytes swapped, 0x1F00.
    EXPECT_EQ(RGB16ToPixel16(PIXFMT_BGR16, 0xF800), 0x001Fu);
    EXPECT_EQ(RGB16ToPixel16(PIXFMT_BGR16PC, 0xF800), 0x1F00u);
    EXPECT_EQ(Pixel16ToRGB16(PIXFMT_BGR16, 0xF800), 0x001Fu);
    // Green has one bit less here, so white fills 15 bits and the top bit stays 0.
    EXPECT_EQ(RGB16ToPixel16(PIXFMT_RGB15, 0xFFFF), 0x7FFFu);
    EXPECT_EQ(RGB16ToPixel16(PIXFMT_RGB15PC, 0xFFFF), 0xFF7Fu);  // bytes FF, 7F
    EXPECT_EQ(Pixel16ToRGB16(PIXFMT_RGB15, 0x7FFF), 0xFFDFu);    // lowest green bit 0
    // Green's low bits of an RGB15PC value sit in bits 15 to 13.
    EXPECT_EQ(RGB16ToPixel16(PIXFMT_RGB15PC, 0x0040), 0x2000u);
    // The value is wider than 16 bits on purpose: formats that need no conversion return it whole,
    // without masking.
    EXPECT_EQ(RGB16ToPixel16(PIXFMT_RGB16, 0x12345), 0x12345u);  // identity
    EXPECT_EQ(RGB16ToPixel16(PIXFMT_RGB24, 0xF800), 0xF800u);
    EXPECT_EQ(Pixel16ToRGB16(PIXFMT_ARGB32, 0xF800), 0xF800u);
}

// Every 16-bit value through every 15/16-bit format and back.
TEST(PixelFormat, Exhaustive16BitRoundTrips) {
    for (vlPixelFormat f : kAllFormats) {
        if (BytesPerPixel(f) != 2) continue;
        // Relies on the enum order, in which the 15-bit formats come no later than BGR15PC. It
        // holds only after the depth check above.
        const bool is15 = f <= PIXFMT_BGR15PC;
        const bool pc = f == PIXFMT_RGB15PC || f == PIXFMT_BGR15PC || f == PIXFMT_RGB16PC || f == PIXFMT_BGR16PC;
        // The ignored top bit of a 15-bit pixel (in the low byte for PC).
        const uint32_t unused = !is15 ? 0 : pc ? 0x0080 : 0x8000;
        // Ends the loop once five failures are counted, so that one wrong format does not print a
        // message for each of the 65536 values.
        int failures = 0;
        for (uint32_t v = 0; v <= 0xFFFF && failures < 5; ++v) {
            // The value is used in both roles: first as an RGB16 word sent to the format and back,
            // then as a pixel sent to a word and back. The two trips lose different bits.
            const uint32_t wordBack = Pixel16ToRGB16(f, RGB16ToPixel16(f, v));
            const uint32_t pixelBack = RGB16ToPixel16(f, Pixel16ToRGB16(f, v));
            // A word loses green's lowest bit in 15-bit formats, 0xFFFF returning as 0xFFDF. A
            // pixel loses its unused top bit, 0xFFFF returning as 0x7FFF in RGB15 and as 0xFF7F in
            // RGB15PC.
            if (wordBack != (is15 ? v & ~0x20u : v) || pixelBack != (v & ~unused)) {
                ++failures;
                ADD_FAILURE() << FormatName(f) << " value " << std::hex << v << " word " << wordBack << " pixel "
                              << pixelBack;
            }
            // Stray bits above the pixel could vanish again on the way back, so the range of the
            // forward result is checked by itself.
            if (RGB16ToPixel16(f, v) > 0xFFFF) {
                ++failures;
                ADD_FAILURE() << FormatName(f) << " result above 16 bits for " << std::hex << v;
            }
        }
    }
}

// Channel positions, checked bit by bit against the layout table.
TEST(PixelFormat, SixteenBitLayouts) {
    struct Case {
        vlPixelFormat f;
        uint16_t red, green, blue;  // the pixel value of a pure full channel
    };
    // Each PC row is the row of the plain format with the bytes swapped: green 0x03E0 becomes
    // 0xE003.
    const Case cases[] = {
        {PIXFMT_RGB15, 0x7C00, 0x03E0, 0x001F},   {PIXFMT_BGR15, 0x001F, 0x03E0, 0x7C00},
        {PIXFMT_RGB15PC, 0x007C, 0xE003, 0x1F00}, {PIXFMT_BGR15PC, 0x1F00, 0xE003, 0x007C},
        {PIXFMT_RGB16, 0xF800, 0x07E0, 0x001F},   {PIXFMT_BGR16, 0x001F, 0x07E0, 0xF800},
        {PIXFMT_RGB16PC, 0x00F8, 0xE007, 0x1F00}, {PIXFMT_BGR16PC, 0x1F00, 0xE007, 0x00F8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RGB16ToPixel16(c.f, 0xF800), c.red) << FormatName(c.f);
        EXPECT_EQ(RGB16ToPixel16(c.f, 0x07E0), c.green) << FormatName(c.f);
        EXPECT_EQ(RGB16ToPixel16(c.f, 0x001F), c.blue) << FormatName(c.f);
        // The same expectations reached from 24-bit colours, so both converters must place the
        // channels alike.
        EXPECT_EQ(ColorToPixel(0xFF0000, c.f), c.red) << FormatName(c.f);
        EXPECT_EQ(ColorToPixel(0x00FF00, c.f), c.green) << FormatName(c.f);
        EXPECT_EQ(ColorToPixel(0x0000FF, c.f), c.blue) << FormatName(c.f);
    }
}

TEST(PixelFormat, GetPixelRGB) {
    uint8_t rgb[3];
    const uint8_t white16[2] = {0xFF, 0xFF};
    // Channels are shifted up and the low bits stay 0: 31 << 3 is 248 and 63 << 2 is 252, so
    // 16-bit white does not read back as 255.
    GetPixelRGB(white16, PIXFMT_RGB16, rgb);
    EXPECT_EQ(rgb[0], 248);
    EXPECT_EQ(rgb[1], 252);
    EXPECT_EQ(rgb[2], 248);
    GetPixelRGB(white16, PIXFMT_RGB15, rgb);
    EXPECT_EQ(rgb[1], 248);  // five green bits
    const uint8_t four[4] = {0x11, 0x22, 0x33, 0x44};
    struct Case {
        vlPixelFormat f;
        uint8_t r, g, b;
    };
    // The 24-bit formats use just the first three of the four bytes, and the unknown code 14 is
    // read like ARGB32.
    const Case cases[] = {{PIXFMT_RGB24, 0x11, 0x22, 0x33},  {PIXFMT_BGR24, 0x33, 0x22, 0x11},
                          {PIXFMT_ARGB32, 0x22, 0x33, 0x44}, {PIXFMT_BGRA32, 0x33, 0x22, 0x11},
                          {PIXFMT_RGBA32, 0x11, 0x22, 0x33}, {PIXFMT_ABGR32, 0x44, 0x33, 0x22},
                          {static_cast<vlPixelFormat>(14), 0x22, 0x33, 0x44}};
    for (const Case& c : cases) {
        GetPixelRGB(four, c.f, rgb);
        EXPECT_EQ(rgb[0], c.r) << c.f;
        EXPECT_EQ(rgb[1], c.g) << c.f;
        EXPECT_EQ(rgb[2], c.b) << c.f;
    }
}

TEST(PixelFormat, PutPixelRGB) {
    uint8_t px[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const uint8_t white[3] = {255, 255, 255};
    // The call returns the pointer it was given, and the alpha byte goes from EE to 0 instead of
    // being left alone.
    EXPECT_EQ(PutPixelRGB(px, PIXFMT_ARGB32, white), px);
    EXPECT_EQ(vlpixel::LoadPixel32(px), 0x00FFFFFFu);
    const uint8_t c[3] = {0x12, 0x34, 0x56};
    PutPixelRGB(px, PIXFMT_BGR24, c);
    EXPECT_EQ(vlpixel::LoadPixel32(px), 0x563412FFu);  // fourth byte untouched
    PutPixelRGB(px, static_cast<vlPixelFormat>(14), c);
    EXPECT_EQ(vlpixel::LoadPixel32(px), 0x563412FFu);  // unknown code: nothing
    // Every format: what is written reads back as the colour cut to the
    // format's bits, and a write touches only the pixel's own bytes.
    for (vlPixelFormat f : kAllFormats) {
        for (int k = 0; k < 200; ++k) {
            const uint8_t in[3] = {static_cast<uint8_t>(RandWord()), static_cast<uint8_t>(RandWord()),
                                   static_cast<uint8_t>(RandWord())};
            // One byte longer than the widest pixel, so a guard byte follows the pixel at every
            // depth.
            uint8_t buf[5] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
            PutPixelRGB(buf, f, in);
            EXPECT_EQ(buf[BytesPerPixel(f)], 0xA5) << FormatName(f);
            uint8_t out[3];
            GetPixelRGB(buf, f, out);
            const int bpp = BytesPerPixel(f);
            // Two-byte formats keep the top five bits of red and blue, and of green five or six:
            // 0x9F reads back as 0x98 or 0x9C.
            const uint8_t rbMask = bpp == 2 ? 0xF8 : 0xFF;
            const uint8_t gMask = bpp == 2 ? (f <= PIXFMT_BGR15PC ? 0xF8 : 0xFC) : 0xFF;
            EXPECT_EQ(out[0], in[0] & rbMask) << FormatName(f);
            EXPECT_EQ(out[1], in[1] & gMask) << FormatName(f);
            EXPECT_EQ(out[2], in[2] & rbMask) << FormatName(f);
            // The buffer held A5 throughout, and the ARGB32 conversion keeps the top byte, so a 0
            // there shows that the write cleared it.
            if (bpp == 4) {
                // Pixel value through the ARGB word carries no alpha.
                EXPECT_EQ(Pixel32ToARGB(f, vlpixel::LoadPixel32(buf)) & 0xFF000000u, 0u) << FormatName(f);
            }
        }
    }
}

TEST(PixelFormat, ColorToPixel) {
    // Alpha FF is dropped here, whereas ARGBToPixel32 keeps it for the same format.
    EXPECT_EQ(ColorToPixel(0xFF112233, PIXFMT_ARGB32), 0x00112233u);
    EXPECT_EQ(ColorToPixel(0x112233, PIXFMT_BGRA32), 0x33221100u);
    EXPECT_EQ(ColorToPixel(0x112233, PIXFMT_RGBA32), 0x11223300u);
    EXPECT_EQ(ColorToPixel(0x112233, PIXFMT_ABGR32), 0x00332211u);
    EXPECT_EQ(ColorToPixel(0x112233, PIXFMT_RGB24), 0x00112233u);
    EXPECT_EQ(ColorToPixel(0x112233, PIXFMT_BGR24), 0x00332211u);
    // A colour stored through PutPixelRGB has the same pixel value.
    for (vlPixelFormat f : kAllFormats) {
        const uint32_t colour = RandWord() & 0xFFFFFF;
        const uint8_t rgb[3] = {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                                static_cast<uint8_t>(colour)};
        uint8_t buf[4] = {};
        PutPixelRGB(buf, f, rgb);
        const int bpp = BytesPerPixel(f);
        // The load has to match the depth, since ColorToPixel puts a narrower pixel in the low
        // bits of its result.
        const uint32_t stored = bpp == 2   ? vlpixel::LoadPixel16(buf)
                                : bpp == 3 ? vlpixel::LoadPixel24(buf)
                                           : vlpixel::LoadPixel32(buf);
        EXPECT_EQ(ColorToPixel(colour, f), stored) << FormatName(f);
    }
}

}  // namespace
