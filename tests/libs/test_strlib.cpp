// The string commands as scripts call them: cutting, searching, case,
// conversions, FormatStr against the C formatter, digests and registration.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/textstate.h"
#include "libs/md5.h"
#include "libs/strlib.h"
#include "support/harness.h"

namespace {

using vltest::Harness;
using vltest::List;
using vltest::Nil;
using vltest::Value;

// Calls the string commands by name through a harness and compares their error code and return
// values with literals. Each test gets a new Harness set up with InitStringLib, then hands tables
// of calls to RunCases, where a call must succeed, or to RunErrors, where it must fail and return
// nothing. FormatStr is also measured against snprintf through CFormat, and one test drives the VM
// stack by hand to reach a metamethod. The MD5 and ClampTextSpacing tests use plain TEST and call
// the C functions directly, without a harness.
class StringLib : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no command runs on a harness
    // whose library did not initialise.
    void SetUp() override { ASSERT_EQ(h.Init(InitStringLib), 0); }
    Harness h;
};

// Joins the arguments through gtest's printer, each followed by a blank, so that RunCases can
// stream r.message right behind them. The EXPECT macros evaluate streamed text only when a check
// fails.
std::string PrintArgs(const std::vector<Value>& args) {
    std::string s;
    for (const Value& v : args) s += ::testing::PrintToString(v) + " ";
    return s;
}

struct CallCase {
    const char* command;
    std::vector<Value> args;
    // The whole list of return values in order, so a value too many fails as well. Val of "123abc"
    // expects {123, 3}: the number and the count of characters read.
    std::vector<Value> results;
};

// Runs the rows in order on one harness. The checks are EXPECT and not ASSERT, so a bad row is
// reported and the rows after it still run.
void RunCases(Harness& h, const std::vector<CallCase>& cases) {
    for (const CallCase& c : cases) {
        const vltest::Result r = h.Call(c.command, c.args);
        EXPECT_EQ(r.code, 0) << c.command << " " << PrintArgs(c.args) << r.message;
        EXPECT_EQ(r.values, c.results) << c.command << " " << PrintArgs(c.args);
    }
}

struct ErrorCase {
    const char* command;
    std::vector<Value> args;
    // The expected ERR_ code; the message text is not compared by RunErrors.
    int code;
};

// Besides the code it checks that the failed call left no return values, so a command may not
// deliver half a result together with an error.
void RunErrors(Harness& h, const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        const vltest::Result r = h.Call(c.command, c.args);
        EXPECT_EQ(r.code, c.code) << c.command << " " << PrintArgs(c.args);
        EXPECT_TRUE(r.values.empty()) << c.command << " " << PrintArgs(c.args);
    }
}

// The length is given because the constructor without it stops at the first zero byte and would
// yield just "a". With 4 the string is 'a', 0, 'b', 0, which shows whether a command counts bytes
// or looks for a terminator.
const std::string kZeroes("a\0b\0", 4);

// ---------------------------------------------------------------------------
// Cutting, joining, trimming

