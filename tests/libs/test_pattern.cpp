// The pattern matcher: classes, sets, quantifiers, captures, anchors,
// balanced runs, frontiers and back-references, its errors and its limits.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libs/pattern.h"
#include "libs/strlib.h"
#include "support/harness.h"
#include "vm/errcodes.h"

namespace {

// The first match at or after `from`, as the find iterator searches:
// the match itself and its captures (a position capture as "@n").
struct Found {
    int code = 0;
    bool matched = false;
    size_t start = 0;
    std::string whole;
    std::vector<std::string> captures;
};

Found Search(const std::string& subject, const std::string& pattern, size_t from = 0) {
    Found f;
    // Exact-size copies, so that ASan sees any read beyond either text.
    // (new char[0] is a valid, non-null pointer, like an empty VM string.)
    struct Exact {
        std::unique_ptr<char[]> bytes;
        size_t n;
        explicit Exact(const std::string& t) : bytes(new char[t.size()]), n(t.size()) {
            std::memcpy(bytes.get(), t.data(), n);
        }
        char* data() const { return bytes.get(); }
        size_t size() const { return n; }
    } s(subject), p(pattern);
    vlMatchState ms;
    const char* pat = PatternInit(&ms, nullptr, s.data(), s.size(), p.data(), p.size());
    for (size_t at = from; at <= s.size(); at++) {
        const char* e;
        f.code = PatternMatch(&ms, s.data() + at, pat, &e);
        if (f.code != 0) return f;
        if (e == nullptr) continue;
        f.matched = true;
        f.start = at;
        f.whole.assign(static_cast<const char*>(s.data() + at), e);
        for (int i = 0; i < ms.level; i++) {
            const vlPatternCapture& c = ms.capture[i];
            if (c.length == VL_CAP_POSITION) {
                f.captures.push_back("@" + std::to_string(c.start - s.data() + 1));
            } else if (c.length == VL_CAP_UNFINISHED) {
                f.captures.push_back("<open>");
            } else {
                f.captures.emplace_back(c.start, size_t(c.length));
            }
        }
        return f;
    }
    return f;
}

struct MatchCase {
    const char* subject;
    const char* pattern;
    const char* whole;   // NULL: no match
    size_t start;
};

TEST(PatternMatch, ClassesSetsQuantifiersAndAnchors) {
    const MatchCase cases[] = {
        {"hello world", "o w", "o w", 4},
        {"abc", ".", "a", 0},
        {"ab12cd", "%d+", "12", 2},
        {"ab12cd", "%D+", "ab", 0},
        {"  x", "%S", "x", 2},
        {"a.b", "%.", ".", 1},
        {"50%", "%%", "%", 2},
        {"Hello", "%u%l+", "Hello", 0},
        {"x=1,y=22", "%a=%d%d", "y=22", 4},
        {"tab\there", "%c", "\t", 3},
        {"a,b", "%p", ",", 1},
        {"0x1F", "%x+", "0", 0},
        {"__ab9", "%w+", "ab9", 2},
        {"caf\xe9!", "%a+", "caf\xe9", 0},   // Latin-1 letters are letters
        {"[x]", "[]]", "]", 2},              // "]" first in a set is a member
        {"a-z", "[%-]", "-", 1},
        {"b-", "[a-]+", "-", 1},             // "-" at the end is a member
        {"hello", "[^aeiou]+", "h", 0},
        {"hello", "[l-o]+", "llo", 2},
        {"a1_", "[%d_]+", "1_", 1},
        {"AbC", "[%u]", "A", 0},
        {"aaa", "a-", "", 0},
        {"aaab", "a-b", "aaab", 0},
        {"aaab", "a*", "aaa", 0},
        {"b", "a*b", "b", 0},
        {"b", "a+b", nullptr, 0},
        {"color colour", "colou?r", "color", 0},
        {"abc", "abc$", "abc", 0},
        {"abcabc", "c$", "c", 5},
        {"a$b", "$b", "$b", 1},               // "$" before the end is itself
        {"a^b", "^b", "^b", 1},               // "^" is no anchor in the engine itself
        {"f(a(b)c)d", "%b()", "(a(b)c)", 1},
        {"(unclosed", "%b()", nullptr, 0},
        {"'q' 'r'", "%b''", "'q'", 0},
        {"THE (quick) fox", "%f[%a]%a+", "THE", 0},
        {"xyz abc", "%f[%a]%a%a%a$", "abc", 4},
        {"aXa", "%f[%u]", "", 1},
        {"abc", "%f[%z]", "", 3},            // the end reads as a zero byte
        {"hello hello", "(h%a+) %1", "hello hello", 0},
        {"ab ba", "(a)(b) %2%1", "ab ba", 0},
        {"", "", "", 0},
        {"", "x*", "", 0},
        {"abc", "", "", 0},
    };
    for (const MatchCase& c : cases) {
        const Found f = Search(c.subject, c.pattern);
        EXPECT_EQ(f.code, 0) << c.subject << " / " << c.pattern;
        EXPECT_EQ(f.matched, c.whole != nullptr) << c.subject << " / " << c.pattern;
        if (c.whole != nullptr && f.matched) {
            EXPECT_EQ(f.whole, c.whole) << c.subject << " / " << c.pattern;
            EXPECT_EQ(f.start, c.start) << c.subject << " / " << c.pattern;
        }
    }
}

TEST(PatternMatch, ZeroBytesInTheSubjectAreMatchedByteForByte) {
    const std::string subject("a\0b\0", 4);
    Found f = Search(subject, "%z");
    EXPECT_EQ(f.start, 1u);
    f = Search(subject, "%Z+", 2);
    EXPECT_EQ(f.whole, "b");
    f = Search(subject, ".+");
    EXPECT_EQ(f.whole, subject);
    // A zero byte ends the pattern, as a zero-terminated text would.
    f = Search("ab", std::string("a\0x", 3));
    EXPECT_EQ(f.whole, "a");
}

TEST(PatternMatch, CapturesAndPositionCaptures) {
    Found f = Search("hello world", "(%a)(%a*)");
    EXPECT_EQ(f.captures, (std::vector<std::string>{"h", "ello"}));
    f = Search("abc", "()b");
    EXPECT_EQ(f.captures, (std::vector<std::string>{"@2"}));
    f = Search("key = value", "(%w+)%s*=%s*(%w+)()");
    EXPECT_EQ(f.captures, (std::vector<std::string>{"key", "value", "@12"}));
    f = Search("abc", "a(b(c))");
    EXPECT_EQ(f.captures, (std::vector<std::string>{"bc", "c"}));
    // A capture that the match leaves open stays open (the commands refuse
    // to hand it out).
    f = Search("ab", "a(b");
    EXPECT_EQ(f.captures, (std::vector<std::string>{"<open>"}));
    // Captures of failed attempts are taken back.
    f = Search("aab", "(a)b");
    EXPECT_EQ(f.captures, (std::vector<std::string>{"a"}));
    // 32 captures are allowed.
    std::string pattern;
    for (int i = 0; i < 32; i++) pattern += "(.)";
    f = Search(std::string(32, 'z'), pattern);
    EXPECT_EQ(f.captures.size(), 32u);
}

struct ErrorCase {
    const char* subject;
    const char* pattern;
    int code;
};

TEST(PatternMatch, MalformedPatternsFailWhereTheMatcherMeetsThem) {
    std::string tooMany;
    for (int i = 0; i < 33; i++) tooMany += "(";
    const ErrorCase cases[] = {
        {"abc", "abc%", ERR_MALFORMPAT1},
        {"abc", "%", ERR_MALFORMPAT1},
        {"abc", "[a", ERR_MALFORMPAT2},
        {"abc", "[", ERR_MALFORMPAT2},
        {"abc", "[^", ERR_MALFORMPAT2},
        {"abc", "[]", ERR_MALFORMPAT2},
        {"abc", "[a%", ERR_MALFORMPAT2},
        {"abc", "[%]", ERR_MALFORMPAT2},
        {"abc", "%b", ERR_UNBALANCEDPAT},
        {"abc", "%b(", ERR_UNBALANCEDPAT},
        {"abc", "%fa", ERR_MISSINGOPBRACK},
        {"abc", "%f", ERR_MISSINGOPBRACK},
        {"abc", "%f[a", ERR_MALFORMPAT2},
        {"abc", ")", ERR_INVPATCAP},
        {"abc", "(a))", ERR_INVPATCAP},
        {"abc", "%1", ERR_INVCAPIDX},
        {"abc", "%0", ERR_INVCAPIDX},
        {"abc", "(a%1)", ERR_INVCAPIDX},   // capture 1 is still open
        {"abc", "()%1", ERR_INVCAPIDX},    // a position capture has no text
        {"abc", tooMany.c_str(), ERR_TOOMANYCAPTURES},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(Search(c.subject, c.pattern).code, c.code) << c.pattern;
    // A part of the pattern that is never reached raises nothing.
    EXPECT_EQ(Search("abc", "x%").code, 0);
    EXPECT_EQ(Search("abc", "x[").code, 0);
}

TEST(PatternMatch, RecursionDepthIsBounded) {
    // Every "a?" item nests one level deeper.
    std::string shallow;
    for (int i = 0; i < 150; i++) shallow += "a?";
    EXPECT_TRUE(Search(std::string(150, 'a'), shallow).matched);
    std::string deep;
    for (int i = 0; i < 100000; i++) deep += "a?";
    EXPECT_EQ(Search(std::string(300, 'a'), deep).code, ERR_COMPLEXEXPR);
    // Plain items continue in a loop and need no depth.
    EXPECT_TRUE(Search(std::string(100000, 'a'), std::string(100000, 'a')).matched);
    // A long run under one quantifier is no deeper either.
    EXPECT_EQ(Search(std::string(100000, 'a') + "b", "a*b").whole.size(), 100001u);
    EXPECT_EQ(Search(std::string(100000, 'a') + "b", "a-b").whole.size(), 100001u);
}

TEST(PatternMatch, BackReferenceStopsAtTheSubjectEnd) {
    // The capture is longer than what is left of the subject.
    EXPECT_FALSE(Search("abcab", "(abc)%1").matched);
    EXPECT_TRUE(Search("abcabc", "(abc)%1").matched);
    EXPECT_EQ(Search("xx", "(x*)%1").whole, "xx");
}

}  // namespace

// ---------------------------------------------------------------------------
// The commands

namespace {

using vltest::Harness;
using vltest::Value;

class PatternCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(h.Init(InitStringLib), 0); }

