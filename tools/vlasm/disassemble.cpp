// Chunk bytes → text that assembles back to the same bytes. Everything that
// the assembler would otherwise choose (frame size, constant order, capture
// words after CLOSURE) is written out explicitly.
#include <algorithm>
#include <tuple>
#include <cstdio>

#include "vlasm.h"
#include "vlasm_internal.h"

namespace vlasm {

namespace {

using namespace detail;

// Thrown on malformed input and caught inside Disassemble, ScriptLines and SourceName, so it does
// not leave this translation unit. `offset` is the byte position in the chunk where reading
// stopped.
struct DisError {
    size_t offset;
    std::string message;
};

// A cursor over the chunk bytes, which it does not own. The read methods call Need before they
// touch `data`, then move `pos`, so `pos` never passes `size` and the subtraction in Need cannot
// wrap.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    // Set from the header's byte-order byte before the first multi-byte read; it decides how Multi
    // puts the bytes together.
    bool little = false;

    [[noreturn]] void Fail(std::string message) const { throw DisError{pos, std::move(message)}; }
    void Need(size_t n, const char* what) const {
        // Compared as `size - pos < n`, not `pos + n > size`, so a huge length taken from the data
        // cannot overflow the sum.
        if (size - pos < n) Fail(std::string("unexpected end of data in ") + what);
    }
    uint8_t U8(const char* what) {
        Need(1, what);
        return data[pos++];
    }
    // Builds an n-byte unsigned value, n at most 8, independent of the host's byte order. The
    // bytes 00 00 01 02 give 0x00000102 when `little` is false and 0x02010000 when it is true.
    uint64_t Multi(int n, const char* what) {
        Need(size_t(n), what);
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            uint64_t byte = data[pos + size_t(i)];
            v |= byte << (little ? 8 * i : 8 * (n - 1 - i));
        }
        pos += size_t(n);
        return v;
    }
    uint32_t U32(const char* what) { return uint32_t(Multi(4, what)); }
    int32_t I32(const char* what) { return int32_t(U32(what)); }
    // A 32-bit length, then that many raw bytes. Zero bytes are kept, including one at the end, so
    // the string can be written back exactly. If the length is too large, the error offset points
    // just past the length field.
    std::string Str(const char* what) {
        uint32_t n = U32(what);
        Need(n, what);
        std::string s(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return s;
    }
};

// `bits` is used for numbers and `str` for strings. A number stays a raw bit pattern, so no
// floating-point conversion can change it before it is formatted.
struct Constant {
    uint8_t type;
    uint64_t bits = 0;
    std::string str;
};

// One function as stored in the chunk. The counts are kept next to the vectors because a negative
// count and a zero count both leave the vector empty, yet the text has to tell them apart.
struct Function {
    std::string source;
    int32_t lineDefined = 0;
    uint8_t upvalueCount = 0, params = 0, vararg = 0, frameSize = 0;
    int32_t lineCount = 0, localCount = 0, upnameCount = 0, constCount = 0, childCount = 0, codeCount = 0;
    std::vector<int32_t> lines;
    std::vector<std::tuple<std::string, int32_t, int32_t>> locals;
    std::vector<std::string> upnames;
    std::vector<Constant> consts;
    std::vector<Function> children;
    std::vector<uint32_t> code;
};

// A negative count reads as no elements; the text says `.count` for it.
size_t Elements(int32_t count) { return count < 0 ? 0 : size_t(count); }

// Reads the fields in the order they lie in the chunk, so the statements cannot be rearranged.
// Lists grow one element at a time and nothing is reserved from a count: an absurd count runs into
// the end of the data and fails there instead of causing a huge allocation up front.
void ReadFunction(Reader& r, Function& f, int depth) {
    // Bounds the recursion so that input cannot exhaust the stack. The main function is depth 0,
    // so depth 200 is still accepted and 201 is refused.
    if (depth > 200) r.Fail("functions nested more than 200 deep");
    f.source = r.Str("the source name");
    f.lineDefined = r.I32("the line defined");
    f.upvalueCount = r.U8("the upvalue count");
    f.params = r.U8("the parameter count");
    f.vararg = r.U8("the vararg flag");
    f.frameSize = r.U8("the frame size");
    f.lineCount = r.I32("the line-information count");
    for (size_t i = 0; i < Elements(f.lineCount); ++i) f.lines.push_back(r.I32("the line information"));
    f.localCount = r.I32("the local-variable count");
    for (size_t i = 0; i < Elements(f.localCount); ++i) {
        std::string name = r.Str("a local variable");
        int32_t start = r.I32("a local variable");
        int32_t end = r.I32("a local variable");
        f.locals.emplace_back(std::move(name), start, end);
    }
    f.upnameCount = r.I32("the upvalue-name count");
    for (size_t i = 0; i < Elements(f.upnameCount); ++i) f.upnames.push_back(r.Str("an upvalue name"));
    f.constCount = r.I32("the constant count");
    for (size_t i = 0; i < Elements(f.constCount); ++i) {
        // Remembered because reading the type byte moves `pos`; an unknown type is then reported
        // at the byte itself.
        size_t at = r.pos;
        Constant k{r.U8("a constant"), 0, {}};
        if (k.type == kConstNumber)
            k.bits = r.Multi(8, "a number constant");
        else if (k.type == kConstString)
            k.str = r.Str("a string constant");
        else if (k.type != kConstNil)
            throw DisError{at, "constant " + std::to_string(i) + " has the unknown type byte " + std::to_string(k.type)};
        f.consts.push_back(std::move(k));
    }
    f.childCount = r.I32("the nested-function count");
    for (size_t i = 0; i < Elements(f.childCount); ++i) {
        // The child is built in place. The recursive call appends only to the child's own vectors,
        // so the reference from `back()` stays valid while it runs.
        f.children.emplace_back();
        ReadFunction(r, f.children.back(), depth + 1);
    }
    f.codeCount = r.I32("the code count");
    for (size_t i = 0; i < Elements(f.codeCount); ++i) f.code.push_back(r.U32("the code"));
}

std::string ConstantText(const Constant& k) {
    if (k.type == kConstNumber) return "#" + FormatNumber(k.bits);
    if (k.type == kConstString) return FormatStored(k.str);
    return "nil";
}

class Printer {
public:
    explicit Printer(std::string& out) : out_(out) {}