TEST_F(StringLib, CuttingCommands) {
    // Numbers passed as texts are converted first, so StrLen of 12.5 is 4. Fractions in counts are
    // dropped: LeftStr with 2.9 takes 2. Counts beyond the end are cut to what is there. A fourth
    // argument of 1 makes InsertStr overwrite: "XY" at 2 in "abcdef" gives "ab" + "XY" + "ef", and
    // "XYZ" at 4 replaces "ef" and lengthens the text by one. TrimStr strips the left end with 0
    // and the right end with 1. Case mapping also covers bytes above 127, such as E9 to C9, while
    // DF and FF stay.
    RunCases(h, {
        {"StrLen", {"abc"}, {3}}, {"StrLen", {kZeroes}, {4}}, {"StrLen", {""}, {0}}, {"StrLen", {12.5}, {4}},
        {"Asc", {"A"}, {65}}, {"Asc", {""}, {0}}, {"Asc", {"\xe9"}, {0xE9}},
        {"Chr", {65}, {"A"}}, {"Chr", {255}, {"\xff"}}, {"Chr", {0}, {""}}, {"Chr", {65.9}, {"A"}},
        {"LeftStr", {"abcdef", 2}, {"ab"}}, {"LeftStr", {"abc", 0}, {""}}, {"LeftStr", {"abc", -4}, {""}},
        {"LeftStr", {"abc", 10}, {"abc"}}, {"LeftStr", {"abc", 2.9}, {"ab"}},
        {"RightStr", {"abcdef", 2}, {"ef"}}, {"RightStr", {"abc", 0}, {""}}, {"RightStr", {"abc", 10}, {"abc"}},
        {"MidStr", {"abcdef", 2, 10}, {"cdef"}}, {"MidStr", {"abcdef", 1, 2}, {"bc"}},
        {"MidStr", {"abcdef", 6, 1}, {""}}, {"MidStr", {"abcdef", 2, 0}, {""}}, {"MidStr", {kZeroes, 1, 2}, {std::string("\0b", 2)}},
        {"UnleftStr", {"abcdef", 2}, {"abcd"}}, {"UnleftStr", {"abc", 0}, {"abc"}}, {"UnleftStr", {"abc", 3}, {""}},
        {"UnleftStr", {"abc", 9}, {""}},
        {"UnrightStr", {"abcdef", 2}, {"cdef"}}, {"UnrightStr", {"abc", 9}, {""}}, {"UnrightStr", {"abc", 0}, {"abc"}},
        {"UnmidStr", {"abcdef", 1, 2}, {"adef"}}, {"UnmidStr", {"abcdef", 4, 10}, {"abcd"}},
        {"UnmidStr", {"abcdef", 1, 0}, {"abcdef"}}, {"UnmidStr", {"abcdef", 6, 2}, {"abcdef"}},
        {"InsertStr", {"abcdef", "XY", 2}, {"abXYcdef"}}, {"InsertStr", {"abc", "XY", 99}, {"abcXY"}},
        {"InsertStr", {"abcdef", "XY", 2, 1}, {"abXYef"}}, {"InsertStr", {"abcdef", "XYZ", 4, 1}, {"abcdXYZ"}},
        {"InsertStr", {"abc", "XY", 0, 1}, {"XYc"}}, {"InsertStr", {"", "XY", 5}, {"XY"}},
        {"InsertStr", {"abc", "", 1}, {"abc"}},
        {"AddStr", {"ab", "cd"}, {"abcd"}}, {"AddStr", {kZeroes, 1}, {kZeroes + "1"}},
        {"RepeatStr", {"ab", 3}, {"ababab"}}, {"RepeatStr", {"", 1000000000}, {""}},
        {"TrimStr", {"xxaxx", "x", 0}, {"axx"}}, {"TrimStr", {"xxaxx", "x", 1}, {"xxa"}},
        {"TrimStr", {"xxx", "x", 0}, {""}}, {"TrimStr", {"abc", "x", -1}, {"abc"}},
        {"UpperStr", {"abc\xe9\xdf\xff"}, {"ABC\xc9\xdf\xff"}}, {"LowerStr", {"ABC\xc9\xde"}, {"abc\xe9\xde"}},
        {"UpperStr", {kZeroes}, {std::string("A\0B\0", 4)}},
    });
    // Negative counts are not treated alike: LeftStr answers them with an empty text in the table
    // above, while UnleftStr, UnrightStr and UnmidStr refuse them. RepeatStr separates a count of
    // 0, a usage error, from one too large to serve, ERR_MEM. TrimStr wants exactly one character.
    // The last rows fix the argument errors: too few, too many, a table where a text is needed,
    // and a text that is no number.
    RunErrors(h, {
        {"Chr", {256}, ERR_WRONGUSAGE}, {"Chr", {-1}, ERR_WRONGUSAGE},
        {"MidStr", {"abcdef", -1, 3}, ERR_WRONGUSAGE},   // a negative position is refused
        {"UnleftStr", {"abc", -1}, ERR_WRONGUSAGE}, {"UnrightStr", {"abc", -1}, ERR_WRONGUSAGE},
        {"UnmidStr", {"abc", -1, 1}, ERR_WRONGUSAGE}, {"UnmidStr", {"abc", 1, -1}, ERR_WRONGUSAGE},
        {"InsertStr", {"abc", "x", -1}, ERR_WRONGUSAGE},
        {"RepeatStr", {"ab", 0}, ERR_WRONGUSAGE}, {"RepeatStr", {"ab", 3e9}, ERR_MEM},
        {"TrimStr", {"abc", "", 0}, ERR_WRONGUSAGE}, {"TrimStr", {"abc", "xy", 0}, ERR_WRONGUSAGE},
        {"StrLen", {}, ERR_MISSINGPARAMTR}, {"StrLen", {"a", "b"}, ERR_TOOMANYARGS},
        {"StrLen", {List{}}, ERR_STREXPECTED},
        {"LeftStr", {"abc", "x"}, ERR_NUMEXPECTED},
    });
}

// ---------------------------------------------------------------------------
// Searching and splitting