    // Every call of the iterator that PatternFindStr returns, until it
    // returns nothing (at most 50).
    std::vector<std::vector<Value>> FindAll(const std::string& subject, const std::string& pattern, int* code) {
        std::vector<std::vector<Value>> calls;
        *code = h.Protected({subject, pattern}, [&](vlState* L) {
            vmPushString(L, "patternfindstr");
            vmGetTable(L, VL_GLOBALSINDEX);
            vmPushValue(L, 1);
            vmPushValue(L, 2);
            vmCall(L, 2, 1);
            const int iterator = vmGetTop(L);
            for (int i = 0; i < 50; i++) {
                vmPushValue(L, iterator);
                vmCall(L, 0, VL_MULTRET);
                std::vector<Value> results;
                for (int k = iterator + 1; k <= vmGetTop(L); k++) results.push_back(h.ToValue(k));
                vmSetTop(L, iterator);
                if (results.empty()) break;
                calls.push_back(results);
            }
        });
        return calls;
    }

    // PatternReplaceStr with a native function as the replacement.
    std::vector<Value> ReplaceWith(const std::string& subject, const std::string& pattern, vlCFunction f,
                                   int* code) {
        std::vector<Value> results;
        *code = h.Protected({subject, pattern}, [&](vlState* L) {
            vmPushString(L, "patternreplacestr");
            vmGetTable(L, VL_GLOBALSINDEX);
            vmPushValue(L, 1);
            vmPushValue(L, 2);
            vmPushNativeClosure(L, f, 0);
            const int code = vmCall(L, 3, 2);
            if (code != 0) RaiseError(L, code);
            results = {h.ToValue(-2), h.ToValue(-1)};
        });
        return results;
    }

