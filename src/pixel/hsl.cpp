/*
 * Recolours locked bitmaps in place through hue-based colour models: modulation works in HSL, a
 * contrast step in HSV, and sepia works from a pixel's luma. The bitmap functions at the end take
 * the lock, turn script-style factors into integers and choose the code for 2, 3 or 4 bytes per
 * pixel. From there modulation and contrast go through Rows, which lets vector code take as much
 * of a row as it can and a per-pixel function finish it, while sepia runs per pixel throughout.
 * Hue is a fraction of a turn, saturation and lightness are fractions of 1, and results are
 * truncated, not rounded, to bytes.
 */
#include "pixel/hsl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel/avx2_filter.h"
#include "pixel/channelio.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/stretch.h"
#include "pixel/wrap.h"

using namespace vlpixel;

namespace {

constexpr double kByteScale = 0.0039215686274509803;  // 1 / 255, so that 255 gives 1.0
constexpr double kThird = 1.0 / 3.0, kTwoThirds = 2.0 / 3.0;
constexpr double kPi = 3.141592653589793;

// Clamps before casting, because converting an out-of-range double to a byte is undefined.
// Modulate depends on this: it does not limit its scaled saturation and lightness, so channels
// above 1.0 arrive here and become 255. In-range values are truncated, so 0.5 gives 127.
uint8_t OutByte(double x) {
    const double v = x * 255.0;
    if (v > 255.0) return 255;
    if (v >= 0.0) return static_cast<uint8_t>(v);
    return 0;  // below 0, and NaN
}

// One channel of HSLToRGB from its shifted hue.
double HslChannel(double m1, double m2, double x) {
    // A single wrap is enough for a hue in 0..1, since the shift is a third of a turn at most.
    // Pure red (m1 = 0, m2 = 1, hue 0) asks for red at 1/3, which lies on the plateau and gives 1,
    // green at 0, which gives 0, and blue at -1/3, wrapped to 2/3, where the falling slope has
    // reached 0.
    if (x < 0) x += 1;
    else if (x > 1) x -= 1;
    const double span = (m2 - m1) * 6.0;
    if (6.0 * x < 1) return m1 + x * span;
    if (2.0 * x < 1) return m2;
    if (3.0 * x < 2) return m1 + span * (kTwoThirds - x);
    return m1;
}

// Adds or subtracts whole turns until the hue lies in 0..1, as one step
// by one would: every step but a last addition from below -1 .. 0 is
// exact, so the steps fold into one or two operations (and a huge turn
// cannot take long).
double WrapHue(double h) {
    // -0.25 becomes 0.75, and a whole negative turn such as -2 becomes 0.
    if (h < 0) return (h + (std::ceil(-h) - 1.0)) + 1.0;
    // 2.5 becomes 0.5, but a whole turn such as 2.0 ends at 1.0, not 0; both mean the same hue.
    if (h > 1) return h - std::ceil(h - 1.0);
    return h;
}

// The modulate percents as the kernel uses them.
struct Modulation {
    double turn;        // (hue percent x 0.01 - 1) x 0.5
    double saturation;  // saturation percent x 0.01
    double lightness;   // brightness percent x 0.01
};

// 100 percent is neutral in each field. For hue it means no turn, while 0 and 200 are half a turn
// backwards and forwards, so 150 turns by a quarter.
Modulation ModulationOf(const vlModulateParams* p) {
    return {(p->hue * 0.01 - 1.0) * 0.5, p->saturation * 0.01, p->brightness * 0.01};
}

Channels Modulate(Channels c, const Modulation& m) {
    double h, s, l;
    RGBToHSL(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b), &h, &s, &l);
    h = WrapHue(m.turn + h);
    s = m.saturation * s;
    l = m.lightness * l;
    uint8_t r, g, b;
    HSLToRGB(&r, &g, &b, h, s, l);
    return {r, g, b};
}

// The contrast step's new value for each value byte (the maximum channel).
struct ContrastTable {
    double value[256];
    // Moves each value halfway towards a sine curve (sign 1) or equally far away from it (sign
    // -1). The curve meets the straight line at 0, 0.5 and 1, so black, the middle and white stay
    // put. Value byte 64 is 0.251 and the curve there is 0.148: raising gives 0.199, byte 50 for a
    // grey pixel, and lowering gives 0.303, byte 77.
    explicit ContrastTable(int32_t sign) {
        for (int i = 0; i < 256; ++i) {
            const double v = i * kByteScale;
            double w = v + (0.5 * sign) * (0.5 * (std::sin(kPi * (v - 0.5)) + 1.0) - v);
            value[i] = w > 1.0 ? 1.0 : w < 0.0 ? 0.0 : w;
        }
    }
};

