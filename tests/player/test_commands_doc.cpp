// docs/COMMANDS.md, the scripts' command reference, names exactly the
// commands the player registers, each under its library, and exactly the
// constants it registers, each with the value the player gives it. A
// failure lists what the document lacks or has too many, in its own form.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <variant>

#include "core/libnames.h"
#include "player_run.h"
#include "vm/vmapi.h"

namespace {

using Value = std::variant<double, std::string>;

// Both sides of the comparison are keyed by lower-case names, so the document may spell a command
// in mixed case. The cast matters because std::tolower is undefined for a negative char.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The quotes keep a text apart from a number: "5" and 5 print differently.
std::string Describe(const Value& v) {
    if (const auto* text = std::get_if<std::string>(&v)) return "\"" + *text + "\"";
    const double d = std::get<double>(v);
    char text[64];
    // Whole numbers below 1e15 print as plain digits, 255 as 255. The rest get 17 significant
    // digits, enough to read back the same double, so 0.1 prints as 0.10000000000000001.
    if (d == std::floor(d) && std::fabs(d) < 1e15) std::snprintf(text, sizeof text, "%.0f", d);
    else std::snprintf(text, sizeof text, "%.17g", d);
    return text;
}

// What the document says: per library (its heading's `name`) the commands
// of its lines "- `Name(...`", and every "`#NAME` = VALUE" anywhere, the
// value a decimal number, $ and hexadecimal digits, or a quoted text.
struct Reference {
    // Keyed by the library name as the heading spells it; the command names inside are in lower
    // case.
    std::map<std::string, std::set<std::string>> commands;
    std::map<std::string, Value> constants;
    std::vector<std::string> repeated;  // constants given twice
};

// A file that cannot be opened gives an empty Reference, which the caller then reports as missing
// commands and constants.
Reference ReadReference(const std::string& path) {
    Reference r;
    std::ifstream in(path);
    // The greedy .* makes the last backquoted word of a heading the library's name.
    const std::regex heading(R"(^## .*`(\w+)`)");
    const std::regex command(R"(^- `(\w+)\()");
    const std::regex constant(R"re(`#(\w+)` = ("[^"]*"|\$[0-9A-Fa-f]+|-?[0-9]+(?:\.[0-9]+)?(?:e-?[0-9]+)?))re");
    std::string library, line;
    for (std::smatch m; std::getline(in, line);) {
        // The library stays in force until the next such heading. Commands listed before the first
        // one land under an empty name.
        if (std::regex_search(line, m, heading)) library = m[1];
        if (std::regex_search(line, m, command)) r.commands[library].insert(Lower(m[1]));
        for (auto it = std::sregex_iterator(line.begin(), line.end(), constant); it != std::sregex_iterator(); ++it) {
            const std::string name = Lower((*it)[1]), text = (*it)[2];
            Value v;
            // Quoted text loses its quotes and has no escapes; $FF skips the $ and becomes 255.
            if (text[0] == '"') v = text.substr(1, text.size() - 2);
            else if (text[0] == '$') v = double(std::strtoull(text.c_str() + 1, nullptr, 16));
            else v = std::strtod(text.c_str(), nullptr);
            // emplace keeps the first value, so a second mention is recorded as repeated even when
            // it gives the same value.
            if (!r.constants.emplace(name, v).second) r.repeated.push_back(name);
        }
    }
    return r;
}

TEST(CommandReference, NamesEveryCommandByLibraryAndEveryConstantWithItsValue) {
    setenv("VANTALOOM_HEADLESS", "1", 1);
    PlayerRun run;
    ASSERT_EQ(run.Init({"-QUIET", "none.vla"}), 0);

    std::map<std::string, std::set<std::string>> commands;
    std::map<std::string, std::string> spelling;  // lower case: as registered
    // The library list ends at a null pointer, a command table at an entry whose name is null.
    for (const vlLibraryNameNode* n = LibraryNames; n != nullptr; n = n->next) {
        for (const vlCommandEntry* e = n->commands; e->name != nullptr; e++) {
            commands[n->name].insert(Lower(e->name));
            spelling[Lower(e->name)] = e->name;
        }
    }
    std::map<std::string, Value> constants;
    vlState* vm = run.vm;
    vmPushString(vm, "constants");
    vmRawGet(vm, VL_REGISTRYINDEX);
    // A nil key starts the walk. In the loop the key lies at -2 and its value at -1; dropping only
    // the value leaves the key for vmNext to go on from.
    vmPushNil(vm);
    while (vmNext(vm, -2) != 0) {
        // Names are taken as stored while the document's are lowered, so a match needs lower-case
        // keys in this table.
        const std::string name = vmToString(vm, -2);
        if (vmType(vm, -1) == VL_TNUMBER) constants[name] = vmToNumber(vm, -1);
        else constants[name] = std::string(vmToString(vm, -1));
        vmSetTop(vm, -2);
    }
    vmSetTop(vm, -2);
    // Lower bounds on what was gathered: with both sides empty, the comparisons below would find
    // nothing to report.
    ASSERT_GT(commands.size(), 20u);
    ASSERT_GT(constants.size(), 1000u);

    const Reference doc = ReadReference(std::string(VL_TEST_DATA_DIR) + "/../docs/COMMANDS.md");
    for (const auto& [library, names] : commands) {
        const auto it = doc.commands.find(library);
        // A library the document lacks counts as an empty set, so its commands are listed one by
        // one as missing.
        const std::set<std::string> documented = it != doc.commands.end() ? it->second : std::set<std::string>{};
        for (const std::string& name : names)
            EXPECT_TRUE(documented.count(name)) << "## `" << library << "` lacks the command " << spelling[name];
        for (const std::string& name : documented)
            EXPECT_TRUE(names.count(name)) << "## `" << library << "` names " << name << ", which it does not have";
    }
    // The loop above walks registered libraries only; this one finds headings that match none of
    // them.
    for (const auto& [library, names] : doc.commands)
        EXPECT_TRUE(commands.count(library)) << "no library " << library << " (" << names.size() << " commands)";

    for (const auto& [name, value] : constants) {
        const auto it = doc.constants.find(name);
        if (it == doc.constants.end()) {
            ADD_FAILURE() << "no constant `#" << Upper(name) << "` = " << Describe(value);
        } else if (it->second != value) {
            // The variants differ in kind as well as value, and doubles are compared exactly, so a
            // rounded decimal in the document fails.
            ADD_FAILURE() << "`#" << Upper(name) << "` = " << Describe(value) << ", not " << Describe(it->second);
        }
    }
    for (const auto& [name, value] : doc.constants)
        EXPECT_TRUE(constants.count(name)) << "`#" << Upper(name) << "` = " << Describe(value) << " is no constant";
    EXPECT_TRUE(doc.repeated.empty()) << "given twice: " << testing::PrintToString(doc.repeated);
    unsetenv("VANTALOOM_HEADLESS");
}

// A value as the reference writes it: "text", $ and hexadecimal digits, or
// a decimal number.
Value ReadValue(const std::string& text) {
    // Unlike strtod in ReadReference, stoull and stod throw when no number can be read, so a bare
    // word as an argument fails the test instead of counting as 0.
    if (text.size() >= 2 && text.front() == '"') return text.substr(1, text.size() - 2);
    if (!text.empty() && text.front() == '$') return double(std::stoull(text.substr(1), nullptr, 16));
    return std::stod(text);
}

// Every example the reference gives as "`Command(arguments)` is RESULT"
// (RESULT a "text", or a `number` or `$colour`) gives that result in the
// player.
TEST(CommandReference, TheExamplesGiveWhatTheySay) {
    setenv("VANTALOOM_HEADLESS", "1", 1);
    PlayerRun run;
    ASSERT_EQ(run.Init({"-QUIET", "none.vla"}), 0);
    vlState* vm = run.vm;
    std::ifstream in(std::string(VL_TEST_DATA_DIR) + "/../docs/COMMANDS.md");
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex example(R"re(`(\w+)\(([^`]*)\)` is ("[^"]*"|`[^`]+`))re");
    // Quoted text is tried first, so commas and spaces inside it do not split it: "a, b", 3 gives
    // two arguments.
    const std::regex argument(R"re("[^"]*"|[^,\s]+)re");
    int examples = 0;
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), example); it != std::sregex_iterator(); ++it) {
        const std::string call = (*it)[0];
        SCOPED_TRACE(call);
        examples++;
        // Clears the previous example's result before the function and its arguments are pushed.
        vmSetTop(vm, 0);
        vmPushString(vm, Lower((*it)[1]).c_str());
        vmGetTable(vm, VL_GLOBALSINDEX);
        ASSERT_EQ(vmType(vm, -1), VL_TFUNCTION);
        const std::string arguments = (*it)[2];
        int count = 0;
        for (auto a = std::sregex_iterator(arguments.begin(), arguments.end(), argument); a != std::sregex_iterator();
             ++a, count++) {
            const Value v = ReadValue((*a)[0]);
            if (const auto* text = std::get_if<std::string>(&v)) vmPushLString(vm, text->data(), text->size());
            else vmPushNumber(vm, std::get<double>(v));
        }
        // The function lies below its count arguments; exactly one result is asked for, left at -1
        // for the comparison.
        ASSERT_EQ(vmProtectedCall(vm, count, 1, 0), 0);
        std::string result = (*it)[3];
        // Only the backquotes of a number or colour go; a text keeps its quotes, by which
        // ReadValue knows it.
        if (result.front() == '`') result = result.substr(1, result.size() - 2);
        const Value expected = ReadValue(result);
        const Value got = vmType(vm, -1) == VL_TNUMBER ? Value(vmToNumber(vm, -1)) : Value(std::string(vmToString(vm, -1)));
        EXPECT_EQ(Describe(got), Describe(expected));
    }
    vmSetTop(vm, 0);
    // If the document's wording no longer matched the pattern, the loop would run zero times and
    // pass.
    EXPECT_GT(examples, 0) << "the reference gives no example";
    unsetenv("VANTALOOM_HEADLESS");
}

}  // namespace
