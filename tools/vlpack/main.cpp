// vlpack: packs a bytecode chunk (or vlasm source) into an applet.
// Usage: see tools/README.md or `vlpack --help`.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "toolcli.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

const char kUsage[] =
    "usage: vlpack [options] -o OUT INPUT\n"
    "  INPUT                  bytecode chunk, or vlasm source when it ends in .vlasm; the\n"
    "                         script range of a .vlasm source is recorded unless --range is given\n"
    "  --version M.N|none     applet version (default 5.3)\n"
    "  --info N=TEXT          information text N (1 title, 2 version, 3, 4, 5 description)\n"
    "  --display WxH[:TITLE]  display 1 of that size\n"
    "  --preload KIND:ID[@LINE]:NAME[=DATA]\n"
    "                         preload node, declared on script line LINE; with =DATA the\n"
    "                         file DATA is linked (KIND: bgpic brush anim music sample\n"
    "                         keydown sprite file font video)\n"
    "  --range FIRST:LAST:OFFSET:FILE  script range\n"
    "  --label NAME=INDEX     label\n"
    "  --link NAME[=DATA]     linked file NAME with the bytes of DATA (default: NAME)\n"
    "  --compress             write the compressed form\n"
    "  --append PROGRAM       append to a copy of PROGRAM and patch its marker\n"
    "  --help                 this text\n";

int Usage(bool asked, const std::string& reason = "") { return vltool::Usage("vlpack", kUsage, asked, reason); }

int Fail(const std::string& message) {
    std::fprintf(stderr, "vlpack: %s\n", message.c_str());
    return 1;
}

// Reads a file the applet takes in; false after the message.
bool Read(const std::string& path, std::vector<uint8_t>* out) {
    std::string error;
    if (vltool::ReadFile(path, out, &error)) return true;
    vltool::FileError("vlpack", path, error);
    return false;
}

// The position in the table is the kind number, and main compares against it directly (0 bgpic, 1
// brush, 2 anim, 5 button, 7 sprite, 10 display). Reordering or inserting names changes what is
// packed.
int KindNumber(const std::string& name) {
    static const char* const kKinds[] = {"bgpic", "brush", "anim",   "music", "sample", "button", "keydown",
                                         "sprite", "file", "font",  "display", "video", nullptr};
    for (int i = 0; kKinds[i] != nullptr; i++)
        if (name == kKinds[i]) return i;
    return -1;
}