TEST_F(StringLib, SearchingCommands) {
    // The third argument of FindStr and CountStr, and the fourth of ReplaceStr, is the case
    // switch: 0 ignores case, and leaving it out compares exactly. The argument after it is the
    // start, but a found position still counts from the beginning of the text, so "l" in "Hello"
    // from 3 gives 3. Matches do not overlap: "aa" occurs twice in "aaaa". ReplaceStr does not
    // search what it inserted, or "X" to "XX" would never end. SplitStr returns one piece more
    // than there are separators, empty ones included, then the count. StrToArray closes its list
    // with a 0.
    RunCases(h, {
        {"FindStr", {"Hello", "LL"}, {-1}}, {"FindStr", {"Hello", "LL", 0}, {2}}, {"FindStr", {"Hello", "l"}, {2}},
        {"FindStr", {"Hello", "l", 1, 3}, {3}}, {"FindStr", {"Hello", "l", 1, 4}, {-1}},
        {"FindStr", {"Hello", "o", 1, 10}, {-1}}, {"FindStr", {"", "a"}, {-1}}, {"FindStr", {"abc", ""}, {-1}},
        {"FindStr", {"\xc4pfel", "\xe4P", 0}, {0}}, {"FindStr", {kZeroes, std::string("\0b", 2)}, {1}},
        {"CountStr", {"aaaa", "aa"}, {2}}, {"CountStr", {"aXbxX", "x", 0}, {3}}, {"CountStr", {"aXbxX", "x"}, {1}},
        {"CountStr", {"abab", "ab", 1, 1}, {1}}, {"CountStr", {"abc", "d"}, {0}}, {"CountStr", {"abc", ""}, {0}},
        {"CountStr", {"abc", "a", 1, 7}, {0}},
        {"ReplaceStr", {"aXbX", "X", "XX"}, {"aXXbXX"}}, {"ReplaceStr", {"aXbX", "X", "XX", 1, 2}, {"aXbXX"}},
        {"ReplaceStr", {"aXbx", "x", "-", 0}, {"a-b-"}}, {"ReplaceStr", {"abc", "", "-"}, {"abc"}},
        {"ReplaceStr", {"aaaa", "aa", "b"}, {"bb"}}, {"ReplaceStr", {"abc", "b", ""}, {"ac"}},
        {"ReplaceStr", {"abc", "a", "z", 1, 5}, {"abc"}},
        {"SplitStr", {"a,b,,c", ","}, {List{"a", "b", "", "c"}, 4}}, {"SplitStr", {"abc", ","}, {List{"abc"}, 1}},
        {"SplitStr", {"", ","}, {List{""}, 1}}, {"SplitStr", {"a,b,", ","}, {List{"a", "b", ""}, 3}},
        {"StrToArray", {"AB"}, {List{65, 66, 0}}}, {"StrToArray", {""}, {List{0}}},
    });
    // A negative start is an error, whereas a start past the end in the table above just finds
    // nothing. SplitStr accepts a separator of exactly one character, so both "" and ", " are
    // refused.
    RunErrors(h, {
        {"FindStr", {"abc", "a", 1, -1}, ERR_WRONGUSAGE}, {"CountStr", {"abc", "a", 1, -1}, ERR_WRONGUSAGE},
        {"ReplaceStr", {"abc", "a", "b", 1, -1}, ERR_WRONGUSAGE}, {"SplitStr", {"a,b", ""}, ERR_WRONGUSAGE},
        {"SplitStr", {"a,b", ", "}, ERR_WRONGUSAGE}, {"FindStr", {"a", "b", 1, 0, 5}, ERR_TOOMANYARGS},
    });
}

// ---------------------------------------------------------------------------
// Numbers and texts