// Hue and saturation are kept and only the value is replaced. The table is indexed by the largest
// channel because RGBToHSV derives its value from that channel alone, so v itself is not needed;
// channels must not exceed 255 or the index leaves the table.
Channels Contrast(Channels c, const ContrastTable& table) {
    double h, s, v;
    RGBToHSV(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b), &h, &s, &v);
    const uint32_t max = std::max(c.r, std::max(c.g, c.b));
    uint8_t r, g, b;
    HSVToRGB(&r, &g, &b, h, s, table.value[max]);
    return {r, g, b};
}

uint32_t SepiaByte(double v) { return v > 255.0 ? 255 : v >= 0.0 ? static_cast<uint32_t>(v) : 0; }

// Maps luma to a warm ramp: red saturates first, green a little later, and blue lags behind, with
// green and blue kept from falling below a seventh of the threshold. With threshold 80, luma 50
// gives red 225, green 211 (305 - 93.3) and blue 36 (50 - 13.3), while luma 5 would give blue 0
// and is lifted to 11.
Channels Sepia(Channels c, int32_t threshold) {
    const double i = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    const double t = threshold;
    const uint32_t r = i > t ? 255 : SepiaByte(i + 255.0 - t);
    uint32_t g = i > (t * 7.0) / 6.0 ? 255 : SepiaByte((i + 255.0) + (t * 7.0) / -6.0);
    uint32_t b = i < t / 6.0 ? 0 : SepiaByte(i + t / -6.0);
    const double floor = t / 7.0;
    if (g < floor) g = SepiaByte(floor);
    if (b < floor) b = SepiaByte(floor);
    return {r, g, b};
}

// fn over every pixel; on the Avx2 path the vector rows do what they can
// first: 32-bit pixels in place (row32), other depths through channel
// arrays (lanes), and fn the rest of each row.
template <int BPP, typename Row32, typename Lanes, typename Fn>
void Rows(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat f, Row32 row32, Lanes lanes,
          Fn fn) {
    if (width < 1 || height < 1) return;
    auto* first = static_cast<uint8_t*>(pixels);
    // fn alone must be able to do the whole job, since it is all that runs on the other paths. A
    // change to its arithmetic has to be made in row32 and lanes too, or the last pixels of a row
    // would differ from the rest.
    if (gPath != vlPixelPath::Avx2) {
        MapPixels<BPP>(first, width, height, rowLength, f, fn);
        return;
    }
    constexpr int32_t kChunk = 256;
    int32_t r[kChunk], g[kChunk], b[kChunk];
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = PixelAddr(first, rowLength, BPP, 0, y);
        int32_t x = 0;
        // row32 returns how many pixels it finished, and x carries that count to the tail call
        // below. A 4-byte format that Is32BitFormat rejects goes through the channel arrays
        // instead.
        if (BPP == 4 && Is32BitFormat(f)) {
            x = row32(row, width, ChannelOffsets32(f));
        } else {
            while (width - x >= 4) {
                // Chunks are cut to a multiple of 4 and to the size of the stack arrays. A row of
                // 603 pixels goes as 256, 256 and 88, leaving 3 for fn.
                const int32_t n = std::min(width - x, kChunk) & ~3;
                uint8_t* at = row + ptrdiff_t{x} * BPP;
                for (int32_t i = 0; i < n; ++i) {
                    const Channels c = PixelIO<BPP>::Read(at + ptrdiff_t{i} * BPP, f);
                    r[i] = static_cast<int32_t>(c.r);
                    g[i] = static_cast<int32_t>(c.g);
                    b[i] = static_cast<int32_t>(c.b);
                }
                lanes(r, g, b, n);
                for (int32_t i = 0; i < n; ++i)
                    PixelIO<BPP>::Write(
                        at + ptrdiff_t{i} * BPP, f,
                        {static_cast<uint32_t>(r[i]), static_cast<uint32_t>(g[i]), static_cast<uint32_t>(b[i])});
                x += n;
            }
        }
        // The width passed here is 0 when the vector code finished the row, so MapPixels has to
        // accept an empty width.
        MapPixels<BPP>(row + ptrdiff_t{x} * BPP, width - x, 1, rowLength, f, fn);
    }
}