    Harness h;
};

using Calls = std::vector<std::vector<Value>>;

TEST_F(PatternCommands, FindIteratesOverEveryMatch) {
    int code;
    EXPECT_EQ(FindAll("one two three", "%a+", &code), (Calls{{"one"}, {"two"}, {"three"}}));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(FindAll("one two", "(%a)(%a*)", &code), (Calls{{"o", "ne"}, {"t", "wo"}}));
    // An empty match moves on by one byte: four empty matches in three bytes.
    EXPECT_EQ(FindAll("abc", "x*", &code), (Calls{{""}, {""}, {""}, {""}}));
    // "^" is an ordinary character here.
    EXPECT_EQ(FindAll("a^b", "^.", &code), (Calls{{"^b"}}));
    // Position captures count from 1.
    EXPECT_EQ(FindAll("abc", "()b", &code), (Calls{{2}}));
    EXPECT_EQ(FindAll("a1b22", "()%d+()", &code), (Calls{{2, 3}, {4, 6}}));
    EXPECT_EQ(FindAll("THE (quick) fox", "%f[%w]%w+", &code), (Calls{{"THE"}, {"quick"}, {"fox"}}));
    EXPECT_EQ(FindAll("f(a(b)c)d", "%b()", &code), (Calls{{"(a(b)c)"}}));
    EXPECT_EQ(FindAll("", "x", &code), Calls{});
}