TEST_F(StringLib, NumberConversions) {
    // Val reads as far as it can and reports the length, while ToNumber gives 0 if anything but
    // surrounding blanks is left over: "12z" is 0. Val does not skip a leading blank. Hex values
    // above 32 bits stop at 4294967295, though Val still counts all 11 characters. ToNumber of the
    // number 10 in base 16 is 16, because it becomes the text "10" first. StrStr cuts digits and
    // does not round: 3.14159 with 4 gives "3.1415". BinStr writes 8 digits for 7, 16 for 6 and 32
    // without a second argument, so 0x1234 with 7 shows just the low byte 0x34.
    RunCases(h, {
        {"Val", {"123abc"}, {123, 3}}, {"Val", {"-$ff"}, {-255, 4}}, {"Val", {"$-10"}, {-16, 4}},
        {"Val", {"0x1F"}, {31, 4}}, {"Val", {"%101"}, {5, 4}}, {"Val", {"%"}, {0, 1}}, {"Val", {"1.5e2x"}, {150, 5}},
        {"Val", {".5"}, {0.5, 2}}, {"Val", {"abc"}, {0, 0}}, {"Val", {"$"}, {0, 0}}, {"Val", {""}, {0, 0}},
        {"Val", {"$FFFFFFFFFF"}, {4294967295.0, 11}}, {"Val", {" 1"}, {0, 0}},
        {"ToNumber", {"ff", 16}, {255}}, {"ToNumber", {"12z"}, {0}}, {"ToNumber", {"12z", 10}, {0}},
        {"ToNumber", {" 42 "}, {42}}, {"ToNumber", {"0x10"}, {16}}, {"ToNumber", {7.5}, {7.5}},
        {"ToNumber", {"101", 2}, {5}}, {"ToNumber", {"777", 8}, {511}}, {"ToNumber", {"zz", 36}, {1295}},
        {"ToNumber", {"ZZ", 36}, {1295}}, {"ToNumber", {"0xff", 16}, {255}}, {"ToNumber", {" 7f\t", 16}, {127}},
        {"ToNumber", {"12", 2}, {0}}, {"ToNumber", {"", 16}, {0}}, {"ToNumber", {"  ", 16}, {0}},
        {"ToNumber", {"1 2", 16}, {0}}, {"ToNumber", {"-1", 16}, {4294967295.0}}, {"ToNumber", {"+a", 16}, {10}},
        {"ToNumber", {"123456789abc", 16}, {4294967295.0}}, {"ToNumber", {10, 16}, {16}},
        {"StrStr", {3.14159}, {"3.14"}}, {"StrStr", {3.14159, 0}, {"3"}}, {"StrStr", {5}, {"5"}},
        {"StrStr", {3.14159, 4}, {"3.1415"}}, {"StrStr", {2.5, 4}, {"2.5"}}, {"StrStr", {2.5, -1}, {"2."}},
        {"StrStr", {-0.125, 2}, {"-0.12"}}, {"StrStr", {1e20}, {"1e+20"}},
        // An exponent after the digits is kept: cutting the text at the
        // point would turn 1.5e+20 into 1.
        {"StrStr", {1.23456e20, 2}, {"1.23e+20"}}, {"StrStr", {1.5e-7, 0}, {"1e-07"}},
        {"StrStr", {1.5e20}, {"1.5e+20"}}, {"StrStr", {1.5e20, 0}, {"1e+20"}},
        {"StrStr", {1.23456e-20}, {"1.23e-20"}}, {"StrStr", {-1.23456e-20, 4}, {"-1.2345e-20"}},
        {"HexStr", {255}, {"$FF"}}, {"HexStr", {-1}, {"$FFFFFFFF"}}, {"HexStr", {0}, {"$0"}},
        {"HexStr", {0xDEADBEEF}, {"$DEADBEEF"}},
        {"BinStr", {5, 7}, {"00000101"}}, {"BinStr", {5}, {"00000000000000000000000000000101"}},
        {"BinStr", {-1, 6}, {"1111111111111111"}}, {"BinStr", {0x1234, 7}, {"00110100"}}, {"BinStr", {5, 3}, {""}},
        {"PadNum", {7, 3}, {"007"}}, {"PadNum", {1234, 2}, {"1234"}}, {"PadNum", {0, 1}, {"0"}},
        {"PadNum", {7.9, 2}, {"07"}},
    });
    // Both sides of the base range are tried: the table above accepts 2 and 36, and here 1 and 37
    // fail. PadNum takes no negative number and needs a length of at least 1.
    RunErrors(h, {
        {"ToNumber", {"101", 37}, ERR_WRONGUSAGE}, {"ToNumber", {"101", 1}, ERR_WRONGUSAGE},
        {"PadNum", {-1, 3}, ERR_WRONGUSAGE}, {"PadNum", {1, 0}, ERR_WRONGUSAGE},
    });
}