// Cuts at the first parts - 1 separators and leaves later ones in the last piece: "1:40:0:a:b" in
// four parts gives "1", "40", "0" and "a:b". The result has at least one element, even for empty
// text, so callers may read p[0] before they check the size.
std::vector<std::string> Split(const std::string& text, char separator, size_t parts) {
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() + 1 < parts) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) break;
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, output, program;
    vlpack::Version version{5, 3};
    bool writeVersion = true, compress = false;
    std::vector<std::pair<int, std::string>> infos;
    std::vector<vlpack::PreloadNode> nodes;
    std::vector<vlpack::ScriptRange> ranges;
    std::vector<std::pair<std::string, int32_t>> labels;
    std::vector<vlpack::LinkedFile> linked;
    // A --preload option as parsed. Its record depends on the version, which a later option may
    // still change, so the real nodes are built only after the whole command line has been read.
    struct PendingNode {
        int kind;
        uint32_t id, line;
        std::string name, data;
    };
    std::vector<PendingNode> pending;
    bool display = false;
    vlpack::DisplayRecord displayRecord;

    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the main loop does not see it again.
        // When the argument is absent or looks like an option, the process exits here with the
        // usage status and the caller needs no check.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc || vltool::IsOption(argv[i + 1])) std::exit(Usage(false, arg + " needs a value"));
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            return Usage(true);
        } else if (arg == "-o") {
            output = value();
        } else if (arg == "--version") {
            const std::string v = value();
            if (v == "none") {
                writeVersion = false;
                // No version is written in this case, but the record builders further down still
                // take one, and they get 0.0.
                version = {0, 0};
            } else if (std::sscanf(v.c_str(), "%d.%d", &version.major, &version.minor) != 2) {
                return Fail("bad version " + v);
            }
        } else if (arg == "--info") {
            const auto p = Split(value(), '=', 2);
            // atoi gives 0 for text that is not a number, and the range test then refuses it.
            const int n = std::atoi(p[0].c_str());
            if (p.size() != 2 || n < 1 || n > 5) return Fail("bad --info");
            infos.push_back({n, p[1]});
        } else if (arg == "--display") {
            const auto p = Split(value(), ':', 2);
            unsigned w = 0, h = 0;
            if (std::sscanf(p[0].c_str(), "%ux%u", &w, &h) != 2) return Fail("bad --display");
            display = true;
            displayRecord.width = w;
            displayRecord.height = h;
            if (p.size() == 2) displayRecord.title = p[1];
        } else if (arg == "--preload") {
            const auto p = Split(value(), ':', 3);
            if (p.size() != 3 || KindNumber(p[0]) < 0) return Fail("bad --preload");
            const auto idLine = Split(p[1], '@', 2);
            const auto nameData = Split(p[2], '=', 2);
            pending.push_back({KindNumber(p[0]), uint32_t(std::strtoul(idLine[0].c_str(), nullptr, 10)),
                               idLine.size() == 2 ? uint32_t(std::strtoul(idLine[1].c_str(), nullptr, 10)) : 0,
                               nameData[0], nameData.size() == 2 ? nameData[1] : ""});
        } else if (arg == "--range") {
            const auto p = Split(value(), ':', 4);
            if (p.size() != 4) return Fail("bad --range");
            // The last field, the source id, stays empty until the chunk has been read or
            // assembled.
            ranges.push_back({uint32_t(std::strtoul(p[0].c_str(), nullptr, 10)),
                              uint32_t(std::strtoul(p[1].c_str(), nullptr, 10)),
                              uint32_t(std::strtoul(p[2].c_str(), nullptr, 10)), p[3], ""});
        } else if (arg == "--label") {
            const auto p = Split(value(), '=', 2);
            if (p.size() != 2) return Fail("bad --label");
            labels.push_back({p[0], int32_t(std::strtol(p[1].c_str(), nullptr, 10))});
        } else if (arg == "--link") {
            const auto p = Split(value(), '=', 2);
            vlpack::LinkedFile f;
            f.name = p[0];
            // Linked files are read during parsing, so a missing one stops the run before the
            // input is opened. Without "=" the one text is both the stored name and the path to
            // read.
            if (!Read(p.size() == 2 ? p[1] : p[0], &f.data)) return 1;
            linked.push_back(f);
        } else if (arg == "--compress") {
            compress = true;
        } else if (arg == "--append") {
            program = value();
        } else if (vltool::IsOption(arg)) {
            return Usage(false, "unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            return Usage(false, "one input file only");
        }
    }
    if (input.empty()) return Usage(false, "no input file");
    if (output.empty()) return Usage(false, "no output file (-o OUT)");

    std::vector<uint8_t> bytecode;
    if (!Read(input, &bytecode)) return 1;
    // The length must exceed six, so a file named just ".vlasm" is taken as bytecode.
    const bool source = input.size() > 6 && input.compare(input.size() - 6, 6, ".vlasm") == 0;
    // A copy, because bytecode is replaced by the assembled chunk below while the line count for
    // the script range still needs the source text.
    const std::string text = source ? std::string(bytecode.begin(), bytecode.end()) : "";
    if (source) {
        const vlasm::AsmResult r = vlasm::Assemble(text, input);
        if (!r.ok) return Fail(r.error);
        bytecode = r.bytes;
    }

    vlpack::AppletBuilder b;
    if (writeVersion) b.SetVersion(version.major, version.minor);
    // This text is the information string and hides the source text above inside the loop only.
    for (const auto& [n, text] : infos) b.Info(n, text);
    for (const PendingNode& p : pending) {
        vlpack::PreloadNode n;
        n.kind = uint8_t(p.kind);
        n.id = p.id;
        n.name = p.name;
        n.line = p.line;
        if (!p.data.empty() && !Read(p.data, &n.linkedData)) return 1;
        // Image kinds, backgrounds, buttons and displays get a default record here. The other
        // kinds keep the record that a new PreloadNode starts with.
        if (p.kind == 0) n.record = vlpack::BGPicRecord{}.Bytes(version);
        if (p.kind == 1 || p.kind == 2 || p.kind == 7) n.record = vlpack::ImageRecord{}.Bytes(p.kind, version);
        if (p.kind == 5) n.record = vlpack::ButtonRecord(0, 0, 0, 0);
        if (p.kind == 10) n.record = vlpack::DisplayRecord{}.Bytes(version);
        nodes.push_back(n);
    }
    // The --display node follows the --preload nodes. It has id 1 and is marked as having no name,
    // since its title travels in the record.
    if (display) {
        vlpack::PreloadNode n;
        n.kind = 10;
        n.id = 1;
        n.hasName = false;
        n.record = displayRecord.Bytes(version);
        nodes.push_back(n);
    }
    if (!nodes.empty()) b.Preload(nodes);
    // The player finds the range of an error by the name of the chunk that
    // runs: each range is recorded with the source name of this chunk.
    for (vlpack::ScriptRange& r : ranges) r.sourceId = vlasm::SourceName(bytecode.data(), bytecode.size());
    // A .vlasm source is its own script file: its lines, from 1 to the
    // last line of the file (or a higher `.line` or preload line), under
    // every source name its functions run under, so an error reads
    // "FILE:LINE: message" with the source's name and `.line`.
    if (source && ranges.empty()) {
        // Lines are newlines plus one, so "a\nb" counts 2 and "a\nb\n" counts 3. The count only
        // has to reach the last line, and the extra one does no more than widen the range.
        uint32_t lastLine = uint32_t(std::count(text.begin(), text.end(), '\n') + 1);
        for (const vlpack::PreloadNode& n : nodes) lastLine = std::max(lastLine, n.line);
        for (const vlasm::SourceLines& s : vlasm::ScriptLines(bytecode))
            ranges.push_back({1, std::max(lastLine, uint32_t(s.lastLine)), 0, input, s.source});
    }
    if (!ranges.empty()) b.Ranges(ranges, true);
    if (!labels.empty()) b.Labels(labels);
    if (!linked.empty()) b.Linked(linked);
    // Finish takes the final chunk and returns the applet bytes, so the sections have to be handed
    // to the builder before this call.
    std::vector<uint8_t> applet = b.Finish(bytecode);

    // Compression comes before appending, so it covers the applet alone and not the program it is
    // joined to. An empty result is the sign of failure.
    if (compress) {
        applet = vlpack::Compress(applet);
        if (applet.empty()) return Fail("compression failed");
    }
    if (!program.empty()) {
        std::vector<uint8_t> exe, joined;
        std::string error;
        if (!Read(program, &exe)) return 1;
        // The joined file goes to its own vector and replaces applet only on success, after which
        // the write below serves both cases.
        if (!vlpack::AppendToProgram(exe, applet, &joined, &error)) return Fail(program + ": " + error);
        applet = joined;
    }
    std::string error;
    // The output is opened for writing only here, so a failure in any earlier step leaves an
    // existing file as it was.
    if (!vltool::WriteFile(output, applet.data(), applet.size(), &error))
        return vltool::FileError("vlpack", output, error);
    if (!program.empty()) chmod(output.c_str(), 0755);  // still a program
    return 0;
}