    // Writes one function, recursing for its children with two more spaces of indent. Inside this
    // class the method name hides the struct, which is why parameters are spelled `const struct
    // Function&`.
    void Function(const struct Function& f, int depth) {
        std::string ind(size_t(depth) * 2, ' ');
        auto line = [&](const std::string& s) { out_ += ind + s + "\n"; };
        auto count = [&](const char* what, int32_t n) {
            // Only negative counts need a line; any other count equals the number of elements
            // written out.
            if (n < 0) line(std::string(".count ") + what + " " + std::to_string(n));
        };

        if (!f.source.empty()) line(".source " + FormatStored(f.source));
        if (f.lineDefined != 0) line(".linedefined " + std::to_string(f.lineDefined));
        if (f.params != 0) line(".params " + std::to_string(f.params));
        if (f.vararg == 1) line(".vararg");
        if (f.vararg > 1) line(".vararg " + std::to_string(f.vararg));
        line(".framesize " + std::to_string(f.frameSize));

        if (!f.upnames.empty()) {
            for (auto& n : f.upnames) line(".upval " + FormatName(n));
            // With names listed, the count is written only if it differs: two names and a count of
            // 2 need nothing more, two names and a count of 3 add `.upvalues 3`.
            if (f.upnames.size() != f.upvalueCount) line(".upvalues " + std::to_string(f.upvalueCount));
        } else if (f.upvalueCount != 0) {
            line(".upvalues " + std::to_string(f.upvalueCount));
        }
        count("upvalnames", f.upnameCount);

        for (auto& k : f.consts) line(".const " + ConstantText(k));
        count("consts", f.constCount);

        size_t pcs = f.code.size();
        // `.line` directives between instructions can express the line table only when it has
        // exactly one entry per instruction. Any other length is written as one flat `.lines`
        // list.
        bool interleaveLines = !f.lines.empty() && f.lines.size() == pcs;
        if (!f.lines.empty() && !interleaveLines) {
            std::string s = ".lines";
            for (int32_t l : f.lines) s += " " + std::to_string(l);
            line(s);
        }
        count("lines", f.lineCount);

        // One slot per instruction and one for the end of the code, where a local may still start.
        std::vector<std::vector<std::string>> localsAt(pcs + 1);
        if (!InterleaveLocals(f, localsAt)) {
            for (auto& l : f.locals)
                line(".local " + FormatName(std::get<0>(l)) + " " + std::to_string(std::get<1>(l)) + " " +
                     std::to_string(std::get<2>(l)));
            // InterleaveLocals may have filled some slots before it gave up. They are emptied so
            // that the locals just written with explicit ranges do not appear a second time.
            localsAt.assign(pcs + 1, {});
        }
        count("locals", f.localCount);

        for (size_t i = 0; i < f.children.size(); ++i) {
            // Children are named by index, f0, f1 and so on, which is the name Instruction uses
            // for a function operand.
            line(".function f" + std::to_string(i));
            Function(f.children[i], depth + 1);
            line(".end");
        }
        count("functions", f.childCount);
        count("code", f.codeCount);

        // Jump targets inside the code (the end of the code included) get labels.
        std::vector<bool> target(pcs + 1, false);
        for (size_t pc = 0; pc < pcs; ++pc) {
            int64_t t;
            // Instruction makes the same range test before it writes `L<t>`. The two must stay in
            // step, or the text would refer to a label that is never placed.
            if (Target(f.code[pc], pc, t) && t >= 0 && size_t(t) <= pcs) target[size_t(t)] = true;
        }

        std::vector<std::string> notes(pcs);
        for (size_t pc = 0; pc < pcs; ++pc) {
            uint32_t w = f.code[pc];
            if (GetOpcode(w) != OP_CLOSURE || size_t(GetArgBx(w)) >= f.children.size()) continue;
            uint8_t n = f.children[size_t(GetArgBx(w))].upvalueCount;
            // The words after a CLOSURE, one per upvalue of the child, say what is captured. They
            // are still printed as ordinary instructions and only get a remark: a CLOSURE at 5
            // whose child has 2 upvalues marks 6 as `upvalue 0` and 7 as `upvalue 1`. The bound on
            // `pcs` covers code that ends too early.
            for (size_t j = 1; j <= n && pc + j < pcs; ++j) notes[pc + j] = "upvalue " + std::to_string(j - 1);
        }

        // Runs one step past the last instruction, so a label or local at the end of the code is
        // written before the break.
        for (size_t pc = 0; pc <= pcs; ++pc) {
            if (target[pc]) line("L" + std::to_string(pc) + ":");
            for (auto& s : localsAt[pc]) line(s);
            if (pc == pcs) break;
            if (interleaveLines && (pc == 0 || f.lines[pc] != f.lines[pc - 1]))
                line(".line " + std::to_string(f.lines[pc]));
            std::string comment;
            std::string text = Instruction(f, pc, comment);
            if (!notes[pc].empty()) comment = comment.empty() ? notes[pc] : notes[pc] + ", " + comment;
            if (!comment.empty()) {
                // Remarks start at column 32 of the instruction text, or one space after it when
                // the text is longer.
                text.resize(std::max<size_t>(text.size() + 1, 32), ' ');
                text += "; " + comment;
            }
            line("    " + text);
        }
    }

private:
    std::string& out_;