template <int BPP>
void ModulateAny(const vlModulateParams* p) {
    const Modulation m = ModulationOf(p);
    // The order turn, saturation, lightness is what both vector functions receive; it must change
    // in step with them.
    const double factors[3] = {m.turn, m.saturation, m.lightness};
    Rows<BPP>(
        p->pixels, p->width, p->height, p->rowLength, p->format,
        [&](uint8_t* row, int32_t n, Offsets32 o) { return avx2::ModulateRow32(row, n, o, factors); },
        [&](int32_t* r, int32_t* g, int32_t* b, int32_t n) { return avx2::ModulateLanes(r, g, b, n, factors); },
        [&m](Channels c) { return Modulate(c, m); });
}

template <int BPP>
void ContrastRows(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat f,
                  const ContrastTable& table) {
    Rows<BPP>(
        pixels, width, height, rowLength, f,
        [&](uint8_t* row, int32_t n, Offsets32 o) { return avx2::ContrastRow32(row, n, o, table.value); },
        [&](int32_t* r, int32_t* g, int32_t* b, int32_t n) { return avx2::ContrastLanes(r, g, b, n, table.value); },
        [&table](Channels c) { return Contrast(c, table); });
}

template <int BPP>
void ContrastAny(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat f, int32_t sign) {
    ContrastRows<BPP>(pixels, width, height, rowLength, f, ContrastTable(sign));
}

// Takes repeat contrast steps. Each pixel's step depends on that pixel
// alone, so a row can take all its steps before the next; and every colour
// comes to a colour the step keeps within 145 steps (raising or lowering,
// at every depth), so a row stops at the first step that changes nothing
// in it: the steps after it could not change anything either. 0, or
// ERR_MEM (nothing changed) when the row's copy cannot be had.
template <int BPP>
int ContrastRepeated(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat f, int32_t sign,
                     int32_t repeat) {
    if (width < 1 || height < 1 || repeat < 1) return 0;
    // Built once and shared by all rows and steps, as filling it costs 256 sines.
    const ContrastTable table(sign);
    if (repeat == 1) {
        ContrastRows<BPP>(pixels, width, height, rowLength, f, table);
        return 0;
    }
    const size_t rowBytes = static_cast<size_t>(width) * BPP;
    // Holds one row as it was before the current step. It is obtained before any pixel is touched,
    // so a failure leaves the bitmap unchanged.
    auto* before = static_cast<uint8_t*>(vlPixelHost.AllocMemory(rowBytes, 0));
    if (!before) return ERR_MEM;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = PixelAddr(pixels, rowLength, BPP, 0, y);
        for (int32_t step = 0; step < repeat; ++step) {
            std::memcpy(before, row, rowBytes);
            // Passing the row as a bitmap of height 1 steps it in place, so the next pass starts
            // from this one's truncated bytes.
            ContrastRows<BPP>(row, width, 1, rowLength, f, table);
            if (std::memcmp(before, row, rowBytes) == 0) break;
        }
    }
    vlPixelHost.FreeMemory(before);
    return 0;
}

template <int BPP>
void SepiaAny(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat f, int32_t threshold) {
    if (width < 1 || height < 1) return;
    MapPixels<BPP>(static_cast<uint8_t*>(pixels), width, height, rowLength, f,
                   [threshold](Channels c) { return Sepia(c, threshold); });
}

// factor x 100 truncated, negative factors as 0, held inside 32 bits.
int32_t Percent(double factor) {
    // The test is written as a negation so that NaN also gives 0. Finer fractions are dropped:
    // 1.259 is 125.9 and gives 125. Infinity fails the comparison in the last line and gives
    // INT32_MAX.
    double v = factor * 100.0;
    if (!(v > 0)) return 0;
    // A whole percent divided by 100 comes back a rounding step off (0.57 x
    // 100 is 56.99999999999999): within that step it is the whole percent.
    const double whole = std::nearbyint(v);
    if (std::fabs(v - whole) <= whole * 1e-12) v = whole;
    return v < 2147483647.0 ? static_cast<int32_t>(v) : INT32_MAX;
}

}  // namespace