// Tables and user data are shown as their kind and address, other values as plain text, and a
// metamethod overrides the table form.
TEST_F(StringLib, ToStringOfEveryKind) {
    RunCases(h, {
        {"ToString", {Nil}, {"Nil"}}, {"ToString", {true}, {"true"}}, {"ToString", {false}, {"false"}},
        {"ToString", {0.1}, {"0.1"}}, {"ToString", {1e15}, {"1e+15"}}, {"ToString", {kZeroes}, {kZeroes}},
    });
    // The table's address is not known beforehand, so only the start of the text is compared.
    // rfind with position 0 can match nowhere but at the front and gives npos otherwise.
    EXPECT_EQ(h.Call("ToString", {List{1}})[0].str().rfind("Table: 0x", 0), 0u);
    // Here the pointer is chosen by the test, so the complete text can be compared.
    EXPECT_EQ(h.Call("ToString", {reinterpret_cast<void*>(0x1234)})[0], "UserData: 0x1234");
    // A "__tostring" metamethod decides.
    const int code = h.Protected([](vlState* L) {
        // The function to call must lie below its argument, so it is fetched first. Its global
        // name is in lower case, as the registration test below also expects.
        vmPushString(L, "tostring");
        vmGetTable(L, VL_GLOBALSINDEX);
        // Two tables: this one is the argument of the call, the next becomes its metatable.
        vmNewTable(L);
        vmNewTable(L);
        vmPushString(L, "__tostring");
        vmPushNativeClosure(L, [](vlState* S) -> int {
            // The pushed text is the result, and the returned 1 tells the VM how many results
            // there are.
            vmPushString(S, "custom");
            return 1;
        }, 0);
        // At this point the stack ends with metatable, key and closure, so -3 is the metatable.
        // Once the pair is stored, the metatable is on top and -2 in the next line is the argument
        // table.
        vmSetTable(L, -3);
        vmSetMetatable(L, -2);
        // One argument in, one result out: the result replaces the function and the table, and is
        // read at -1.
        vmCall(L, 1, 1);
        EXPECT_STREQ(vmToString(L, -1), "custom");
    });
    // An error raised by the VM inside the callback arrives here as a nonzero code.
    EXPECT_EQ(code, 0);
}

// ---------------------------------------------------------------------------
// FormatStr

// FormatStr and the C formatter on the same format and argument.
struct PrintfCase {
    // Holds one conversion and must end with its letter, because CFormat picks the C argument type
    // from the last character. Text behind the conversion would select the wrong branch.
    const char* format;
    double number;       // for numeric conversions
    const char* text;    // for %s; NULL for numeric ones
};

// Produces the expected text with snprintf. A variadic call does not convert to what the format
// wants, so each group of conversions needs its argument cast to exactly that type.
std::string CFormat(const PrintfCase& c) {
    // The longest row is "%99.99f" with 1e300: 301 digits, the point and 99 decimals make 401
    // characters. snprintf returns the length it needed, not the length it wrote, so a longer row
    // needs a larger buffer here or the return below reads past it.
    char out[512];
    const char conversion = c.format[std::strlen(c.format) - 1];
    int n;
    switch (conversion) {
        // The cast drops the fraction, so 42.9 is expected as 42, and FormatStr has to do the
        // same.
        case 'd': case 'i': case 'c': n = std::snprintf(out, sizeof out, c.format, int(c.number)); break;
        case 'o': case 'u': case 'x': case 'X':
            // Goes through int64_t because converting a negative double straight to unsigned is
            // undefined. By this way -1 becomes 4294967295, and 4000000000, too large for int, is
            // kept.
            n = std::snprintf(out, sizeof out, c.format, static_cast<unsigned>(static_cast<int64_t>(c.number)));
            break;
        case 's': n = std::snprintf(out, sizeof out, c.format, c.text); break;
        default: n = std::snprintf(out, sizeof out, c.format, c.number); break;
    }
    return std::string(out, size_t(n));
}

TEST_F(StringLib, FormatStrAgreesWithTheCFormatter) {
    // "%99.99f" has the largest width and precision that FormatStr takes; three digits are refused
    // further down. The last row sets all five flags together, where C lets '-' override '0' and
    // '+' override the blank.
    const PrintfCase cases[] = {
        {"%5.2f", 3.14159, nullptr}, {"%d", -42, nullptr}, {"%i", 42.9, nullptr}, {"%-6d", 42, nullptr},
        {"%+d", 42, nullptr}, {"% d", 42, nullptr}, {"%05d", -42, nullptr}, {"%.3d", 7, nullptr},
        {"%x", 255, nullptr}, {"%X", 48879, nullptr}, {"%#x", 255, nullptr}, {"%08X", 3054, nullptr},
        {"%o", 8, nullptr}, {"%#o", 8, nullptr}, {"%u", 4000000000.0, nullptr}, {"%x", -1, nullptr},
        {"%e", 12345.678, nullptr}, {"%E", 0.00012, nullptr}, {"%.3e", -2.5, nullptr}, {"%12.2e", 1e100, nullptr},
        {"%f", 1.0 / 3, nullptr}, {"%.0f", 2.5, nullptr}, {"%#.0f", 2, nullptr}, {"%-10.1f", 9.96, nullptr},
        {"%+.2f", 0, nullptr}, {"%g", 0.0001, nullptr}, {"%g", 1e20, nullptr}, {"%G", 1e-20, nullptr},
        {"%10.4g", 3.14159265, nullptr}, {"%#g", 1, nullptr}, {"%99.99f", 1e300, nullptr},
        {"%c", 65, nullptr}, {"%-3c", 66, nullptr}, {"%3c", 67, nullptr},
        {"%s", 0, "text"}, {"%10s", 0, "right"}, {"%-10s", 0, "left"}, {"%.2s", 0, "cut"}, {"%5.1s", 0, "xyz"},
        {"%-+ #012.5f", 3.5, nullptr},
    };
    for (const PrintfCase& c : cases) {
        // A non-null text marks a %s row; in the other rows the number is passed, as a double even
        // for %d and %c, since scripts know no separate integer.
        const vltest::Result r = c.text != nullptr ? h.Call("FormatStr", {c.format, c.text})
                                                  : h.Call("FormatStr", {c.format, c.number});
        EXPECT_EQ(r.code, 0) << c.format;
        EXPECT_EQ(r[0], CFormat(c)) << c.format;
    }
}