    // Offsets count from the following instruction, so offset -3 at pc 4 leads to 2. The result is
    // signed and 64 bits wide because it may fall before the start or past the end; the caller
    // checks the range. `t` is set only when true is returned.
    static bool Target(uint32_t w, size_t pc, int64_t& t) {
        int op = GetOpcode(w);
        if (op == OP_JMP) {
            t = int64_t(pc) + 1 + GetJumpOffset(w);
            return true;
        }
        if (op == OP_FORLOOP || op == OP_TFORPREP) {
            t = int64_t(pc) + 1 + GetArgSBx(w);
            return true;
        }
        return false;
    }

    // Writes `.local`/`.endlocal` lines at the instructions where the
    // records start and end, when the records allow it: in order of their
    // start, inside the code, and each `.endlocal` ending the record the
    // assembler would pick (the most recent open one of that name).
    static bool InterleaveLocals(const struct Function& f, std::vector<std::vector<std::string>>& at) {
        int64_t pcs = int64_t(f.code.size());
        int64_t prev = 0;
        for (auto& [name, start, end] : f.locals) {
            // Slots are emitted in code order, so records whose starts go backwards would come
            // back in a different order. They make the caller fall back to explicit ranges.
            if (start < prev || start > pcs || end < start || end > pcs) return false;
            prev = start;
        }
        std::vector<size_t> open;
        // Closes record i only if it is the newest open one of its name. With x over 0 to 5 and
        // another x over 2 to 8, the close at 5 would find the second record, so the interleaved
        // form is refused.
        auto close = [&](size_t i) {
            const std::string& name = std::get<0>(f.locals[i]);
            auto it = std::find_if(open.rbegin(), open.rend(), [&](size_t j) { return std::get<0>(f.locals[j]) == name; });
            if (it == open.rend() || *it != i) return false;
            // `erase` needs a forward iterator; the base of a reverse iterator lies one element
            // further on, hence the `next`.
            open.erase(std::next(it).base());
            return true;
        };
        for (int64_t pc = 0; pc <= pcs; ++pc) {
            auto& lines = at[size_t(pc)];
            // Ends are handled before starts, so when one `i` covers 0 to 3 and the next 3 to 5,
            // the first is closed before the second opens. Records that reach the end of the code
            // get no `.endlocal` and stay open in the text.
            if (pc < pcs) {
                // Newest first, as `.endlocal` picks; on a copy, since close() edits `open`.
                std::vector<size_t> snapshot(open.rbegin(), open.rend());
                for (size_t i : snapshot) {
                    auto& [name, start, end] = f.locals[i];
                    if (end != pc || start == pc) continue;
                    if (!close(i)) return false;
                    lines.push_back(".endlocal " + FormatName(name));
                }
            }
            for (size_t i = 0; i < f.locals.size(); ++i) {
                auto& [name, start, end] = f.locals[i];
                if (start != pc) continue;
                open.push_back(i);
                lines.push_back(".local " + FormatName(name));
                // An empty range inside the code opens and closes in the same slot, before any
                // later record starts.
                if (end == pc && pc < pcs) {
                    if (!close(i)) return false;
                    lines.push_back(".endlocal " + FormatName(name));
                }
            }
        }
        return true;
    }