TEST_F(PatternCommands, FindRaisesPatternErrorsWhenCalled) {
    int code;
    FindAll("abc", "a%", &code);
    EXPECT_EQ(code, ERR_MALFORMPAT1);
    FindAll("abc", "[a", &code);
    EXPECT_EQ(code, ERR_MALFORMPAT2);
    std::string tooMany;
    for (int i = 0; i < 33; i++) tooMany += "()";
    FindAll("abc", tooMany, &code);
    EXPECT_EQ(code, ERR_TOOMANYCAPTURES);
    // An unclosed capture cannot be handed out.
    FindAll("abc", "(b", &code);
    EXPECT_EQ(code, ERR_UNFINISHEDCAPTURE);
    EXPECT_EQ(h.Call("PatternFindStr", {"a"}).code, ERR_MISSINGPARAMTR);
}

struct ReplaceCase {
    std::vector<Value> args;
    const char* text;
    int count;
};

TEST_F(PatternCommands, ReplaceWithTemplates) {
    const ReplaceCase cases[] = {
        {{"hello world", "o", "0"}, "hell0 w0rld", 2},
        {{"hello world", "o", 0}, "hell0 w0rld", 2},
        {{"hello world", "o", "0", 1}, "hell0 world", 1},
        {{"hello world", "o", "0", 0}, "hello world", 0},
        {{"hello world", "o", "0", -5}, "hello world", 0},
        {{"abc", "^.", "X"}, "Xbc", 1},
        {{"abc", "^x", "X"}, "abc", 0},
        {{"abc", "^", "X"}, "Xabc", 1},
        {{"hello big world", "(%w+)", "<%1>"}, "<hello> <big> <world>", 3},
        {{"key=val", "(%w+)=(%w+)", "%2=%1"}, "val=key", 1},
        {{"abc", "()b", "%1"}, "a2c", 1},
        {{"abc", "b", "%%"}, "a%c", 1},
        {{"abc", "b", "%x"}, "axc", 1},
        {{"abc", "b", "50%"}, "a50%c", 1},   // a "%" that ends the template stays itself
        {{"abc", "", "-"}, "-a-b-c-", 4},
        {{"abc", "x*", "-"}, "-a-b-c-", 4},
        {{"", "x*", "-"}, "-", 1},
        {{"aaa", "a", "b", 2}, "bba", 2},
        {{"a.b.c", "%.", "/"}, "a/b/c", 2},
    };
    for (const ReplaceCase& c : cases) {
        const vltest::Result r = h.Call("PatternReplaceStr", c.args);
        EXPECT_EQ(r.code, 0) << c.text << " " << r.message;
        EXPECT_EQ(r[0], c.text);
        EXPECT_EQ(r[1], c.count) << c.text;
    }
}