// Covers what the comparison with snprintf cannot: several arguments, zero bytes inside format or
// text, %q, and numbers outside the range of int, whose cast in CFormat would be undefined.
TEST_F(StringLib, FormatStrTextsQuotesAndLiterals) {
    // 120 bytes with a zero byte inside.
    const std::string longText = std::string(60, 'x') + '\0' + std::string(59, 'y');
    // Numbers beyond int stop at its limits, so 1e12 prints as 2147483647. Arguments left over are
    // ignored. The literal "a\0" "7\0" is split because "\07" would be read as a single octal
    // escape. %q wraps the text in quotes, puts a backslash before quotes, backslashes and
    // newlines, and writes a zero byte as \000. With "%.99s" the 120-byte text is cut to 99 bytes,
    // and the zero byte at index 60 does not end it.
    RunCases(h, {
        {"FormatStr", {"100%% sure"}, {"100% sure"}},
        {"FormatStr", {"%d and %s", 1, "two"}, {"1 and two"}},
        {"FormatStr", {"no conversions"}, {"no conversions"}},
        {"FormatStr", {"unused", 1, 2}, {"unused"}},
        {"FormatStr", {std::string("a\0%d\0", 5), 7}, {std::string("a\0" "7\0", 4)}},
        {"FormatStr", {"%c", 0}, {std::string(1, '\0')}},
        {"FormatStr", {"%d", 1e12}, {"2147483647"}}, {"FormatStr", {"%d", -1e12}, {"-2147483648"}},
        {"FormatStr", {"%x", 4294967295.0}, {"ffffffff"}},
        {"FormatStr", {"%d", "12"}, {"12"}}, {"FormatStr", {"%s", 1.5}, {"1.5"}},
        // a text of 100 bytes or more without precision is copied whole,
        // without the width; zero bytes are bytes of the text at any length
        {"FormatStr", {"%99s|", longText}, {longText + "|"}},
        {"FormatStr", {"%.99s|", longText}, {longText.substr(0, 99) + "|"}},
        {"FormatStr", {"%s|", std::string("ab\0c", 4)}, {std::string("ab\0c|", 5)}},
        {"FormatStr", {"%q", std::string("a\"b\\c\nd\0e", 9)}, {std::string("\"a\\\"b\\\\c\\\nd\\000e\"")}},
        {"FormatStr", {"%q", ""}, {"\"\""}},
    });
}

TEST_F(StringLib, FormatStrRefusals) {
    // Width and precision may have two digits at most, and a width taken from an argument with '*'
    // is refused, as are length letters and conversions outside the supported set. A format that
    // ends inside a conversion is an error too. Only a missing format counts as
    // ERR_MISSINGPARAMTR; a missing value is reported as the type that its conversion wanted.
    RunErrors(h, {
        {"FormatStr", {"%100d", 1}, ERR_WRONGUSAGE}, {"FormatStr", {"%5.123f", 1}, ERR_WRONGUSAGE},
        {"FormatStr", {"%", 1}, ERR_WRONGUSAGE}, {"FormatStr", {"abc%", 1}, ERR_WRONGUSAGE},
        {"FormatStr", {"%5.", 1}, ERR_WRONGUSAGE}, {"FormatStr", {"%ld", 1}, ERR_WRONGUSAGE},
        {"FormatStr", {"%n", 1}, ERR_WRONGUSAGE}, {"FormatStr", {"%p", 1}, ERR_WRONGUSAGE},
        {"FormatStr", {"%*d", 1, 2}, ERR_WRONGUSAGE}, {"FormatStr", {"%a", 1}, ERR_WRONGUSAGE},
        {"FormatStr", {"%5.2.1f", 1}, ERR_WRONGUSAGE}, {"FormatStr", {"%------------------5d", 1}, ERR_WRONGUSAGE},
        {"FormatStr", {"%hd", 1}, ERR_WRONGUSAGE}, {"FormatStr", {std::string("%\0d", 3), 1}, ERR_WRONGUSAGE},
        // missing and wrong arguments: the fetchers' errors
        {"FormatStr", {"%d"}, ERR_NUMEXPECTED}, {"FormatStr", {"%d %s", 1}, ERR_STREXPECTED},
        {"FormatStr", {"%d", "x"}, ERR_NUMEXPECTED}, {"FormatStr", {"%s", List{}}, ERR_STREXPECTED},
        {"FormatStr", {}, ERR_MISSINGPARAMTR},
    });
    // Seventeen flags and a width digit are still within the limit.
    EXPECT_EQ(h.Call("FormatStr", {"%-----------------5d|", 1})[0], "1    |");
    // The argument named in the message is the one that is missing, though
    // the buffer's pieces lie above the arguments.
    const std::string prefix(3000, 'p');
    // The format is argument 1 and the number argument 2, so the second %d asks for argument 3. An
    // index counted from the top of the stack would name a different one.
    const vltest::Result r = h.Call("FormatStr", {prefix + "%d %d", 1});
    EXPECT_EQ(r.code, ERR_NUMEXPECTED);
    EXPECT_EQ(r.message, "Number expected in argument 3!");
}