    // The operand is always the index, `k3` for instance; the value goes only into the remark. An
    // index outside the constant list is still written, just without a remark.
    static std::string ConstRef(const struct Function& f, int64_t k, std::string& comment) {
        if (k >= 0 && size_t(k) < f.consts.size()) {
            if (!comment.empty()) comment += ", ";
            comment += ConstantText(f.consts[size_t(k)]);
        }
        return "k" + std::to_string(k);
    }

    static std::string Instruction(const struct Function& f, size_t pc, std::string& comment) {
        uint32_t w = f.code[pc];
        int op = GetOpcode(w);
        char buf[32];
        // A word whose opcode has no name is kept as raw hex, so its bits survive unchanged.
        if (op >= VL_NUM_OPCODES) {
            std::snprintf(buf, sizeof buf, ".word 0x%08X", w);
            return buf;
        }
        OpSyntax syn = SyntaxOf(op);
        std::string name = vlOpNames[op];
        int shown = syn.count;
        if (op == OP_JMP && GetJumpMode(w) == VL_JUMPMODE_GOSUB) {
            name = "GOSUB";
            // The name GOSUB already states the jump mode, so only the first operand is shown.
            shown = 1;
        } else {
            while (shown > syn.required && GetField(w, syn.ops[shown - 1].field) == 0) --shown;
        }
        std::string text = name;
        text.resize(std::max<size_t>(text.size() + 1, 10), ' ');
        for (int i = 0; i < shown; ++i) {
            Operand o = syn.ops[i];
            int64_t v = GetField(w, o.field);
            std::string s;
            switch (o.kind) {
                // Values that do not fit the symbolic form, here and for functions and targets
                // below, are written as plain numbers so the field's value is not lost.
                case Kind::Reg: s = v < VL_MAXSTACK ? "r" + std::to_string(v) : std::to_string(v); break;
                case Kind::RK:
                    s = v < VL_RKCONST ? "r" + std::to_string(v) : ConstRef(f, v - VL_RKCONST, comment);
                    break;
                case Kind::Const: s = ConstRef(f, v, comment); break;
                case Kind::Upval: s = "u" + std::to_string(v); break;
                case Kind::Func: s = size_t(v) < f.children.size() ? "f" + std::to_string(v) : std::to_string(v); break;
                case Kind::Target: {
                    int64_t t = int64_t(pc) + 1 + v;
                    // A target inside the code, its end included, becomes a label; otherwise the
                    // raw offset is written. At pc 4 an offset of -3 gives `L2`, at pc 0 an offset
                    // of -5 stays `-5`.
                    s = t >= 0 && size_t(t) <= f.code.size() ? "L" + std::to_string(t) : std::to_string(v);
                    break;
                }
                case Kind::Int: case Kind::JumpMode: s = std::to_string(v); break;
            }
            text += (i ? " " : "") + s;
        }
        return text;
    }
};

}  // namespace