// Hue comes out as a fraction of a turn, 0 for greys. Black returns early because saturation
// divides by the maximum. For (200, 100, 50) the spread is 150, so saturation is 0.75 and hue is
// 50 / 150 / 6, about 0.056.
void RGBToHSV(uint8_t red, uint8_t green, uint8_t blue, double* hue, double* saturation, double* value) {
    const int max = std::max<int>(red, std::max<int>(green, blue));
    const int min = std::min<int>(red, std::min<int>(green, blue));
    if (max == 0) {
        *hue = *saturation = *value = 0;
        return;
    }
    const double delta = max - min;
    *saturation = delta / max;
    *value = max * kByteScale;
    double h;
    if (delta == 0) h = 0;
    else if (red == max) h = (green - blue) / delta;
    else if (green == max) h = 2.0 + (blue - red) / delta;
    else h = 4.0 + (red - green) / delta;
    h = h / 6.0;
    // Only the red branch can go negative, when blue exceeds green; adding a turn brings those
    // hues to just below 1.
    if (h < 0) h += 1.0;
    *hue = h;
}

void RGBToHSL(uint8_t red, uint8_t green, uint8_t blue, double* hue, double* saturation, double* lightness) {
    const double r = red * kByteScale, g = green * kByteScale, b = blue * kByteScale;
    const double max = r > std::max(g, b) ? r : std::max(g, b);
    const double min = r < std::min(g, b) ? r : std::min(g, b);
    const double l = (max + min) * 0.5;
    *lightness = l;
    const double d = max - min;
    // Greys must leave here: d divides the hue, and for black or white the saturation divisor
    // would be 0 as well.
    if (d == 0) {
        *hue = *saturation = 0;
        return;
    }
    *saturation = l < 0.5 ? d / (max + min) : d / ((2.0 - max) - min);
    double h;
    // Comparing doubles with == is exact here, since max is a copy of one of the three.
    // Algebraically this branch is (g - b) / (6d), but simplifying it could shift the last bits,
    // and the truncation in OutByte can turn that into a different byte.
    if (max == r) h = ((max - b) / 6.0 + d / 2.0 - ((max - g) / 6.0 + d / 2.0)) / d;
    else if (max == g) h = kThird + ((max - r) / 6.0 + d / 2.0 - ((max - b) / 6.0 + d / 2.0)) / d;
    else h = kTwoThirds + ((max - g) / 6.0 + d / 2.0 - ((max - r) / 6.0 + d / 2.0)) / d;
    if (h < 0) h += 1.0;
    else if (h > 1) h -= 1.0;
    *hue = h;
}

void HSVToRGB(uint8_t* red, uint8_t* green, uint8_t* blue, double hue, double saturation, double value) {
    if (saturation == 0) {
        *red = *green = *blue = OutByte(value);
        return;
    }
    // Taking off the floor accepts a hue outside 0..1 and makes 1.0 the same as 0.
    const double h6 = (hue - std::floor(hue)) * 6.0;
    const double f = h6 - std::floor(h6);
    const double p = value * (1.0 - saturation);
    const double q = value * (1.0 - saturation * f);
    const double t = value * (1.0 - saturation * (1.0 - f));
    double r, g, b;
    // p is the lowest channel, q falls and t rises across a sector. The default covers sector 0
    // and also 6, which appears when a tiny negative hue rounds up to a full turn; f is then 0, so
    // t equals p and the result is the same as at hue 0.
    switch (static_cast<int>(h6)) {
    case 1: r = q, g = value, b = p; break;
    case 2: r = p, g = value, b = t; break;
    case 3: r = p, g = q, b = value; break;
    case 4: r = t, g = p, b = value; break;
    case 5: r = value, g = p, b = q; break;
    default: r = value, g = t, b = p; break;
    }
    *red = OutByte(r);
    *green = OutByte(g);
    *blue = OutByte(b);
}

void HSLToRGB(uint8_t* red, uint8_t* green, uint8_t* blue, double hue, double saturation, double lightness) {
    if (saturation == 0) {
        *red = *green = *blue = OutByte(lightness);
        return;
    }
    // m2 and m1 are the highest and lowest channel levels, and they average to the lightness.
    // Lightness 0.25 with saturation 0.5 gives 0.375 and 0.125.
    const double m2 = lightness <= 0.5 ? lightness * (saturation + 1.0)
                                       : (lightness + saturation) - lightness * saturation;
    const double m1 = 2.0 * lightness - m2;
    *red = OutByte(HslChannel(m1, m2, hue + kThird));
    *green = OutByte(HslChannel(m1, m2, hue));
    *blue = OutByte(HslChannel(m1, m2, hue - kThird));
}