// Number texts are read and written with a point whatever the process
// locale says.
TEST_F(StringLib, NumbersIgnoreTheProcessLocale) {
    // Stays null if no listed locale is installed or none of them uses a comma; the test is then
    // skipped.
    const char* chosen = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        // setlocale returns null for an unknown name and changes nothing. On success it already
        // switches the process, so the loop leaves the chosen locale active for the calls below.
        if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) {
        // The loop may have activated a locale that failed the comma check, so "C" is restored
        // before leaving.
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    // All three calls run while the comma locale is active, and the comparisons wait until "C" is
    // back, so that a failed check cannot carry the locale into later tests.
    const vltest::Result f = h.Call("FormatStr", {"%5.2f %e %g", 3.14159, 0.5, 2.5});
    const vltest::Result v = h.Call("Val", {"1.5x"});
    const vltest::Result e = h.Call("Eval", {"1.5 * 2"});
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(f[0], " 3.14 5.000000e-01 2.5") << chosen;
    // A reader that followed the locale would stop at the point and return 1 with length 1.
    EXPECT_EQ(v.values, (std::vector<Value>{1.5, 3}));
    EXPECT_EQ(e[0], 3);
}

// ---------------------------------------------------------------------------
// Digests

TEST(MD5, KnownVectorsAndBlockBoundaries) {
    struct DigestCase {
        std::string data;
        const char* md5;
    };
    std::string bytes1000;
    // As 7 is odd, the values run through all 256 bytes before they repeat, zero included: 3, 10,
    // 17 and so on.
    for (int i = 0; i < 1000; i++) bytes1000.push_back(char((i * 7 + 3) & 255));
    auto letters = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++) s.push_back(char('a' + i % 26));
        return s;
    };
    // MD5 works on 64-byte blocks and appends one marker byte and an 8-byte length. 55 + 9 = 64
    // still fits one block, while 56 needs a second; likewise 119 + 9 = 128 fits two and 120 needs
    // a third. 63, 64 and 65 surround a full block of data.
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {bytes1000, "10046f077f2082ac19676b8079f1cb1a"},
        {letters(55), "0d7ae056b2f015cd7dc67494efd658f1"},
        {letters(56), "31fcfb5165169eb55898e7e4cf34d19a"},
        {letters(63), "1b30c0670c15e7da3c2ba7bce77ebe99"},
        {letters(64), "a2eaf6295c32adc403865fd96a2f182b"},
        {letters(65), "eba2cce0ca8df47e62414a736b3105a2"},
        {letters(119), "b05187e08da41fa3ef16bd56afaafd99"},
        {letters(120), "62af9b597a9f55e16ab2b897387fc052"},
        {letters(128), "3e8c1ccbd71838ef3df4b72e57fb9bf6"},
    };
    for (const DigestCase& c : cases) {
        // Whole, and fed in pieces of every size from 1 to 70 bytes.
        for (size_t piece : {c.data.size() + 1, size_t(1), size_t(3), size_t(63), size_t(64), size_t(70)}) {
            vlMD5Context ctx;
            MD5Init(&ctx);
            for (size_t at = 0; at < c.data.size(); at += piece)
                MD5Update(&ctx, c.data.data() + at, std::min(piece, c.data.size() - at));
            uint8_t digest[VL_MD5_DIGEST_SIZE];
            MD5Final(&ctx, digest);
            char text[VL_MD5_TEXT_SIZE];
            MD5DigestToText(digest, text);
            EXPECT_STREQ(text, c.md5) << c.data.size() << " bytes in pieces of " << piece;
        }
    }
}

