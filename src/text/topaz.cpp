// The location table of the built-in topaz font. Its strip (TopazStrip) is
// made at build time from the glyph drawings in topaz.txt.
#include "text/bitmapfont.h"

namespace {

// The cell of each code 32..255, then the not-defined glyph: 32..127 are
// cells 0..95; 128..159 and the not-defined glyph share cell 96; 160 is
// the space; 161..172 are cells 97..108; 173 (the soft hyphen) is the
// hyphen of code 45; 174..255 are cells 109..190.
constexpr int32_t TopazCell(int32_t entry) {
    const int32_t code = entry + 32;
    if (code <= 127) return code - 32;
    if (code <= 159 || code > 255) return 96;
    if (code == 160) return 0;
    if (code <= 172) return code - 161 + 97;
    if (code == 173) return 45 - 32;
    return code - 174 + 109;
}

struct Table {
    uint32_t loc[kTopazGlyphCount];
    constexpr Table() : loc() {
        for (int32_t i = 0; i < kTopazGlyphCount; i++) loc[i] = uint32_t(TopazCell(i) * 8) << 16 | 8u;
    }
};

constexpr Table kTable;
static_assert(TopazCell(65 - 32) == 33 && TopazCell(255 - 32) == 190 && TopazCell(kTopazGlyphCount - 1) == 96);

}  // namespace

const uint32_t (&TopazCharLoc)[kTopazGlyphCount] = kTable.loc;