TEST_F(PatternCommands, ReplaceErrors) {
    struct Case {
        std::vector<Value> args;
        int code;
    };
    const Case cases[] = {
        {{"abc", "(%w+)", "%0"}, ERR_INVCAPIDX},
        {{"abc", "(%w+)", "%2"}, ERR_INVCAPIDX},
        {{"abc", "%w+", "%1"}, ERR_INVCAPIDX},            // no captures, so no capture 1
        {{"abc", "(b", "%1"}, ERR_UNFINISHEDCAPTURE},
        {{"abc", "b", vltest::List{}}, ERR_WRONGUSAGE},
        {{"abc", "b", true}, ERR_WRONGUSAGE},
        {{"abc", "[b", "x"}, ERR_MALFORMPAT2},
        {{"abc", "%f", "x"}, ERR_MISSINGOPBRACK},
        {{"abc", "%bx", "x"}, ERR_UNBALANCEDPAT},
        {{"abc", ")", "x"}, ERR_INVPATCAP},
        {{"abc", "b"}, ERR_MISSINGPARAMTR},
    };
    for (const Case& c : cases) {
        const vltest::Result r = h.Call("PatternReplaceStr", c.args);
        EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args[1]);
        EXPECT_TRUE(r.values.empty());
    }
}

TEST_F(PatternCommands, ReplaceWithFunctions) {
    int code;
    // The captures are the arguments; the result replaces the match.
    auto wrap = [](vlState* L) -> int {
        vmPushString(L, "<");
        for (int i = 1; i <= vmGetTop(L) - 1; i++) {
            vmPushValue(L, i);
            vmConcat(L, 2);
        }
        vmPushString(L, ">");
        vmConcat(L, 2);
        return 1;
    };
    EXPECT_EQ(ReplaceWith("ab cd", "(%a)(%a)", wrap, &code), (std::vector<Value>{"<ab> <cd>", 2}));
    EXPECT_EQ(ReplaceWith("ab cd", "%a+", wrap, &code), (std::vector<Value>{"<ab> <cd>", 2}));
    // Nil drops the match; a number is appended as text.
    auto none = [](vlState*) -> int { return 0; };
    EXPECT_EQ(ReplaceWith("a1b2", "%d", none, &code), (std::vector<Value>{"ab", 2}));
    auto number = [](vlState* L) -> int {
        vmPushNumber(L, 1.5);
        return 1;
    };
    EXPECT_EQ(ReplaceWith("a1", "%d", number, &code), (std::vector<Value>{"a1.5", 1}));
    auto table = [](vlState* L) -> int {
        vmNewTable(L);
        return 1;
    };
    EXPECT_EQ(ReplaceWith("a1", "%d", table, &code), (std::vector<Value>{"a", 1}));
    // A position capture arrives as a number.
    auto kind = [](vlState* L) -> int {
        vmPushString(L, vmType(L, 1) == VL_TNUMBER ? "n" : "s");
        return 1;
    };
    EXPECT_EQ(ReplaceWith("abc", "()b", kind, &code), (std::vector<Value>{"anc", 1}));
    EXPECT_EQ(code, 0);
    // A replacement's error code ends the command.
    auto fail = [](vlState*) -> int { return ERR_WRONGUSAGE; };
    ReplaceWith("abc", "b", fail, &code);
    EXPECT_EQ(code, ERR_WRONGUSAGE);
}

}  // namespace