// Parses the whole chunk before writing any text. Header values get a directive only where they
// differ from the expected constants, so an ordinary header leaves no trace in the output.
DisResult Disassemble(const uint8_t* data, size_t size) {
    DisResult result;
    try {
        Reader r{data, size};
        r.Need(4, "the signature");
        std::string sig(reinterpret_cast<const char*>(data), 4);
        r.pos = 4;
        uint8_t order = r.U8("the byte order");
        // Any nonzero byte selects little-endian reading; the exact byte is kept in `order` and
        // written out as it was.
        r.little = order != 0;
        uint8_t sizes[8];
        for (uint8_t& s : sizes) s = r.U8("the size bytes");
        uint64_t test = r.Multi(8, "the test number");
        Function main;
        ReadFunction(r, main, 0);
        // Leftover bytes are an error because the text has no way to express them.
        if (size_t extra = size - r.pos)
            r.Fail(std::to_string(extra) + (extra == 1 ? " byte" : " bytes") + " after the main function");

        std::string& out = result.text;
        if (order != 0) out += ".byteorder " + std::to_string(order) + "\n";
        if (!std::equal(sig.begin(), sig.end(), kSignature)) out += ".signature " + FormatStored(sig + '\0') + "\n";
        if (!std::equal(sizes, sizes + 8, kSizes)) {
            out += ".sizes";
            for (uint8_t s : sizes) out += " " + std::to_string(s);
            out += "\n";
        }
        // Compared as bits, so a test number that differs only in its encoding is still noticed.
        if (test != kTestNumberBits) out += ".testnumber " + FormatNumber(test) + "\n";
        Printer(out).Function(main, 0);
        result.ok = true;
    } catch (const DisError& e) {
        result.error = "offset " + std::to_string(e.offset) + ": " + e.message;
        // On failure the caller gets the error message and no partial text.
        result.text.clear();
    }
    return result;
}

namespace {

// A reader at the main function: past the signature, the byte order, the
// size bytes and the test number.
Reader AfterHeader(const uint8_t* data, size_t size) {
    Reader r{data, size};
    r.Need(4, "the signature");
    r.pos = 4;
    r.little = r.U8("the byte order") != 0;
    for (int i = 0; i < 8; i++) r.U8("the size bytes");
    r.Multi(8, "the test number");
    return r;
}

// The source name a function runs under: its own, else its parent's.
std::string RunningSource(const Function& f, const std::string& parent) {
    if (f.source.empty()) return parent;
    std::string source = f.source;
    if (source.back() == '\0') source.pop_back();
    return source;
}

void CollectLines(const Function& f, const std::string& parent, std::vector<SourceLines>& out) {
    const std::string source = RunningSource(f, parent);
    int32_t last = 0;
    for (int32_t line : f.lines) last = std::max(last, line);
    auto it = std::find_if(out.begin(), out.end(), [&](const SourceLines& s) { return s.source == source; });
    if (it == out.end()) out.push_back({source, last});
    else it->lastLine = std::max(it->lastLine, last);
    for (const Function& child : f.children) CollectLines(child, source, out);
}

}  // namespace

// Needs the complete function tree, so a chunk cut off anywhere inside it yields an empty list.
std::vector<SourceLines> ScriptLines(const uint8_t* data, size_t size) {
    std::vector<SourceLines> out;
    try {
        Reader r = AfterHeader(data, size);
        Function main;
        ReadFunction(r, main, 0);
        CollectLines(main, "", out);
    } catch (const DisError&) {
        out.clear();
    }
    return out;
}

// Reads no further than the first string after the header, so damage later in the chunk does not
// matter. An empty result means either an unreadable start or a main function without a source
// name.
std::string SourceName(const uint8_t* data, size_t size) {
    try {
        Reader r = AfterHeader(data, size);
        std::string source = r.Str("the source name");
        if (!source.empty() && source.back() == '\0') source.pop_back();
        return source;
    } catch (const DisError&) {
        return "";
    }
}

}  // namespace vlasm