// The three depths of each operation share one signature because ByDepth is handed all of them
// with a single argument list.
void ModulatePixels32(const vlModulateParams* p) { ModulateAny<4>(p); }
void ModulatePixels24(const vlModulateParams* p) { ModulateAny<3>(p); }
void ModulatePixels16(const vlModulateParams* p) { ModulateAny<2>(p); }

void ContrastPixels32(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t sign) {
    ContrastAny<4>(pixels, width, height, rowLength, format, sign);
}
void ContrastPixels24(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t sign) {
    ContrastAny<3>(pixels, width, height, rowLength, format, sign);
}
void ContrastPixels16(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t sign) {
    ContrastAny<2>(pixels, width, height, rowLength, format, sign);
}

void SepiaPixels32(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                   int32_t threshold) {
    SepiaAny<4>(pixels, width, height, rowLength, format, threshold);
}
void SepiaPixels24(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                   int32_t threshold) {
    SepiaAny<3>(pixels, width, height, rowLength, format, threshold);
}
void SepiaPixels16(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                   int32_t threshold) {
    SepiaAny<2>(pixels, width, height, rowLength, format, threshold);
}

int ModulateBitmap(vlBitMap* bitmap, int32_t width, int32_t height, double brightness, double saturation,
                   double hue) {
    // Neutral factors return before the lock, which also spares the pixels a truncating trip
    // through HSL and back.
    if (brightness == 1.0 && saturation == 1.0 && hue == 1.0) return 0;
    return WithLock(bitmap, nullptr, [&](vlBitMapLock& l) {
        vlModulateParams p = {};
        p.pixels = l.base;
        p.width = width;
        p.height = height;
        p.rowLength = l.rowLength;
        p.format = l.format;
        // From here on the factors are whole percents, so 1.004 acts as 1.0, and a negative hue
        // acts as 0, which is half a turn backwards.
        p.brightness = Percent(brightness);
        p.saturation = Percent(saturation);
        p.hue = Percent(hue);
        ByDepth(l.bytesPerPixel, ModulatePixels32, ModulatePixels24, ModulatePixels16, &p);
    });
}

int ContrastBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t raise, int32_t repeat,
                   vlBitMapLock* lock) {
    const int32_t sign = raise ? 1 : -1;
    int rc = 0;
    const int locked = WithLock(bitmap, lock, [&](vlBitMapLock& l) {
        switch (l.bytesPerPixel) {
        case 4: rc = ContrastRepeated<4>(l.base, width, height, l.rowLength, l.format, sign, repeat); break;
        case 3: rc = ContrastRepeated<3>(l.base, width, height, l.rowLength, l.format, sign, repeat); break;
        case 2: rc = ContrastRepeated<2>(l.base, width, height, l.rowLength, l.format, sign, repeat); break;
        default: break;
        }
    });
    // A lock error takes precedence; otherwise the result is that of the contrast steps, such as
    // ERR_MEM. A depth other than 2, 3 or 4 bytes leaves rc at 0 and the pixels alone.
    return locked ? locked : rc;
}

int SepiaBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t level) {
    // The limits match the luma range that Sepia compares the threshold with, and they keep its
    // floor for green and blue at 36 or less.
    const int32_t t = level < 0 ? 0 : level > 255 ? 255 : level;
    return WithLock(bitmap, nullptr, [&](vlBitMapLock& l) {
        ByDepth(l.bytesPerPixel, SepiaPixels32, SepiaPixels24, SepiaPixels16, l.base, width, height, l.rowLength,
                l.format, t);
        // Runs on the toned pixels and is handed the lock already held. The single raising
        // contrast step follows it, and since each stage reads the bytes the previous one wrote,
        // changing the order changes the picture.
        NormalizeBitmap(bitmap, width, height, &l);
        ByDepth(l.bytesPerPixel, ContrastPixels32, ContrastPixels24, ContrastPixels16, l.base, width, height,
                l.rowLength, l.format, 1);
    });
}
