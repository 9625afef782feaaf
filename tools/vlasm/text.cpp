/*
 * Converts number, string and name literals between their spelling in assembly text and the bits
 * or bytes a chunk stores. The parsers strip one sign, hand the digits to a shared magnitude
 * reader or to from_chars, and return nullopt for a token that does not fit as a whole. The
 * formatters go the other way and pick a spelling that keeps every stored bit, falling back to a
 * more explicit form when the short one would lose something. The functions keep no state between
 * calls.
 */
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "vlasm_internal.h"

namespace vlasm::detail {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Unsigned magnitude in decimal or 0x hex; nullopt on overflow or junk.
std::optional<uint64_t> ParseMagnitude(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    // A bare "0x" fails the length test and drops to the decimal loop, which refuses the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (char c : s.substr(2)) {
            int d = HexDigit(c);
            // A value above UINT64_MAX >> 4 already uses its top four bits, and the shift would
            // push them out. Leading zeros are therefore free, but a 17th significant digit is
            // refused.
            if (d < 0 || v > (UINT64_MAX >> 4)) return std::nullopt;
            v = (v << 4) | uint64_t(d);
        }
        return v;
    }
    for (char c : s) {
        if (!IsDigit(c)) return std::nullopt;
        uint64_t d = uint64_t(c - '0');
        // The test is rearranged so that it cannot overflow itself. With v = 1844674407370955161,
        // a last digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit to
        // 1844674407370955160 and fails.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// [digits][.digits][(e|E)[+-]digits], with at least one mantissa digit.
bool IsDecimal(std::string_view s) {
    size_t i = 0, digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    // Digits on both sides of the point share one count, so "5." and ".5" pass and "." does not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

// Accepts -INT64_MAX to INT64_MAX. INT64_MIN is refused because its magnitude is one too large,
// which also keeps the negation from overflowing.
std::optional<int64_t> ParseInteger(std::string_view tok) {
    bool neg = false;
    if (!tok.empty() && (tok[0] == '-' || tok[0] == '+')) {
        neg = tok[0] == '-';
        tok.remove_prefix(1);
    }
    auto mag = ParseMagnitude(tok);
    if (!mag || *mag > uint64_t(INT64_MAX)) return std::nullopt;
    return neg ? -int64_t(*mag) : int64_t(*mag);
}

std::optional<uint64_t> ParseNumberBits(std::string_view tok) {
    if (tok == "nan") return kQuietNanBits;
    if (tok.starts_with("bits:")) {
        std::string_view hex = tok.substr(5);
        // Eighteen characters are "0x" and 16 digits, a full 64-bit pattern. Requiring the prefix
        // keeps ParseMagnitude off its decimal path.
        if (hex.size() < 3 || hex.size() > 18 || hex[0] != '0' || (hex[1] != 'x' && hex[1] != 'X')) return std::nullopt;
        return ParseMagnitude(hex);
    }
    bool neg = false;
    if (!tok.empty() && (tok[0] == '-' || tok[0] == '+')) {
        neg = tok[0] == '-';
        tok.remove_prefix(1);
    }
    double d;
    if (tok == "inf") {
        d = INFINITY;
    } else if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) {
        auto mag = ParseMagnitude(tok);
        if (!mag) return std::nullopt;
        d = double(*mag);
    } else {
        // from_chars would also take spellings such as "infinity", so the grammar is checked
        // first. A value out of range, such as 1e999, then fails through r.ec.
        if (!IsDecimal(tok)) return std::nullopt;
        auto r = std::from_chars(tok.data(), tok.data() + tok.size(), d, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != tok.data() + tok.size()) return std::nullopt;
    }
    // Negating after the conversion gives "-0" its sign bit, so it stays distinct from "0".
    if (neg) d = -d;
    return std::bit_cast<uint64_t>(d);
}

std::string FormatNumber(uint64_t bits) {
    double d = std::bit_cast<double>(bits);
    char buf[64];
    if (std::isnan(d)) {
        if (bits == kQuietNanBits) return "nan";
        std::snprintf(buf, sizeof buf, "bits:0x%016llX", (unsigned long long)bits);
        return buf;
    }
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    auto r = std::to_chars(buf, buf + sizeof buf, d);   // shortest form that reads back exactly
    return std::string(buf, r.ptr);
}

// A final zero byte selects the plain quoted form and is left out of the text: the bytes h, i, 0
// give "hi", while h, i alone give raw"hi". An empty record is raw too.
std::string FormatStored(std::string_view stored) {
    bool plain = !stored.empty() && stored.back() == '\0';
    std::string_view body = plain ? stored.substr(0, stored.size() - 1) : stored;
    std::string out = plain ? "\"" : "raw\"";
    // Unsigned, so that byte 0xFF prints as \xFF and is not widened from a negative char.
    for (unsigned char c : body) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += char(c);
                } else {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                }
        }
    }
    out += '"';
    return out;
}

bool IsIdentifier(std::string_view s) {
    if (s.empty() || IsDigit(s[0])) return false;
    for (char c : s)
        if (!(IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
    return true;
}

bool IsOperandLike(std::string_view s) {
    if (s.size() < 2 || (s[0] != 'r' && s[0] != 'k' && s[0] != 'u')) return false;
    for (char c : s.substr(1))
        if (!IsDigit(c)) return false;
    return true;
}

std::string FormatName(std::string_view stored) {
    if (!stored.empty() && stored.back() == '\0') {
        std::string_view body = stored.substr(0, stored.size() - 1);
        // A name that would read as an operand, such as r5, or as one of these three words is
        // quoted instead.
        if (IsIdentifier(body) && !IsOperandLike(body) && body != "from" && body != "none" && body != "nil")
            return std::string(body);
    }
    return FormatStored(stored);
}

}  // namespace vlasm::detail