TEST_F(StringLib, DigestCommands) {
    // The same bytes as in the MD5 test above, with the same digest expected, so a change to the
    // formula has to be made in both.
    std::string bytes1000;
    for (int i = 0; i < 1000; i++) bytes1000.push_back(char((i * 7 + 3) & 255));
    // CRC values are returned unsigned: 3904355907 is above 2147483647 and would come out negative
    // as a signed 32-bit number.
    RunCases(h, {
        {"MD5Str", {"a"}, {"0cc175b9c0f1b6a831c399e269772661"}},
        {"MD5Str", {"abc"}, {"900150983cd24fb0d6963f7d28e17f72"}},
        {"MD5Str", {"message digest"}, {"f96b697d7cb7938d525a2f31aaf161d0"}},
        {"MD5Str", {bytes1000}, {"10046f077f2082ac19676b8079f1cb1a"}},
        {"CRC32Str", {"a"}, {3904355907.0}},
        {"CRC32Str", {"abc"}, {891568578}},
        {"CRC32Str", {"message digest"}, {538287487}},
        {"CRC32Str", {bytes1000}, {398207558}},
    });
    // The commands refuse an empty text, although the MD5 functions themselves digest empty data
    // in the test above.
    RunErrors(h, {{"MD5Str", {""}, ERR_WRONGUSAGE}, {"CRC32Str", {""}, ERR_WRONGUSAGE}});
}

// ---------------------------------------------------------------------------
// Registration

TEST_F(StringLib, RegistersTheTableInOrderUnderItsName) {
    // The exact order of vlStringCommands. A command added, removed or moved there needs the same
    // change here.
    const char* const order[] = {
        "LowerStr", "UpperStr", "Val", "StrStr", "UnrightStr", "UnleftStr", "Chr", "MidStr", "RightStr",
        "LeftStr", "FindStr", "AddStr", "HexStr", "Asc", "StrLen", "ReplaceStr", "BinStr", "SplitStr",
        "PadNum", "StrToArray", "TrimStr", "ToString", "ToNumber", "UnmidStr", "CountStr", "InsertStr",
        "RepeatStr", "MD5Str", "CRC32Str", "FormatStr", "PatternFindStr", "PatternReplaceStr", "Eval",
    };
    size_t n = 0;
    while (vlStringCommands[n].name != nullptr) n++;
    // Fatal, because the loop below indexes order with n, and a longer command table would read
    // past its end.
    ASSERT_EQ(n, std::size(order));
    for (size_t i = 0; i < n; i++) {
        EXPECT_STREQ(vlStringCommands[i].name, order[i]);
        std::string global(order[i]);
        // StrLower changes the text in place, so it works on a copy and leaves the literal alone.
        StrLower(global.data());
        EXPECT_EQ(h.Global(global.c_str()).kind, Value::Kind::Function) << global;
    }
    // The reverse way: from the lower-case global to the spelling in the table.
    EXPECT_STREQ(FindCommandName("strlen"), "StrLen");
}

// ---------------------------------------------------------------------------
// Text style limits

TEST(ClampTextSpacing, BringsDistanceEdgeAndDirectionIntoRange) {
    // Three inputs followed by the three values wanted for them. Distance and edge are cut to 1 to
    // 64, whereas a direction above 7 is replaced by 3 and not by the nearest limit.
    struct Case {
        int32_t distance, edge;
        uint32_t direction;
        int32_t wantDistance, wantEdge;
        uint32_t wantDirection;
    } cases[] = {
        {4, 2, 3, 4, 2, 3},              // defaults stay
        {0, -5, 7, 1, 1, 7},             // below 1 becomes 1; 7 is the last direction
        {65, 1000, 8, 64, 64, 3},        // above 64 becomes 64; 8 becomes south-east
        {1, 64, 0, 1, 64, 0},            // the limits themselves stay
        {INT32_MIN, INT32_MAX, uint32_t(-1), 1, 64, 3},  // a negative direction is out of range too
    };
    for (const Case& c : cases) {
        vlTextState s{};
        // Style and colour get nonzero values, so that clearing the whole state would be noticed
        // by the last two checks.
        s.style = 1;
        s.color = 0xFFFFFF;
        s.shadowDistance = c.distance;
        s.edgeSize = c.edge;
        s.shadowDirection = c.direction;
        ClampTextSpacing(&s);
        EXPECT_EQ(s.shadowDistance, c.wantDistance);
        EXPECT_EQ(s.edgeSize, c.wantEdge);
        EXPECT_EQ(s.shadowDirection, c.wantDirection);
        EXPECT_EQ(s.style, 1u);  // other fields untouched
        EXPECT_EQ(s.color, 0xFFFFFFu);
    }
}

}  // namespace
