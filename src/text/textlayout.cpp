// Text layout and printing: format tags, words and lines, DrawText and the
// Print, NPrint and TextOut commands.

#include "text/textlayout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "display/display.h"
#include "display/drawtags.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/position.h"
#include "libs/strlib.h"
#include "text/textlib.h"
#include "text/textobject.h"
#include "text/textoutput.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

int64_t DirectTextDraws = 0;

namespace {

// TextOut's word-wrap buffer: made on first use, kept until shut-down.
int32_t* WordWrapBuffer = nullptr;
constexpr int32_t kWordWrapBufferWords = 32768;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

bool SameStyle(const vlTextState& a, const vlTextState& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------
// Tag values

bool IsConstantChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '!';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one value at text[*i]: #CONSTANT or a number.
int ReadTagValue(vlState* vm, const char* text, size_t length, size_t* i, double* out) {
    size_t p = *i;
    if (p < length && text[p] == '"') return ERR_VALUEEXPECTED;
    if (p < length && text[p] == '#') {
        p++;
        char name[65];
        size_t n = 0;
        while (p < length && IsConstantChar(text[p])) {
            if (n >= 64) return ERR_SYNTAXERROR;
            name[n++] = text[p++];
        }
        name[n] = '\0';
        if (n == 0) return ERR_SYNTAXERROR;
        const char* string = nullptr;
        double number = 0;
        if (vm == nullptr || LookupConstant(vm, name, &string, &number) == 0) {
            SetErrorString(name);
            return ERR_FINDCST;
        }
        if (string != nullptr) return ERR_VALUEEXPECTED;
        *out = number;
        *i = p;
        return 0;
    }
    bool negative = false;
    if (p < length && text[p] == '-') {
        negative = true;
        p++;
    }
    double value = 0;
    auto digits = [&](int base) {
        const size_t start = p;
        while (p < length) {
            const int d = base == 2 ? (text[p] == '0' || text[p] == '1' ? text[p] - '0' : -1) : HexDigit(text[p]);
            if (d < 0) break;
            value = value * base + d;
            p++;
        }
        return p > start;
    };
    bool ok = false;
    if (p < length && text[p] == '$') {
        p++;
        ok = digits(16);
    } else if (p < length && text[p] == '%') {
        p++;
        ok = digits(2);
    } else if (p + 1 < length && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X')) {
        p += 2;
        ok = digits(16);
    } else {
        const size_t start = p;
        while (p < length && ((text[p] >= '0' && text[p] <= '9') || text[p] == '.')) p++;
        if (p > start) {
            const std::string number(text + start, p - start);
            char* end = nullptr;
            value = std::strtod(number.c_str(), &end);
            ok = end != nullptr && *end == '\0';
        }
    }
    if (!ok) return ERR_SYNTAXERROR;
    *out = negative ? -value : value;
    *i = p;
    return 0;
}

// ---------------------------------------------------------------------------
// The layout engine

class Layout {
public:
    Layout(vlState* vm, const vlTextLayerState* state, int raw, int print, vlTextLayout* out)
        : vm_(vm), s_(*state), raw_(raw != 0), print_(print != 0), out_(*out) {}

    int Run();

private:
    int Tag(const char* text, size_t length, size_t* i);
    int AddChar(char c);
    int MakeRun();
    int MakeRunUpTo(size_t end);
    int EndWord();
    int Break();
    int Tab();
    int NewLine();
    int Measure(vlTextRun* r) {
        r->extent = vlTextExtent{};
        if (r->length <= 0) return 0;
        return MeasureStyledText(r->text, r->length, s_.encoding, &r->extent, &r->style);
    }

    vlState* vm_;
    const vlTextLayerState& s_;
    bool raw_, print_;
    vlTextLayout& out_;

    vlTextState cur_{};      // the style in force
    vlTextState pending_{};  // the style of the pending text
    std::vector<uint32_t> colours_;  // the colour stack
    size_t pendStart_ = 0;   // plain index where the pending text starts
    int64_t x_ = 0, y_ = 0;
    int32_t h_ = 0;
    int64_t lineStartX_ = 0;
    size_t lineStartPlain_ = 0;
    // The word being read.
    bool inWord_ = false;
    size_t wordStartPlain_ = 0;
    size_t wordFirstRun_ = 0;  // runs made since the word began start here
    bool wordStyleChange_ = false;
    int32_t wordNumber_ = 0;
    int32_t nextTableEntry_ = 0;
    int32_t nextTab_ = 0;
};

int Layout::MakeRun() { return MakeRunUpTo(out_.plain.size()); }

// Makes a run of the pending text up to plain index end. Runs hold plain
// indices in place of text pointers until the buffer stops growing.
int Layout::MakeRunUpTo(size_t end) {
    if (end <= pendStart_) return 0;
    vlTextRun r{};
    r.length = int32_t(end - pendStart_);
    r.x = int32_t(x_);
    r.y = int32_t(y_);
    r.style = pending_;
    r.text = out_.plain.data() + pendStart_;
    if (const int err = Measure(&r); err != 0) return err;
    r.text = reinterpret_cast<const char*>(pendStart_);
    out_.runs.push_back(r);
    x_ += r.extent.width;
    pendStart_ = end;
    return 0;
}

int Layout::AddChar(char c) {
    if (out_.plain.size() > pendStart_ && !SameStyle(cur_, pending_)) {
        if (inWord_) wordStyleChange_ = true;
        if (const int err = MakeRun(); err != 0) return err;
    }
    if (out_.plain.size() == pendStart_) pending_ = cur_;
    const bool separator = IsSeparator(c);
    if (!separator && !inWord_) {
        inWord_ = true;
        wordStartPlain_ = out_.plain.size();
        wordFirstRun_ = out_.runs.size();
        wordStyleChange_ = false;
    }
    out_.plain.push_back(c);
    return 0;
}

// Moves the current word (its runs and the pending text) to the next line.
int Layout::Break() {
    // Split the first run that holds part of the word.
    if (wordFirstRun_ < out_.runs.size()) {
        vlTextRun& first = out_.runs[wordFirstRun_];
        const size_t start = size_t(reinterpret_cast<uintptr_t>(first.text));
        if (start < wordStartPlain_) {
            vlTextRun word = first;
            first.length = int32_t(wordStartPlain_ - start);
            word.text = reinterpret_cast<const char*>(wordStartPlain_);
            word.length -= first.length;
            first.text = out_.plain.data() + start;
            if (const int err = Measure(&first); err != 0) return err;
            first.text = reinterpret_cast<const char*>(start);
            out_.runs.insert(out_.runs.begin() + std::ptrdiff_t(wordFirstRun_) + 1, word);
            wordFirstRun_++;
            vlTextRun& moved = out_.runs[wordFirstRun_];
            moved.text = out_.plain.data() + wordStartPlain_;
            if (const int err = Measure(&moved); err != 0) return err;
            moved.text = reinterpret_cast<const char*>(wordStartPlain_);
        }
    } else if (pendStart_ < wordStartPlain_) {
        // The pending text before the word stays on this line.
        if (const int err = MakeRunUpTo(wordStartPlain_); err != 0) return err;
        wordFirstRun_ = out_.runs.size();
    }
    y_ += h_;
    x_ = 0;
    for (size_t k = wordFirstRun_; k < out_.runs.size(); k++) {
        out_.runs[k].x = int32_t(x_);
        out_.runs[k].y = int32_t(y_);
        x_ += out_.runs[k].extent.width;
    }
    lineStartX_ = 0;
    lineStartPlain_ = wordStartPlain_;
    return 0;
}

int Layout::EndWord() {
    if (!inWord_) return 0;
    inWord_ = false;
    const int32_t number = wordNumber_++;
    bool wrap = false;
    if (s_.wordWrap != nullptr) {
        if (nextTableEntry_ < s_.wordWrapCount && s_.wordWrap[nextTableEntry_] == number) {
            nextTableEntry_++;
            wrap = true;
        }
    } else if (s_.wrapWidth > 0) {
        vlTextRun probe{};
        probe.text = out_.plain.data() + pendStart_;
        probe.length = int32_t(out_.plain.size() - pendStart_);
        probe.style = pending_;
        if (const int err = Measure(&probe); err != 0) return err;
        const int64_t right = x_ + probe.extent.inkWidth + probe.extent.growRight;
        const bool firstOnLine = lineStartPlain_ == wordStartPlain_ && lineStartX_ == 0;
        if (right > s_.wrapWidth && !(firstOnLine && !wordStyleChange_)) {
            wrap = true;
            out_.moved.push_back(number);
        }
    }
    return wrap ? Break() : 0;
}

int Layout::NewLine() {
    if (const int err = MakeRun(); err != 0) return err;
    y_ += h_;
    x_ = 0;
    lineStartX_ = 0;
    lineStartPlain_ = out_.plain.size();
    return 0;
}

int Layout::Tab() {
    if (const int err = MakeRun(); err != 0) return err;
    int32_t stop = -1;
    if (s_.tabTable != nullptr) {
        stop = nextTab_ < s_.tabTableCount ? s_.tabTable[nextTab_] : -1;
        nextTab_++;
        if (stop >= s_.tabCount) stop = -1;
    } else {
        for (int32_t k = 0; k < s_.tabCount; k++) {
            if (s_.tabStops[k] > x_ + s_.leftMargin) {
                stop = k;
                break;
            }
        }
        if (stop >= 0 && s_.wrapWidth > 0 && s_.wrapWidth <= s_.tabStops[stop] - s_.leftMargin) stop = -1;
    }
    out_.tabs.push_back(stop);
    if (stop < 0) return NewLine();
    x_ = int64_t{s_.tabStops[stop]} - s_.leftMargin;
    return 0;
}

int Layout::Tag(const char* t, size_t n, size_t* i) {
    size_t p = *i + 1;  // after the '['
    auto skip = [&] {
        while (p < n && IsBlank(t[p])) p++;
    };
    skip();
    bool closing = false;
    if (p < n && t[p] == '/') {
        closing = true;
        p++;
        skip();
    }
    enum { B, I, U, COLOR, SHADOW, EDGE } kind;
    auto letterTag = [&](char letter) {
        return p < n && (t[p] == letter || t[p] == letter - 32) &&
               (p + 1 >= n || IsBlank(t[p + 1]) || t[p + 1] == ']');
    };
    auto nameTag = [&](const char* name) {
        const size_t len = std::strlen(name);
        return p + len <= n && Strnicmp(t + p, name, len) == 0;
    };
    if (letterTag('b')) {
        kind = B, p += 1;
    } else if (letterTag('i')) {
        kind = I, p += 1;
    } else if (letterTag('u')) {
        kind = U, p += 1;
    } else if (nameTag("color")) {
        kind = COLOR, p += 5;
    } else if (nameTag("shadow")) {
        kind = SHADOW, p += 6;
    } else if (nameTag("edge")) {
        kind = EDGE, p += 4;
    } else {
        return ERR_UNKTEXTFMT;
    }
    skip();
    double values[3];
    int count = 0;
    if (!closing && kind >= COLOR && p < n && t[p] == '=') {
        p++;
        for (;;) {
            skip();
            if (count == 3) break;
            if (const int err = ReadTagValue(vm_, t, n, &p, &values[count]); err != 0) return err;
            count++;
            skip();
            if (p < n && t[p] == ',') {
                p++;
                continue;
            }
            break;
        }
    }
    if (p >= n || t[p] != ']') return ERR_SQBRACKETCLOSE;
    *i = p + 1;
    auto bits = [&](uint32_t bit) {
        if (closing)
            cur_.style &= ~bit;
        else
            cur_.style |= bit;
    };
    switch (kind) {
    case B: bits(TEXTSTYLE_BOLD); break;
    case I: bits(TEXTSTYLE_ITALIC); break;
    case U: bits(TEXTSTYLE_UNDERLINED); break;
    case COLOR:
        if (closing) {
            if (colours_.empty()) return ERR_TEXTSYNTAX;
            cur_.color = colours_.back();
            colours_.pop_back();
        } else {
            if (count == 0) return ERR_TEXTARG;
            colours_.push_back(cur_.color);
            cur_.color = TruncUInt32View(values[0]);
        }
        break;
    case SHADOW:
        if (!closing && count >= 2 && (values[1] < 1 || values[1] > 64)) return ERR_WRONGUSAGE;
        bits(TEXTSTYLE_SHADOW);
        if (!closing && count >= 1) cur_.shadowColor = TruncUInt32View(values[0]);
        if (!closing && count >= 2) cur_.shadowDistance = TruncInt32NaNMin(values[1]);
        if (!closing && count >= 3) cur_.shadowDirection = TruncUInt32View(values[2]) & 0xFF;
        break;
    case EDGE:
        if (!closing && count >= 2 && (values[1] < 1 || values[1] > 8)) return ERR_WRONGUSAGE;
        bits(TEXTSTYLE_EDGE);
        if (!closing && count >= 1) cur_.edgeColor = TruncUInt32View(values[0]);
        if (!closing && count >= 2) cur_.edgeSize = TruncInt32NaNMin(values[1]);
        break;
    }
    if (inWord_ && !SameStyle(cur_, pending_) && out_.plain.size() > pendStart_) wordStyleChange_ = true;
    return 0;
}

int Layout::Run() {
    cur_ = s_.style;
    pending_ = cur_;
    h_ = cur_.font != nullptr ? cur_.font->height : 0;
    const char* t = s_.text != nullptr ? s_.text : "";
    // A NUL is a character like any other (the font draws and measures
    // it as it does every byte) that separates words.
    const size_t n = s_.text != nullptr ? s_.textLength : 0;
    if (print_) x_ = int64_t{s_.cursorX} - s_.leftMargin;
    lineStartX_ = x_;
    out_.plain.reserve(n + 1);
    if (n == 0) {
        if (const int err = AddChar(' '); err != 0) return err;
    }
    for (size_t i = 0; i < n;) {
        const char c = t[i];
        if (c == '[' || c == ']') {
            if (i + 1 < n && t[i + 1] == c) {
                if (const int err = AddChar(c); err != 0) return err;
                i += 2;
                continue;
            }
            if (raw_) {
                if (const int err = AddChar(c); err != 0) return err;
                i++;
                continue;
            }
            if (c == ']') return ERR_TEXTSYNTAX;
            if (const int err = Tag(t, n, &i); err != 0) return err;
            continue;
        }
        i++;
        if (c == '\r') {
            if (const int err = EndWord(); err != 0) return err;
            continue;
        }
        if (IsSeparator(c)) {
            if (const int err = EndWord(); err != 0) return err;
        }
        if (c == '\n') {
            if (const int err = NewLine(); err != 0) return err;
            continue;
        }
        if (c == '\t' && print_) {
            if (const int err = Tab(); err != 0) return err;
            continue;
        }
        if (const int err = AddChar(c == '\t' ? ' ' : c); err != 0) return err;
    }
    if (const int err = EndWord(); err != 0) return err;
    if (const int err = MakeRun(); err != 0) return err;
    out_.endX = SaturateInt32(x_);
    out_.endY = SaturateInt32(y_);

    // Each line's last run loses its trailing blanks where alignment or an
    // underline would count them.
    for (size_t k = 0; k < out_.runs.size();) {
        vlTextRun& r = out_.runs[k];
        const bool last = k + 1 == out_.runs.size() || out_.runs[k + 1].y != r.y;
        const size_t start = size_t(reinterpret_cast<uintptr_t>(r.text));
        if (last && (s_.align != TEXTALIGN_LEFT || (r.style.style & TEXTSTYLE_UNDERLINED))) {
            int32_t length = r.length;
            while (length > 0 && out_.plain[start + size_t(length) - 1] == ' ') length--;
            if (length == 0) {
                out_.runs.erase(out_.runs.begin() + std::ptrdiff_t(k));
                continue;
            }
            if (length != r.length) {
                r.length = length;
                r.text = out_.plain.data() + start;
                if (const int err = Measure(&r); err != 0) return err;
                r.text = reinterpret_cast<const char*>(start);
            }
        }
        k++;
    }
    // The buffer is final: indices become pointers, the runs a list.
    for (size_t k = 0; k < out_.runs.size(); k++) {
        vlTextRun& r = out_.runs[k];
        r.text = out_.plain.data() + reinterpret_cast<uintptr_t>(r.text);
        r.next = k + 1 < out_.runs.size() ? &out_.runs[k + 1] : nullptr;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Output

// The direct path: no runs, no image, each line drawn straight into the
// display's picture where the general path puts it: the lines are measured
// first for the geometry of the image that path would make (its y placed
// against that image's height, its window update that image's box). True
// when it drew.
bool DirectPath(const vlTextLayerState& s, int32_t objectType, int32_t x, int32_t y, int32_t* endX, int32_t* endY) {
    if ((s.style.style & ~uint32_t(TEXTSTYLE_NORMAL | TEXTSTYLE_ANTIALIAS)) != 0) return false;
    if ((s.style.color >> 24) != 0 || s.wordWrap != nullptr || s.align != TEXTALIGN_LEFT) return false;
    vlFont* font = s.style.font;
    if (font == nullptr || font->engine == FONTKIND_COLORBITMAP) return false;
    const char* t = s.text;
    const size_t n = s.textLength;
    if (n == 0 || std::memchr(t, '\t', n) != nullptr) return false;
    // Brackets (tags, and doubled ones too) take the general path.
    if (std::memchr(t, '[', n) != nullptr || std::memchr(t, ']', n) != nullptr) return false;
    if (objectType == TEXTOBJ_TEXTOUT && x <= VL_POS_BOTTOMOUT + 4999 && x >= VL_POS_CENTER - 4999) return false;
    const bool print = objectType == TEXTOBJ_PRINT;
    const int64_t startX = print ? int64_t{s.cursorX} - s.leftMargin : 0;
    if (s.wrapWidth > 0 && std::memchr(t, '\n', n) != nullptr) return false;
    vlTextClip clip{};
    vlBitMap* target = DirectTextTarget(&clip);
    if (target == nullptr) return false;

    // The lines (split at LF, CR dropped) and the box of their image, from
    // the first line's start: the rows of every line with text and the ink
    // beyond them.
    struct Line {
        std::string text;
        vlTextExtent extent;
    };
    std::vector<Line> lines;
    const int32_t h = font->height;
    bool ink = false;
    int64_t minLeft = 0, maxRight = 0, top = 0, bottom = 0;
    for (size_t start = 0, i = 0; i <= n; i++) {
        if (i < n && t[i] != '\n') continue;
        Line& line = lines.emplace_back();
        line.text.assign(t + start, i - start);
        line.text.erase(std::remove(line.text.begin(), line.text.end(), '\r'), line.text.end());
        start = i + 1;
        if (line.text.empty()) continue;
        MeasureStyledText(line.text.data(), SaturateInt32(int64_t(line.text.size())), s.encoding, &line.extent,
                          &s.style);
        const vlTextExtent& e = line.extent;
        int32_t inkTop = 0, inkBottom = 0;
        TextInkRows(font, e, &inkTop, &inkBottom);
        const int64_t lineY = int64_t{h} * int64_t(lines.size() - 1);
        ink = true;
        minLeft = std::min<int64_t>(minLeft, std::min(e.minX, 0));
        maxRight = std::max<int64_t>(maxRight, e.inkWidth);
        top = std::min<int64_t>(top, lineY + std::min(inkTop, 0));
        bottom = std::max<int64_t>(bottom, lineY + std::max(inkBottom, h + 1));
    }
    if (s.wrapWidth > 0 && startX + maxRight > s.wrapWidth) return false;
    const int32_t width = SaturateInt32(std::max<int64_t>(maxRight - minLeft, 1));
    const int32_t height = SaturateInt32(bottom - top);
    // Where the first line starts; a TextOut's y is placed as the image's.
    const int64_t originX = (print ? int64_t{s.leftMargin} : x) + startX;
    const int64_t originY = print || !ink ? y : ResolveYPos(y, height, 0, 0);
    for (size_t k = 0; k < lines.size(); k++) {
        const Line& line = lines[k];
        if (line.text.empty()) continue;
        RenderText(font, target, nullptr, SaturateInt32(k == 0 ? originX : originX - startX),
                   SaturateInt32(originY + int64_t{h} * int64_t(k)), line.text.data(), int32_t(line.text.size()),
                   s.style.style, s.encoding, &clip, int32_t(s.style.color & 0xFFFFFF));
    }
    *endX = SaturateInt32((lines.size() == 1 ? startX : 0) + lines.back().extent.width);
    *endY = SaturateInt32(int64_t{h} * int64_t(lines.size() - 1));
    DirectTextDraws++;
    if (ink)
        ShowDirectTextRect(SaturateInt32(originX + minLeft), SaturateInt32(originY + top), width, height);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Layer states

vlTextLayerState* CopyTextLayerState(const vlTextLayerState* state) {
    auto* copy = static_cast<vlTextLayerState*>(AllocMemory(sizeof(vlTextLayerState), 1));
    if (copy == nullptr) return nullptr;
    *copy = *state;
    copy->bitmap = nullptr;
    copy->mask = nullptr;
    copy->alpha = nullptr;
    copy->text = nullptr;
    copy->wordWrap = nullptr;
    copy->tabTable = nullptr;
    bool ok = true;
    if (state->text != nullptr) {
        copy->text = static_cast<char*>(AllocMemory(state->textLength + 1, 0));
        ok = copy->text != nullptr;
        if (ok) {
            std::memcpy(copy->text, state->text, state->textLength);
            copy->text[state->textLength] = '\0';
        }
    }
    if (ok && state->wordWrap != nullptr) {
        copy->wordWrap = static_cast<int32_t*>(AllocMemoryArray(size_t(state->wordWrapCount) + 1, sizeof(int32_t), 1));
        ok = copy->wordWrap != nullptr;
        if (ok) std::memcpy(copy->wordWrap, state->wordWrap, size_t(state->wordWrapCount) * sizeof(int32_t));
    }
    if (ok && state->tabTable != nullptr && state->tabTableCount > 0) {
        copy->tabTable = static_cast<int32_t*>(AllocMemoryArray(size_t(state->tabTableCount), sizeof(int32_t), 0));
        ok = copy->tabTable != nullptr;
        if (ok) std::memcpy(copy->tabTable, state->tabTable, size_t(state->tabTableCount) * sizeof(int32_t));
    }
    if (!ok) {
        FreeTextLayerState(copy);
        return nullptr;
    }
    return copy;
}

void FreeTextLayerState(vlTextLayerState* state) {
    if (state == nullptr) return;
    FreeVLBitMap(state->bitmap);
    FreeMaskBitMap(state->mask);
    FreeAlphaBitMap(state->alpha);
    FreeMemory(state->text);
    FreeMemory(state->wordWrap);
    FreeMemory(state->tabTable);
    FreeMemory(state);
}

int LayoutText(vlState* vm, const vlTextLayerState* state, int raw, int print, vlTextLayout* out) {
    *out = vlTextLayout{};
    Layout layout(vm, state, raw, print, out);
    const int err = layout.Run();
    // Runs hold buffer indices until the end: a failed layout keeps none.
    if (err != 0) out->runs.clear();
    return err;
}

// ---------------------------------------------------------------------------
// DrawText

namespace {

bool IsIdentityMatrix(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }

// How a transform reaches the text: the font's scale factors (1 when the
// font is not scaled) and what is left for the finished image.
struct TextScale {
    bool fontScaled = false;
    double sx = 1.0, sy = 1.0;
    double rest[4] = {1, 0, 0, 1};
};

TextScale SplitTransform(const double m[4], const vlFont* font) {
    TextScale t;
    std::copy(m, m + 4, t.rest);
    if (IsIdentityMatrix(m) || font == nullptr || !font->scalable) return t;
    if (m[1] == 0.0 && m[2] == 0.0) {
        // A pure scale: the glyphs at the target size, flips left over.
        t.fontScaled = true;
        t.sx = std::fabs(m[0]);
        t.sy = std::fabs(m[3]);
        t.rest[0] = m[0] < 0 ? -1.0 : 1.0;
        t.rest[3] = m[3] < 0 ? -1.0 : 1.0;
        return t;
    }
    // A rotation with equal scales: the glyphs at the scale, the turn left
    // over.
    const double s = std::hypot(m[0], m[1]);
    if (s > 0 && std::fabs(m[0] - m[3]) <= 0.01 * s && std::fabs(m[1] + m[2]) <= 0.01 * s &&
        std::fabs(std::hypot(m[2], m[3]) - s) <= 0.01 * s) {
        t.fontScaled = true;
        t.sx = t.sy = s;
        for (double& v : t.rest) v /= s;
    }
    return t;
}

int32_t ScaleRound(int32_t v, double f) { return TruncInt32NaNZero(std::floor(v * f + 0.5)); }

// The font's scale back to 1 on every way out.
struct FontScaleGuard {
    vlFont* font = nullptr;
    ~FontScaleGuard() {
        if (font != nullptr) ScaleFont(font, 1.0, 1.0);
    }
};

// A text drawn as a layer keeps its shadow, edge and colour transparency as
// the layer's own shadow, border and transparency.
void MoveTextEffectsToTags(vlTextState* style, vlDrawTags* tags) {
    if (style->style & TEXTSTYLE_SHADOW) {
        tags->shadow.on = 1;
        tags->shadow.colour = style->shadowColor;
        tags->shadow.size = style->shadowDistance;
        tags->shadow.direction = int32_t(style->shadowDirection);
        tags->needsRedraw = 1;
    }
    if (style->style & TEXTSTYLE_EDGE) {
        tags->border.on = 1;
        tags->border.colour = style->edgeColor;
        tags->border.size = style->edgeSize;
        tags->needsRedraw = 1;
    }
    style->style &= ~uint32_t(TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE);
    if (style->style == 0) style->style = TEXTSTYLE_NORMAL;
    if ((style->color >> 24) != 0) {
        tags->transparency = int32_t(style->color >> 24);
        style->color &= 0xFFFFFF;
        tags->needsRedraw = 1;
    }
}

// A table of a layout kept in the layer's text, so that the layer renders
// again with the same line breaks and tab stops. False when out of memory.
bool KeepTable(const std::vector<int32_t>& from, int32_t** table, int32_t* count) {
    if (*table != nullptr || from.empty()) return true;
    *table = static_cast<int32_t*>(AllocMemoryArray(from.size() + 1, sizeof(int32_t), 1));
    if (*table == nullptr) return false;
    std::copy(from.begin(), from.end(), *table);
    *count = int32_t(from.size());
    return true;
}

// Print and TextOut with layers on: the text becomes a layer of the current
// BGPic that owns the image placed at (x, y) (under a transform it gets
// none and renders itself) and a copy of the text with the line breaks and
// tab stops of this layout, its origin as requested position. A plain layer
// on top is drawn at once. With DRAWTEXT_LAYERINDEX the layer goes in at
// that index, with the transform of the layer there (its matrix made for
// this image's size), and is left to the redraw its insertion causes. The
// image is taken over in every case.
int AddTextLayer(vlState* vm, const vlTextLayerState& text, int32_t objectType, const vlTextLayout& layout,
                 vlTextImage* image, int32_t x, int32_t y, int64_t originX, int64_t originY,
                 const vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags, int32_t layerIndex) {
    const int32_t w = image->width, h = image->height;
    vlTextLayerState* copy = CopyTextLayerState(&text);
    auto* state = static_cast<vlLayerState*>(AllocMemory(sizeof(vlLayerState), 1));
    if (copy == nullptr || state == nullptr || !KeepTable(layout.moved, &copy->wordWrap, &copy->wordWrapCount) ||
        !KeepTable(layout.tabs, &copy->tabTable, &copy->tabTableCount)) {
        FreeTextLayerState(copy);
        FreeMemory(state);
        FreeTextImage(image);
        return ERR_MEM;
    }
    state->content = copy;
    copy->requestedX = state->requestedX = SaturateInt32(originX);
    copy->requestedY = state->requestedY = SaturateInt32(originY);
    copy->requestedWidth = state->requestedWidth = w;
    copy->requestedHeight = state->requestedHeight = h;
    vlDrawTransform t;
    if (transform != nullptr)
        t = *transform;
    else
        CopyDefaultDrawTransform(&t);
    const bool atIndex = (flags & DRAWTEXT_LAYERINDEX) != 0;
    if (atIndex) GetLayerMatrix(&t, w, h);
    const bool transformed = !IsIdentityMatrix(t.matrix);
    vlBitMap* bitmap = image->bitmap;
    vlPlane* mask = image->mask;
    vlPlane* alpha = image->alpha;
    if (transformed) {
        FreeTextImage(image);
        bitmap = nullptr;
        mask = alpha = nullptr;
    }
    // On a display that scales its layers the layer is drawn at the
    // display's scale, and shown, by AddLayer: the text is not blitted there.
    uint32_t addFlags = (flags & ~(DRAWTEXT_LAYERINDEX | DRAWTEXT_FORLAYER | DRAWTEXT_RETURNIMAGE |
                                   DRAWTEXT_SCALECURSOR | DRAWTEXT_REPLACE)) |
                        VL_ADDLAYER_DISPLAYSCALE;
    if (atIndex && (flags & DRAWTEXT_REPLACE)) addFlags |= VL_ADDLAYER_REPLACE;
    if (const int err = AddLayer(vm, objectType, vlObjectId{0, nullptr}, x, y, w, h, &t, tags, bitmap, mask, alpha,
                                 state, atIndex ? layerIndex : -1, addFlags);
        err != 0 || transformed || atIndex)
        return err;
    const bool plain = !tags->hidden && tags->transparency == 0 && !HasActiveFilter(tags->filters) &&
                       !tags->shadow.on && !tags->border.on && tags->insertPosition <= 0;
    if (!plain) return 0;
    return BlitTextImageToOutput(vm, bitmap, mask, alpha, w, h, SaturateInt32(x - int64_t(w * t.anchorX)),
                                 SaturateInt32(y - int64_t(h * t.anchorY)));
}

}  // namespace

int DrawText(vlState* vm, vlTextLayerState* state, int32_t objectType, int raw, const vlDrawTransform* transform,
             const vlDrawTags* tags, uint32_t flags, vlTextImage* image, int32_t layerIndex) {
    vlFont* font = state->style.font;
    if ((state->style.style & TEXTSTYLE_ANTIALIAS) && (font == nullptr || !font->antiAlias)) return ERR_ANTIALIAS;
    const bool plainTags = tags == nullptr || (tags->needsRedraw == 0 && tags->transparency == 0 &&
                                               !HasActiveFilter(tags->filters));
    const bool identity = transform == nullptr || (IsIdentityMatrix(transform->matrix) && transform->anchorX == 0.0 &&
                                                   transform->anchorY == 0.0);
    if (objectType != TEXTOBJ_TEXTOBJECT && !(flags & (DRAWTEXT_FORLAYER | DRAWTEXT_LAYERINDEX)) && !raw &&
        CurrentDisplay != nullptr && plainTags && identity) {
        int32_t endX = 0, endY = 0;
        const int32_t y = objectType == TEXTOBJ_PRINT ? state->cursorY : state->requestedY;
        if (DirectPath(*state, objectType, state->requestedX, y, &endX, &endY)) {
            if (objectType == TEXTOBJ_PRINT) {
                vlDisplay* d = CurrentDisplay;
                d->cursorX = SaturateInt32(int64_t{state->leftMargin} + endX);
                d->cursorY = SaturateInt32(int64_t{d->cursorY} + endY);
            }
            return 0;
        }
    }
    return DrawTextGeneral(vm, state, objectType, raw, transform, tags, flags, image, layerIndex);
}

int DrawTextGeneral(vlState* vm, vlTextLayerState* state, int32_t objectType, int raw,
                    const vlDrawTransform* transform, const vlDrawTags* tags, uint32_t flags, vlTextImage* image,
                    int32_t layerIndex) {
    vlFont* font = state->style.font;
    if ((state->style.style & TEXTSTYLE_ANTIALIAS) && (font == nullptr || !font->antiAlias)) return ERR_ANTIALIAS;
    const bool print = objectType == TEXTOBJ_PRINT;
    // TextOut and Print on a display with layers on leave a layer, laid out
    // and rendered untransformed here (the layer takes the transform).
    vlDisplay* const display = CurrentDisplay;
    const bool layerRoad = (objectType == TEXTOBJ_TEXTOUT || print) && !(flags & DRAWTEXT_FORLAYER) &&
                           display != nullptr && display->layersOn;
    // A layer put in at an index takes the transform of the layer there.
    const bool atIndex = (objectType == TEXTOBJ_TEXTOUT || print) && (flags & DRAWTEXT_LAYERINDEX) &&
                         !(flags & DRAWTEXT_FORLAYER);
    vlDrawTransform layerTransform;
    if (atIndex) {
        if (const int err = LayerCommandGuard(); err != 0) return err;
        const vlLayer* at = GetLayerByIndex(CurrentBGPic, layerIndex);
        if (at == nullptr) return ERR_LAYERRANGE;
        layerTransform = at->transform;
        transform = &layerTransform;
    }
    vlTextLayerState own{};
    vlDrawTags layerTags{};
    if (layerRoad) {
        own = *state;
        layerTags = tags != nullptr ? *tags : DefaultDrawTags;
        // (A text put in at an index comes from a layer: its shadow, edge
        // and transparency are the layer's already.)
        if (!atIndex) MoveTextEffectsToTags(&own.style, &layerTags);
        state = &own;
    }
    static const double kIdentity[4] = {1, 0, 0, 1};
    const double* matrix = transform != nullptr && !layerRoad ? transform->matrix : kIdentity;
    const TextScale scale = SplitTransform(matrix, font);

    // A scaled font draws the text at the target size: the geometry that
    // is counted in pixels scales with it.
    vlTextLayerState scaled = *state;
    FontScaleGuard guard;
    if (scale.fontScaled) {
        guard.font = font;
        ScaleFont(font, scale.sx, scale.sy);
        scaled.wrapWidth = ScaleRound(state->wrapWidth, scale.sx);
        scaled.leftMargin = ScaleRound(state->leftMargin, scale.sx);
        for (int32_t k = 0; k < state->tabCount && k < VL_TEXT_TABSTOPS; k++)
            scaled.tabStops[k] = ScaleRound(state->tabStops[k], scale.sx);
        scaled.style.shadowDistance = ScaleRound(state->style.shadowDistance, std::max(scale.sx, scale.sy));
        scaled.style.edgeSize = ScaleRound(state->style.edgeSize, std::max(scale.sx, scale.sy));
        ClampTextSpacing(&scaled.style);
        if (flags & DRAWTEXT_SCALECURSOR) {
            scaled.cursorX = ScaleRound(state->cursorX, scale.sx);
            scaled.cursorY = ScaleRound(state->cursorY, scale.sy);
        }
    }

    vlTextLayout layout;
    if (const int err = LayoutText(vm, &scaled, raw, print, &layout); err != 0) return err;
    const int32_t startX = print ? scaled.cursorX - scaled.leftMargin : 0;
    // The geometry first: a text drawn into the current output is made
    // only where the output shows it (below).
    vlTextImage rendered{};
    if (const int err = RenderTextRuns(scaled.encoding, startX, scaled.wrapWidth, scaled.align, 1, layout.First(),
                                       &rendered);
        err != 0)
        return err;
    auto paint = [&](const vlTextClip* window) {
        return PaintTextRuns(scaled.encoding, layout.First(), &rendered, window);
    };
    if ((flags & DRAWTEXT_FORLAYER) && state->wordWrap == nullptr && !layout.moved.empty()) {
        state->wordWrap = static_cast<int32_t*>(AllocMemoryArray(layout.moved.size() + 1, sizeof(int32_t), 1));
        if (state->wordWrap == nullptr) {
            FreeTextImage(&rendered);
            return ERR_MEM;
        }
        std::copy(layout.moved.begin(), layout.moved.end(), state->wordWrap);
        state->wordWrapCount = int32_t(layout.moved.size());
    }
    const bool forLayer = (flags & DRAWTEXT_FORLAYER) != 0;
    if (objectType == TEXTOBJ_TEXTOBJECT || (forLayer && (flags & DRAWTEXT_RETURNIMAGE))) {
        if (const int err = paint(nullptr); err != 0) return err;
        // A text object's image takes the rest of the transform itself.
        if (objectType == TEXTOBJ_TEXTOBJECT && !IsIdentityMatrix(scale.rest)) {
            if (const int err = TransformTextObjectImage(vm, &rendered, scale.rest, transform->smooth); err != 0)
                return err;
        }
        if (image != nullptr)
            *image = rendered;
        else
            FreeTextImage(&rendered);
        return 0;
    }

    int32_t x, y;
    if (print) {
        x = SaturateInt32(int64_t{state->leftMargin} + rendered.startX + rendered.xOffset);
        y = SaturateInt32(int64_t{state->cursorY} + rendered.yOffset);
    } else {
        x = SaturateInt32(int64_t{ResolveXPos(state->requestedX, rendered.width, 0, 0)} + rendered.xOffset);
        y = SaturateInt32(int64_t{ResolveYPos(state->requestedY, rendered.height, 0, 0)} + rendered.yOffset);
    }
    // The text origin a layer keeps: Print's left margin and cursor line,
    // TextOut's resolved position.
    const int64_t originX = print ? int64_t{state->leftMargin} : int64_t{x} - rendered.xOffset;
    const int64_t originY = print ? int64_t{state->cursorY} : int64_t{y} - rendered.yOffset;
    if (layerRoad) {
        if (const int err = paint(nullptr); err != 0) return err;
        const int err = AddTextLayer(vm, own, objectType, layout, &rendered, x, y, originX, originY, transform,
                                     &layerTags, flags, layerIndex);
        if (err == 0 && print && !atIndex) {
            display->cursorX = SaturateInt32(int64_t{state->leftMargin} + layout.endX);
            display->cursorY = SaturateInt32(int64_t{display->cursorY} + layout.endY);
        }
        return err;
    }
    const double anchor[2] = {transform != nullptr ? transform->anchorX : 0.0,
                              transform != nullptr ? transform->anchorY : 0.0};
    // The anchor point of the image as drawn (at the font's scale) lands
    // on the placed position.
    const int32_t anchorDX = TruncInt32NaNZero(rendered.width * anchor[0]);
    const int32_t anchorDY = TruncInt32NaNZero(rendered.height * anchor[1]);
    // Text drawn as it is into the current output is made only in the part
    // the output can show (so a text far larger than the output costs no
    // more than the output), unless a filter reads the whole image.
    vlTextClip window = {0, 0, rendered.width, rendered.height}, shown;
    const bool cut = !forLayer && IsIdentityMatrix(scale.rest) &&
                     (tags == nullptr || !HasActiveFilter(tags->filters)) && TextOutputRect(&shown);
    if (cut) {
        const int64_t left = int64_t{x} - anchorDX, top = int64_t{y} - anchorDY;
        const int64_t x0 = std::max<int64_t>(shown.x, left), y0 = std::max<int64_t>(shown.y, top);
        const int64_t x1 = std::min<int64_t>(int64_t{shown.x} + shown.width, left + rendered.width);
        const int64_t y1 = std::min<int64_t>(int64_t{shown.y} + shown.height, top + rendered.height);
        window = {int32_t(x0 - left), int32_t(y0 - top), int32_t(std::max<int64_t>(x1 - x0, 0)),
                  int32_t(std::max<int64_t>(y1 - y0, 0))};
    }
    const int32_t wholeX = rendered.xOffset, wholeY = rendered.yOffset;
    if (const int err = paint(cut ? &window : nullptr); err != 0) return err;
    // The part made lies where it lies in the whole image (an empty part is
    // one pixel of the image, which the output does not show).
    x = SaturateInt32(int64_t{x} + rendered.xOffset - wholeX);
    y = SaturateInt32(int64_t{y} + rendered.yOffset - wholeY);
    vlBitMap* bitmap = rendered.bitmap;
    vlPlane* mask = rendered.mask;
    vlPlane* alpha = rendered.alpha;
    int32_t w = rendered.width, h = rendered.height;
    if (!IsIdentityMatrix(scale.rest)) {
        // What the font could not take turns the finished image.
        vlBitMap* tb = nullptr;
        vlPlane* tm = nullptr;
        vlPlane* ta = nullptr;
        int32_t tx = x, ty = y, tw = w, th = h;
        const int err = ComputeTransformedSize(vm, VL_TRANSFORM_RASTER, nullptr, bitmap, mask, alpha, 0, 0, x, y, w,
                                               h, anchor, scale.rest, transform != nullptr ? transform->smooth : 0,
                                               &tb, &tm, &ta, &tx, &ty, &tw, &th);
        FreeTextImage(&rendered);
        if (err != 0) return err;
        bitmap = rendered.bitmap = tb;
        mask = rendered.mask = tm;
        alpha = rendered.alpha = ta;
        // Turned about the anchor point, which still lies that far into
        // the image it was turned from.
        x = tx, y = ty, w = tw, h = th;
    }
    x = SaturateInt32(int64_t{x} - anchorDX);
    y = SaturateInt32(int64_t{y} - anchorDY);
    if (forLayer) {
        // The layer takes the image; its own draw tags are applied when
        // the layers library composes it.
        rendered.width = w;
        rendered.height = h;
        rendered.placedX = SaturateInt32(x - originX);
        rendered.placedY = SaturateInt32(y - originY);
        if (image != nullptr)
            *image = rendered;
        else
            FreeTextImage(&rendered);
        return 0;
    }
    if (tags != nullptr) {
        if (const int err = ApplyDrawContextEffects(tags, bitmap, &mask, &alpha, w, h); err != 0) {
            rendered.mask = mask;
            rendered.alpha = alpha;
            FreeTextImage(&rendered);
            return err;
        }
        rendered.mask = mask;
        rendered.alpha = alpha;
    }
    const int drawn = BlitTextImageToOutput(vm, bitmap, mask, alpha, w, h, x, y);
    FreeTextImage(&rendered);
    if (drawn != 0) return drawn;
    if (print && display != nullptr) {
        display->cursorX = SaturateInt32(int64_t{state->leftMargin} + layout.endX);
        display->cursorY = SaturateInt32(int64_t{display->cursorY} + layout.endY);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Commands

int PrintString(vlState* vm, const char* text, size_t length, int raw) {
    vlTextLayerState s{};
    s.style = *GetTextState();
    s.text = const_cast<char*>(text);
    s.textLength = length;
    s.align = TEXTALIGN_LEFT;
    s.requestedX = VL_POS_CENTER;
    s.encoding = GetDefaultEncoding();
    if (vlDisplay* d = CurrentDisplay) {
        s.cursorX = d->cursorX;
        s.cursorY = d->cursorY;
        s.leftMargin = d->leftMargin;
        s.wrapWidth = d->rightMargin + 1 - d->leftMargin;
        s.tabCount = std::clamp(d->tabCount, 0, VL_TEXT_TABSTOPS);
        std::copy(d->tabStops, d->tabStops + s.tabCount, s.tabStops);
    }
    return DrawText(vm, &s, TEXTOBJ_PRINT, raw, nullptr, nullptr, 0, nullptr);
}

int PrintValues(vlState* vm, int newline) {
    CheckArgs(vm, 1, -1);
    const int n = vmGetTop(vm);
    std::string text;
    for (int i = 1; i <= n; i++) {
        vmPushString(vm, "tostring");
        vmGetTable(vm, VL_GLOBALSINDEX);
        vmPushValue(vm, i);
        vmCall(vm, 1, 1);
        size_t length = 0;
        const char* piece = vmToString(vm, -1);
        if (piece == nullptr) return ERR_STRINGEXPECTED;
        length = vmStrLen(vm, -1);
        if (i > 1) text += ' ';
        text.append(piece, length);
        vmSetTop(vm, -2);
    }
    if (newline) text += '\n';
    return PrintString(vm, text.data(), text.size(), 0);
}

int PrintCmd(vlState* vm) { return PrintValues(vm, 0); }
int NPrintCmd(vlState* vm) { return PrintValues(vm, 1); }

int TextOutCmd(vlState* vm) {
    CheckArgs(vm, 3, 5);
    const int n = vmGetTop(vm);
    vlTextLayerState s{};
    s.style = *GetTextState();
    s.align = TEXTALIGN_LEFT;
    s.encoding = GetDefaultEncoding();
    s.requestedX = TruncInt32NaNZero(CheckNumber(vm, 1));
    s.requestedY = TruncInt32NaNZero(CheckNumber(vm, 2));
    size_t length = 0;
    s.text = const_cast<char*>(CheckString(vm, 3, &length));
    s.textLength = length;
    if (n == 4 && vmType(vm, 4) == VL_TTABLE) {
        GetTableIntField(vm, 4, "align", &s.align, nullptr);
        GetTableIntField(vm, 4, "wordwrap", &s.wrapWidth, nullptr);
        GetTableIntField(vm, 4, "encoding", &s.encoding, nullptr);
        GetTableUIntField(vm, 4, "color", &s.style.color, nullptr);
        vmPushString(vm, "wordwraptable");
        vmGetTable(vm, 4);
        if (vmType(vm, -1) == VL_TTABLE) {
            if (WordWrapBuffer == nullptr) {
                WordWrapBuffer = static_cast<int32_t*>(AllocMemoryArray(kWordWrapBufferWords, sizeof(int32_t), 1));
                if (WordWrapBuffer == nullptr) return ERR_MEM;
            }
            // Entries from index 0 up to the first nil.
            int32_t count = 0;
            for (;; count++) {
                vmRawGetI(vm, -1, count);
                const bool end = vmType(vm, -1) == VL_TNIL;
                if (!end && count >= kMaxWordWrapEntries) return ERR_INTERNAL;
                if (!end) WordWrapBuffer[count] = TruncInt32NaNMin(vmToNumber(vm, -1));
                vmSetTop(vm, -2);
                if (end) break;
            }
            s.wordWrap = WordWrapBuffer;
            s.wordWrapCount = count;
        }
        vmSetTop(vm, -2);
    } else {
        if (n >= 4) s.align = CheckInteger(vm, 4);
        if (n >= 5) s.wrapWidth = CheckInteger(vm, 5);
    }
    if (s.wrapWidth < 0) return ERR_WRONGUSAGE;
    if (s.encoding != ENCODING_ISO8859_1 && s.encoding != ENCODING_UTF8) return ERR_WRONGUSAGE;
    vlDrawTransform transform{};
    vlDrawTags tags{};
    const int32_t smooth = (s.style.style & TEXTSTYLE_ANTIALIAS) ? 1 : 0;
    if (const int err = ParseDrawTags(vm, 4, 0, 0, 0, 0, smooth, &transform, &tags, DRAWTAGS_DEFAULTS | DRAWTAGS_NOSIZE);
        err != 0)
        return err;
    return DrawText(vm, &s, TEXTOBJ_TEXTOUT, 0, &transform, &tags, 0, nullptr);
}

void FreeWordWrapBuffer() {
    FreeMemory(WordWrapBuffer);
    WordWrapBuffer = nullptr;
}
