// Text → chunk bytes. One pass over the lines builds a tree of functions
// whose instructions may still name labels and nested functions; each
// function is laid out when its `.end` (or the end of the file) is reached,
// and the whole chunk is written at the end with explicit byte order.
#include <algorithm>
#include <tuple>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <optional>

#include "vlasm.h"
#include "vlasm_internal.h"

namespace vlasm {

namespace {

using namespace detail;

// Thrown by Fail from any depth of the parse or the layout and caught in Assemble, so the first
// error ends the whole run.
struct AsmError {
    int line;
    std::string message;
};

// Being noreturn lets value-returning functions such as Register end in a Fail without a return
// after it.
[[noreturn]] void Fail(int line, std::string message) { throw AsmError{line, std::move(message)}; }

// One word or one string of a line. A word's text has at least one character, which Statement
// relies on when it looks at text[0] without a check.
struct Token {
    std::string text;      // as written (strings: empty)
    bool isString = false;
    std::string stored;    // strings: the record's bytes, terminator included
};

std::string Describe(const Token& t) { return t.isString ? FormatStored(t.stored) : t.text; }

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\f' || c == '\v'; }

// Commas count as blanks, so `r0, r1` and `r0 r1` give the same tokens. A `;` starts a comment
// except inside a string: `"a;b" ; x` is one token with the stored bytes a ; b and a terminator.
std::vector<Token> Tokenize(std::string_view line, int lineNo) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (IsSeparator(c)) {
            ++i;
            continue;
        }
        if (c == ';') break;
        // Tested before the word scan below, which would stop at the quote and report it as
        // unexpected. The prefix changes one thing, the terminator: `"ab"` stores 3 bytes and
        // `raw"ab"` stores 2.
        bool raw = line.substr(i).starts_with("raw\"");
        if (c == '"' || raw) {
            i += raw ? 4 : 1;
            Token t;
            t.isString = true;
            bool closed = false;
            while (i < line.size()) {
                char ch = line[i++];
                if (ch == '"') {
                    closed = true;
                    break;
                }
                if (ch != '\\') {
                    t.stored += ch;
                    continue;
                }
                // A backslash as the last character of the line leaves closed false, so it is
                // reported as an unterminated string.
                if (i >= line.size()) break;
                char e = line[i++];
                switch (e) {
                    case 'n': t.stored += '\n'; break;
                    case 't': t.stored += '\t'; break;
                    case 'r': t.stored += '\r'; break;
                    case '0': t.stored += '\0'; break;
                    case '\\': t.stored += '\\'; break;
                    case '"': t.stored += '"'; break;
                    case 'x': {
                        auto hex = [](char h) {
                            return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
                        };
                        // The length test comes first and keeps both digit reads inside the line.
                        // Exactly two digits are taken, so `\x414` is the byte 0x41 followed by
                        // the character 4.
                        if (i + 2 > line.size() || !hex(line[i]) || !hex(line[i + 1]))
                            Fail(lineNo, "\\x needs two hex digits");
                        t.stored += char(std::stoi(std::string(line.substr(i, 2)), nullptr, 16));
                        i += 2;
                        break;
                    }
                    default: Fail(lineNo, std::string("unknown escape '\\") + e + "' in string");
                }
            }
            if (!closed) Fail(lineNo, "unterminated string");
            // Two strings must be separated: `"a""b"` is an error here, not two tokens.
            if (i < line.size() && !IsSeparator(line[i]) && line[i] != ';')
                Fail(lineNo, "missing blank after string");
            if (!raw) t.stored += '\0';
            out.push_back(std::move(t));
            continue;
        }
        size_t start = i;
        while (i < line.size() && !IsSeparator(line[i]) && line[i] != ';' && line[i] != '"') ++i;
        // A quote may not begin in the middle of a word, so `ab"c"` fails. The quoted excerpt in
        // the message runs up to and including that quote.
        if (i < line.size() && line[i] == '"')
            Fail(lineNo, "unexpected '\"' in '" + std::string(line.substr(start, i - start + 1)) + "'");
        Token t;
        t.text = std::string(line.substr(start, i - start));
        out.push_back(std::move(t));
    }
    return out;
}

// One entry of a function's constant table. A default-made Constant is nil, which is what
// ConstantLiteral returns for the word `nil`.
struct Constant {
    uint8_t type = kConstNil;
    bool valueless = false;   // `.const type N`: the type byte alone
    uint64_t bits = 0;
    std::string str;

    // Equality decides which literals share a table slot. Numbers are compared by their bits and
    // not as doubles, so 0 and -0 keep separate slots while a NaN matches another with the same
    // bits. A valueless entry equals just another valueless one of the same type, so a literal
    // operand cannot be given its slot.
    bool operator==(const Constant& o) const {
        if (type != o.type || valueless != o.valueless) return false;
        if (valueless) return true;
        if (type == kConstNumber) return bits == o.bits;
        if (type == kConstString) return str == o.str;
        return true;
    }
};

// One `.upval` line. The name holds its terminator, as Name returns it, and srcLine lets Finish
// report a mixed list at the declaration that breaks the rule.
struct UpvalDecl {
    int srcLine = 0;
    bool named = false;
    std::string name;
    enum { None, FromLocal, FromUpval } from = None;
    int64_t index = 0;
};

// The scope of a local variable. Item indexes are kept because the final instruction numbers are
// unknown while lines are still being read: a CLOSURE may grow by capture words. Finish turns them
// into instruction numbers.
struct LocalRec {
    std::string name;
    bool explicitPcs = false;
    int64_t start = 0, end = 0;          // explicit
    size_t startItem = 0, endItem = 0;   // otherwise, as item indexes
    bool open = false;
};

// One instruction or `.word` statement. An item can become several code words, so its index in
// Func::items is not its instruction number; pcOf in Finish translates between the two.
struct Item {
    int srcLine;
    int32_t line;
    uint32_t word;
    int op;                       // -1 for `.word`
    std::string ref;              // label or function name still to resolve
    Field refField = Field::A;
    int64_t closureChild = -1;    // CLOSURE: index of the nested function
};

// A function as collected from the text. An optional that stays empty means the directive was not
// given, and Finish or WriteFunction then supplies the real value: a computed frame size, the
// number of `.upval` lines, the true table lengths.
struct Func {
    std::string name;
    int srcLine = 0;
    std::map<std::string, int> once;   // single-use directives seen, with their line

    std::string source;
    int32_t lineDefined = 0;
    uint8_t params = 0, vararg = 0;
    std::optional<uint8_t> frameSize, upvalueCount;
    std::vector<UpvalDecl> upvals;
    std::vector<Constant> consts;
    // Held by pointer so that a Func stays in place when this vector grows; stack_ and the
    // reference f in Directive point straight at these objects.
    std::vector<std::unique_ptr<Func>> children;
    std::vector<Item> items;
    std::map<std::string, std::pair<size_t, int>> labels;   // item index, line
    std::vector<LocalRec> locals;
    bool lineInfo = false;
    int32_t curLine = 0;
    std::optional<std::vector<int32_t>> explicitLines;
    std::array<std::optional<int32_t>, 6> counts;

    // Filled by Finish().
    bool autoCapture = false;
    std::vector<uint32_t> code;
    std::vector<int32_t> lines;
    std::vector<std::tuple<std::string, int32_t, int32_t>> localRecs;
};

// The position of a name here is its index in Func::counts and must agree with the enum below,
// because `.count` finds the slot by name while WriteFunction uses the enum.
constexpr const char* kCountNames[6] = {"code", "lines", "locals", "upvalnames", "consts", "functions"};
enum { kCountCode, kCountLines, kCountLocals, kCountUpvalNames, kCountConsts, kCountFunctions };

// Assembles one text per object. Run feeds each line to Statement, which adds to the function on
// top of stack_; a function is laid out by Finish when it closes, and Write turns the finished
// tree and the header fields into bytes. The stack, the tree and the record of header directives
// are not reset, so a second text needs a new object.
class Assembler {
public:
    explicit Assembler(const AsmOptions& options) : byteOrder_(options.byteOrder) {}

    std::vector<uint8_t> Run(std::string_view text) {
        main_ = std::make_unique<Func>();
        main_->name = "main";
        stack_.push_back(main_.get());
        int lineNo = 0;
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string_view::npos) nl = text.size();
            ++lineNo;
            Statement(Tokenize(text.substr(pos, nl - pos), lineNo), lineNo);
            pos = nl + 1;
        }
        // The bottom entry is main, which needs no `.end`. With several functions open, the
        // innermost is reported, at the line of its `.function`.
        if (stack_.size() > 1)
            Fail(stack_.back()->srcLine, "function '" + stack_.back()->name + "' has no .end");
        // Nested functions were finished at their own `.end`, so main comes last. That order
        // matters because laying out a CLOSURE reads the child's autoCapture, which the child's
        // Finish sets.
        Finish(*main_);
        return Write();
    }

private:
    uint8_t byteOrder_;
    std::unique_ptr<Func> main_;
    std::vector<Func*> stack_;
    // Kept apart from Func::once because header directives are allowed once per text, whichever
    // function they stand in.
    std::map<std::string, int> headerOnce_;
    std::array<uint8_t, 4> signature_{kSignature[0], kSignature[1], kSignature[2], kSignature[3]};
    std::array<uint8_t, 8> sizes_{kSizes[0], kSizes[1], kSizes[2], kSizes[3], kSizes[4], kSizes[5], kSizes[6], kSizes[7]};
    uint64_t testNumber_ = kTestNumberBits;
    // Held back until Write, since the length of the chunk is not known earlier; the line is
    // remembered for the message there.
    std::optional<int64_t> truncate_;
    int truncateLine_ = 0;

    Func& Cur() { return *stack_.back(); }

    // ---- statements -------------------------------------------------------

    void Statement(std::vector<Token> toks, int line) {
        if (toks.empty()) return;
        const Token& first = toks[0];
        // A word that starts with a dot is left to Directive even when it ends in a colon, and a
        // lone `:` falls through to Instruction. One label is taken per line: in `a: b:` the
        // second word is looked up as an opcode and fails.
        if (!first.isString && first.text.size() > 1 && first.text.back() == ':' && first.text[0] != '.') {
            DefineLabel(first.text.substr(0, first.text.size() - 1), line);
            toks.erase(toks.begin());
            if (toks.empty()) return;
        }
        if (toks[0].isString) Fail(line, "expected an opcode or a directive, got " + Describe(toks[0]));
        if (toks[0].text[0] == '.')
            Directive(toks, line);
        else
            Instruction(toks, line);
    }

    void DefineLabel(const std::string& name, int line) {
        CheckName(name, "label", line);
        // The label stands for the next item to be added. After the last instruction that index
        // equals items.size(), for which pcOf has an extra entry. Labels belong to the current
        // function, so two functions may use the same name.
        auto [it, fresh] = Cur().labels.emplace(name, std::make_pair(Cur().items.size(), line));
        if (!fresh) Fail(line, "label '" + name + "' already defined at line " + std::to_string(it->second.second));
    }

    static void CheckName(const std::string& name, const char* what, int line) {
        if (!IsIdentifier(name)) Fail(line, std::string("bad ") + what + " name '" + name + "'");
        // OperandValue does not take operand-like words as references, so a label or function with
        // such a name could be defined but not referred to.
        if (IsOperandLike(name)) Fail(line, std::string(what) + " name '" + name + "' looks like an operand");
    }

    // ---- operands ---------------------------------------------------------

    static std::optional<int64_t> Prefixed(const Token& t, char prefix) {
        if (t.isString || !IsOperandLike(t.text) || t.text[0] != prefix) return std::nullopt;
        auto v = ParseInteger(std::string_view(t.text).substr(1));
        // A number that does not parse becomes INT64_MAX, which exceeds each caller's upper bound.
        // The user is then told the operand is out of range, not that it is of the wrong kind.
        // Callers must test the bound before adding to the value.
        return v ? *v : INT64_MAX;
    }

    static int64_t Integer(const Token& t, int line, const std::string& what) {
        std::optional<int64_t> v;
        if (!t.isString) v = ParseInteger(t.text);
        if (!v) Fail(line, what + ": expected an integer, got '" + Describe(t) + "'");
        return *v;
    }

    static int64_t Ranged(const Token& t, int line, const std::string& what, int64_t lo, int64_t hi) {
        int64_t v = Integer(t, line, what);
        if (v < lo || v > hi)
            Fail(line, what + ": " + std::to_string(v) + " out of range (" + std::to_string(lo) + ".." +
                           std::to_string(hi) + ")");
        return v;
    }

    // An empty result means the token is no literal at all, so the caller can try its other forms.
    // A token that starts with `#` but holds no number fails at once.
    static std::optional<Constant> ConstantLiteral(const Token& t, int line) {
        Constant k;
        if (t.isString) {
            k.type = kConstString;
            k.str = t.stored;
            return k;
        }
        if (t.text == "nil") return k;
        if (t.text.starts_with("#")) {
            auto bits = ParseNumberBits(std::string_view(t.text).substr(1));
            if (!bits) Fail(line, "bad number '" + t.text + "'");
            k.type = kConstNumber;
            k.bits = *bits;
            return k;
        }
        return std::nullopt;
    }

    // A bare number where a constant belongs is the likeliest slip.
    static std::string NumberHint(const Token& t) {
        if (t.isString || !ParseNumberBits(t.text)) return "";
        return " (a number constant is written #" + t.text + ")";
    }

    // A literal operand shares the first equal entry, including one listed by `.const`. The
    // directive itself appends without a search, so a repeated `.const #1` makes both k0 and k1,
    // and a later operand `#1` resolves to k0.
    size_t AddConstant(const Constant& k) {
        auto& ks = Cur().consts;
        auto it = std::find(ks.begin(), ks.end(), k);
        if (it != ks.end()) return size_t(it - ks.begin());
        ks.push_back(k);
        return ks.size() - 1;
    }

    // The rN form must name a register below VL_MAXSTACK, while a bare integer may be anything up
    // to fieldMax. With `.upval from local`, where fieldMax is 511, r300 is refused and 300 is
    // accepted.
    int64_t Register(const Token& t, int line, const std::string& what, int64_t fieldMax) {
        if (auto r = Prefixed(t, 'r')) {
            if (*r >= VL_MAXSTACK) Fail(line, what + ": register " + t.text + " out of range (r0..r249)");
            return *r;
        }
        if (!t.isString && ParseInteger(t.text)) return Ranged(t, line, what, 0, fieldMax);
        Fail(line, what + ": expected a register, got '" + Describe(t) + "'");
    }

    // Returns the value for the operand's field. It can also change state: a literal may add a
    // constant to the current function, and a name is left in item.ref with a value of 0 until
    // Finish resolves it.
    int64_t OperandValue(Item& item, const Token& t, Operand want, const std::string& what, int line) {
        int64_t lo, hi;
        FieldRange(want.field, lo, hi);
        switch (want.kind) {
            case Kind::Reg:
                return Register(t, line, what, hi);
            case Kind::RK: {
                if (Prefixed(t, 'r')) return Register(t, line, what, hi);
                if (auto k = Prefixed(t, 'k')) {
                    if (*k > 511 - VL_RKCONST) Fail(line, what + ": constant " + t.text + " out of range (k0..k261)");
                    // Constants share the field with registers and start at VL_RKCONST. As k261
                    // maps to 511, k3 is written as 253. The bound is tested first, so the
                    // addition cannot overflow.
                    return VL_RKCONST + *k;
                }
                if (auto k = ConstantLiteral(t, line)) {
                    size_t idx = AddConstant(*k);
                    // The index is known only after the constant is added or found. A well-formed
                    // literal that becomes the 263rd entry, k262, therefore fails here.
                    if (idx > size_t(511 - VL_RKCONST))
                        Fail(line, what + ": constant " + Describe(t) + " is k" + std::to_string(idx) +
                                       ", out of RK range (k0..k261)");
                    return VL_RKCONST + int64_t(idx);
                }
                if (!t.isString && ParseInteger(t.text)) return Ranged(t, line, what, lo, hi);
                Fail(line, what + ": expected a register or constant, got '" + Describe(t) + "'" + NumberHint(t));
            }
            case Kind::Const: {
                if (auto k = Prefixed(t, 'k')) {
                    if (*k > hi) Fail(line, what + ": constant " + t.text + " out of range");
                    // This field holds constants alone, so the index is stored without the
                    // VL_RKCONST offset.
                    return *k;
                }
                if (auto k = ConstantLiteral(t, line)) {
                    size_t idx = AddConstant(*k);
                    if (int64_t(idx) > hi) Fail(line, what + ": too many constants");
                    return int64_t(idx);
                }
                if (!t.isString && ParseInteger(t.text)) return Ranged(t, line, what, lo, hi);
                Fail(line, what + ": expected a constant, got '" + Describe(t) + "'" + NumberHint(t));
            }
            case Kind::Upval:
                if (auto u = Prefixed(t, 'u')) {
                    if (*u > hi)
                        Fail(line, what + ": upvalue " + t.text + " out of range (u0..u" + std::to_string(hi) + ")");
                    return *u;
                }
                if (!t.isString && ParseInteger(t.text)) return Ranged(t, line, what, lo, hi);
                Fail(line, what + ": expected an upvalue, got '" + Describe(t) + "'");
            case Kind::Int:
                return Ranged(t, line, what, lo, hi);
            case Kind::JumpMode:
                if (!t.isString && t.text == "gosub") return VL_JUMPMODE_GOSUB;
                return Ranged(t, line, what, lo, hi);
            case Kind::Func:
            case Kind::Target:
                // The name may be defined further down, so it is only noted here. A bare number is
                // stored as written and is not checked against the labels or the nested functions.
                if (!t.isString && IsIdentifier(t.text) && !IsOperandLike(t.text)) {
                    item.ref = t.text;
                    item.refField = want.field;
                    return 0;
                }
                if (!t.isString && ParseInteger(t.text)) return Ranged(t, line, what, lo, hi);
                Fail(line, what + (want.kind == Kind::Func ? ": expected a function name or index, got '"
                                                           : ": expected a label or offset, got '") +
                               Describe(t) + "'");
        }
        Fail(line, "internal error: unknown operand kind");
    }

    void Instruction(const std::vector<Token>& toks, int line) {
        std::string name = toks[0].text;
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        // GOSUB is a second spelling of JMP with the mode field preset. It takes the target alone,
        // so no operand can overwrite that mode, and the opcode search below is skipped because op
        // is already set.
        bool gosub = name == "GOSUB";
        int op = gosub ? OP_JMP : -1;
        for (int i = 0; i < VL_NUM_OPCODES && op < 0; ++i)
            if (name == vlOpNames[i]) op = i;
        if (op < 0) Fail(line, "unknown opcode '" + toks[0].text + "'");

        OpSyntax syn = SyntaxOf(op);
        int given = int(toks.size()) - 1;
        // Operands may be left off from the end down to the required number; their fields keep
        // what vlInstruction put there.
        int required = gosub ? 1 : syn.required, allowed = gosub ? 1 : syn.count;
        if (given < required || given > allowed) {
            std::string n = required == allowed ? std::to_string(required)
                                                : std::to_string(required) + " to " + std::to_string(allowed);
            Fail(line, name + " takes " + n + " operand" + (allowed == 1 ? "" : "s") + ", got " +
                           std::to_string(given));
        }

        Func& f = Cur();
        Item item{line, f.curLine, vlInstruction(op), op, {}, Field::A, -1};
        if (gosub) item.word = SetField(item.word, Field::Mode, VL_JUMPMODE_GOSUB);
        for (int i = 0; i < given; ++i) {
            std::string what = name + " operand " + std::to_string(i + 1);
            int64_t v = OperandValue(item, toks[size_t(i) + 1], syn.ops[i], what, line);
            item.word = SetField(item.word, syn.ops[i].field, v);
        }
        // CLOSURE with a numeric operand: the index is read back from the word so that Captures
        // can find the child. It may lie beyond the function's children, in which case Captures
        // adds no words. A named child gets its index in Finish.
        if (op == OP_CLOSURE && item.ref.empty()) item.closureChild = GetArgBx(item.word);
        f.items.push_back(std::move(item));
    }

    // ---- directives -------------------------------------------------------

    void Once(std::map<std::string, int>& seen, const std::string& key, int line) {
        // emplace leaves an existing entry untouched, so the line reported is that of the first
        // use.
        auto [it, fresh] = seen.emplace(key, line);
        if (!fresh) Fail(line, key + " already given at line " + std::to_string(it->second));
    }

    static void Args(const std::vector<Token>& toks, size_t lo, size_t hi, int line) {
        size_t n = toks.size() - 1;
        if (n >= lo && n <= hi) return;
        std::string want = lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi);
        Fail(line, toks[0].text + " takes " + want + " operand" + (hi == 1 ? "" : "s") + ", got " + std::to_string(n));
    }

    static std::string Name(const Token& t, int line, const std::string& what) {
        if (t.isString) return t.stored;
        // The terminator makes the bare and the quoted form the same name, so `.local x` can be
        // closed with `.endlocal "x"`. A raw string gets no terminator and matches neither.
        if (IsIdentifier(t.text)) return t.text + '\0';
        Fail(line, what + ": expected a name, got '" + t.text + "'");
    }

    void Directive(const std::vector<Token>& toks, int line) {
        const std::string& d = toks[0].text;
        // Refers to the function itself, not to the slot in stack_. In `.function`, f is still the
        // parent after the child has been pushed, so the child is added to the right list.
        Func& f = Cur();
        auto byteArg = [&](size_t i) { return uint8_t(Ranged(toks[i], line, d, 0, 255)); };
        auto int32Arg = [&](size_t i) { return int32_t(Ranged(toks[i], line, d, INT32_MIN, INT32_MAX)); };

        if (d == ".function") {
            Args(toks, 1, 1, line);
            if (toks[1].isString) Fail(line, ".function: expected a name");
            CheckName(toks[1].text, "function", line);
            for (auto& c : f.children)
                if (c->name == toks[1].text)
                    Fail(line, "function '" + c->name + "' already defined at line " + std::to_string(c->srcLine));
            auto child = std::make_unique<Func>();
            child->name = toks[1].text;
            child->srcLine = line;
            // The plain pointer is taken before ownership moves to the parent's list on the next
            // line; the move does not relocate the Func.
            stack_.push_back(child.get());
            f.children.push_back(std::move(child));
        } else if (d == ".end") {
            Args(toks, 0, 0, line);
            if (stack_.size() == 1) Fail(line, ".end without .function");
            Finish(f);
            stack_.pop_back();
        } else if (d == ".source") {
            Args(toks, 1, 1, line);
            Once(f.once, d, line);
            // `none` gives a source of zero bytes, while `""` gives one byte, the terminator. In
            // the chunk the two differ in their length field, 0 against 1.
            if (!toks[1].isString && toks[1].text == "none")
                f.source.clear();
            else if (toks[1].isString)
                f.source = toks[1].stored;
            else
                Fail(line, ".source: expected a string or none");
        } else if (d == ".linedefined") {
            Args(toks, 1, 1, line);
            Once(f.once, d, line);
            f.lineDefined = int32Arg(1);
        } else if (d == ".params") {
            Args(toks, 1, 1, line);
            Once(f.once, d, line);
            f.params = byteArg(1);
        } else if (d == ".vararg") {
            Args(toks, 0, 1, line);
            Once(f.once, d, line);
            f.vararg = toks.size() == 2 ? byteArg(1) : 1;
        } else if (d == ".framesize") {
            Args(toks, 1, 1, line);
            Once(f.once, d, line);
            f.frameSize = byteArg(1);
        } else if (d == ".upvalues") {
            Args(toks, 1, 1, line);
            Once(f.once, d, line);
            f.upvalueCount = byteArg(1);
        } else if (d == ".upval") {
            UpvalDirective(toks, line);
        } else if (d == ".const") {
            Args(toks, 1, 2, line);
            Constant k;
            // This form stores any type byte from 0 to 255 with no value behind it, even a number
            // or string type, so the entry takes one byte in the chunk.
            if (!toks[1].isString && toks[1].text == "type") {
                Args(toks, 2, 2, line);
                k.type = byteArg(2);
                k.valueless = true;
            } else {
                Args(toks, 1, 1, line);
                auto lit = ConstantLiteral(toks[1], line);
                if (!lit) Fail(line, ".const: expected #number, a string, nil or type N; got '" + Describe(toks[1]) + "'");
                k = *lit;
            }
            f.consts.push_back(k);
        } else if (d == ".local") {
            LocalDirective(toks, line);
        } else if (d == ".endlocal") {
            Args(toks, 1, 1, line);
            std::string name = Name(toks[1], line, d);
            // Searched from the back so that, of two open locals with the same name, the later one
            // is closed first.
            auto it = std::find_if(f.locals.rbegin(), f.locals.rend(),
                                   [&](const LocalRec& l) { return l.open && l.name == name; });
            if (it == f.locals.rend()) Fail(line, ".endlocal: no open local " + FormatName(name));
            it->open = false;
            // The end is exclusive: it is the index of the first item after the local's scope.
            it->endItem = f.items.size();
        } else if (d == ".line") {
            Args(toks, 1, 1, line);
            // The two directives exclude each other in either order, since each checks for the
            // other's trace. Finish relies on this when it fills f.lines.
            if (f.explicitLines) Fail(line, ".line cannot be combined with .lines");
            f.lineInfo = true;
            f.curLine = int32Arg(1);
        } else if (d == ".lines") {
            Once(f.once, d, line);
            if (f.lineInfo) Fail(line, ".lines cannot be combined with .line");
            std::vector<int32_t> v;
            // Any number of values is accepted, even none, and it is not compared with the length
            // of the code.
            for (size_t i = 1; i < toks.size(); ++i) v.push_back(int32Arg(i));
            f.explicitLines = std::move(v);
        } else if (d == ".count") {
            Args(toks, 2, 2, line);
            int which = -1;
            for (int i = 0; i < 6; ++i)
                if (!toks[1].isString && toks[1].text == kCountNames[i]) which = i;
            if (which < 0)
                Fail(line, ".count: expected code, lines, locals, upvalnames, consts or functions; got '" +
                               Describe(toks[1]) + "'");
            // The table name is part of the key, so each of the six counts may be set once per
            // function.
            Once(f.once, ".count " + toks[1].text, line);
            f.counts[size_t(which)] = int32Arg(2);
        } else if (d == ".word") {
            Args(toks, 1, 1, line);
            uint32_t w = uint32_t(Ranged(toks[1], line, d, 0, 0xFFFFFFFF));
            // The op of -1 keeps the word out of closure handling, and its empty ref keeps it out
            // of label resolution. It still takes up one instruction number and carries the
            // current line.
            f.items.push_back(Item{line, f.curLine, w, -1, {}, Field::A, -1});
        } else if (d == ".byteorder") {
            Args(toks, 1, 1, line);
            Once(headerOnce_, d, line);
            byteOrder_ = byteArg(1);
        } else if (d == ".signature") {
            Args(toks, 1, 1, line);
            Once(headerOnce_, d, line);
            const Token& t = toks[1];
            // Four characters in quotes make 5 stored bytes with the terminator, which is what the
            // length test expects; the terminator is not copied.
            if (!t.isString || t.stored.empty() || t.stored.back() != '\0' || t.stored.size() != 5)
                Fail(line, ".signature: expected a string of 4 bytes");
            std::copy_n(t.stored.begin(), 4, signature_.begin());
        } else if (d == ".sizes") {
            Args(toks, 8, 8, line);
            Once(headerOnce_, d, line);
            for (size_t i = 0; i < 8; ++i) sizes_[i] = byteArg(i + 1);
        } else if (d == ".testnumber") {
            Args(toks, 1, 1, line);
            Once(headerOnce_, d, line);
            std::optional<uint64_t> bits;
            if (!toks[1].isString) bits = ParseNumberBits(toks[1].text);
            if (!bits) Fail(line, ".testnumber: bad number '" + Describe(toks[1]) + "'");
            testNumber_ = *bits;
        } else if (d == ".truncate") {
            Args(toks, 1, 1, line);
            Once(headerOnce_, d, line);
            truncate_ = Ranged(toks[1], line, d, 0, INT64_MAX);
            truncateLine_ = line;
        } else {
            Fail(line, "unknown directive '" + d + "'");
        }
    }

    void UpvalDirective(const std::vector<Token>& toks, int line) {
        UpvalDecl u;
        u.srcLine = line;
        size_t i = 1;
        // The bare word `from` begins the capture part, so an upvalue of that name has to be
        // written in quotes.
        if (i < toks.size() && !(!toks[i].isString && toks[i].text == "from")) {
            u.named = true;
            u.name = Name(toks[i], line, ".upval");
            ++i;
        }
        if (i < toks.size()) {
            // After `from` exactly two more words must follow, which also makes the reads of
            // toks[i + 1] and toks[i + 2] valid.
            if (toks[i].isString || toks[i].text != "from" || i + 3 != toks.size())
                Fail(line, ".upval: expected [name] [from local rN | from upval N]");
            const Token& kind = toks[i + 1];
            const Token& where = toks[i + 2];
            if (!kind.isString && kind.text == "local") {
                u.from = UpvalDecl::FromLocal;
                u.index = Register(where, line, ".upval from local", 511);
            } else if (!kind.isString && kind.text == "upval") {
                u.from = UpvalDecl::FromUpval;
                auto p = Prefixed(where, 'u');
                u.index = p ? *p : Ranged(where, line, ".upval from upval", 0, 511);
                // Needed for the uN form, which skips the range check that Ranged applies to a
                // bare number.
                if (u.index > 511) Fail(line, ".upval from upval: " + where.text + " out of range (u0..u511)");
            } else {
                Fail(line, ".upval: expected 'from local' or 'from upval'");
            }
        }
        Cur().upvals.push_back(u);
    }

    void LocalDirective(const std::vector<Token>& toks, int line) {
        Args(toks, 1, 3, line);
        Func& f = Cur();
        LocalRec l;
        l.name = Name(toks[1], line, ".local");
        // Four tokens mean name, start and end. Such a record is not marked open, so `.endlocal`
        // cannot close it and it does not count towards the register of the next local.
        if (toks.size() == 4) {
            l.explicitPcs = true;
            l.start = Ranged(toks[2], line, ".local start", INT32_MIN, INT32_MAX);
            l.end = Ranged(toks[3], line, ".local end", INT32_MIN, INT32_MAX);
        } else {
            if (toks.size() == 3) {
                int64_t reg = Register(toks[2], line, ".local", 249);
                // A register given here is checked and not stored. Open locals fill the registers
                // from r0 up, so with two still open the next one must be r2; closing one makes
                // its number available again.
                int64_t open = std::count_if(f.locals.begin(), f.locals.end(), [](const LocalRec& r) { return r.open; });
                if (reg != open)
                    Fail(line, ".local " + FormatName(l.name) + ": the next local is r" + std::to_string(open) +
                                   ", not r" + std::to_string(reg));
            }
            l.open = true;
            l.startItem = f.items.size();
        }
        f.locals.push_back(std::move(l));
    }

    // ---- layout -----------------------------------------------------------

    void Finish(Func& f) {
        size_t named = 0, captured = 0;
        for (auto& u : f.upvals) {
            named += u.named;
            captured += u.from != UpvalDecl::None;
        }
        for (auto& u : f.upvals) {
            // WriteFunction looks at the first upvalue alone to decide whether names are written,
            // so a mixed list has to be stopped here.
            if (named != 0 && named != f.upvals.size() && !u.named)
                Fail(u.srcLine, "either every .upval of a function has a name or none has");
            if (captured != 0 && captured != f.upvals.size() && u.from == UpvalDecl::None)
                Fail(u.srcLine, "either every .upval of a function says 'from' or none does");
        }
        if (f.upvals.size() > 255) Fail(f.upvals[255].srcLine, "more than 255 upvalues");
        // Read through Captures when the enclosing function is laid out. It tells whether each
        // CLOSURE of this function gets its capture words generated or has them written out in the
        // text.
        f.autoCapture = captured != 0;

        // Function names are resolved before anything is numbered, because the number of capture
        // words depends on which child a CLOSURE names. The children are all known by now, so one
        // may be defined after the CLOSURE that uses it. Clearing ref makes the label loop below
        // pass over these items.
        for (auto& it : f.items) {
            if (it.op != OP_CLOSURE || it.ref.empty()) continue;
            auto c = std::find_if(f.children.begin(), f.children.end(), [&](auto& ch) { return ch->name == it.ref; });
            if (c == f.children.end()) Fail(it.srcLine, "unknown function '" + it.ref + "'");
            it.closureChild = c - f.children.begin();
            it.word = SetField(it.word, Field::Bx, it.closureChild);
            it.ref.clear();
        }

        // Instruction index of every item, and of the end of the code.
        std::vector<int64_t> pcOf(f.items.size() + 1);
        int64_t pc = 0;
        for (size_t i = 0; i < f.items.size(); ++i) {
            pcOf[i] = pc;
            // A CLOSURE whose child captures two upvalues takes 3 words. Followed by one RETURN it
            // gives pcOf the values 0, 3 and 4.
            pc += 1 + int64_t(Captures(f, f.items[i]).size());
        }
        pcOf[f.items.size()] = pc;

        for (size_t i = 0; i < f.items.size(); ++i) {
            Item& it = f.items[i];
            if (it.ref.empty()) continue;
            auto l = f.labels.find(it.ref);
            if (l == f.labels.end()) Fail(it.srcLine, "undefined label '" + it.ref + "'");
            // Offsets count from the instruction after the jump. A jump at 5 to a label at 3 gets
            // 3 - 6 = -3, and a label on the very next instruction gets 0.
            int64_t offset = pcOf[l->second.first] - (pcOf[i] + 1), lo, hi;
            FieldRange(it.refField, lo, hi);
            if (offset < lo || offset > hi)
                Fail(it.srcLine, "jump to '" + it.ref + "' out of range (offset " + std::to_string(offset) + ")");
            it.word = SetField(it.word, it.refField, offset);
        }

        for (auto& it : f.items) {
            f.code.push_back(it.word);
            if (f.lineInfo) f.lines.push_back(it.line);
            // Must yield the same number of words as in the numbering loop above, or the jump
            // offsets would be wrong. The words share the line of their CLOSURE, so lines stays as
            // long as code.
            for (uint32_t w : Captures(f, it)) {
                f.code.push_back(w);
                if (f.lineInfo) f.lines.push_back(it.line);
            }
        }
        // f.lines is still empty at this point, because `.lines` and `.line` cannot occur
        // together.
        if (f.explicitLines) f.lines = *f.explicitLines;

        for (auto& l : f.locals) {
            if (l.explicitPcs) {
                f.localRecs.emplace_back(l.name, int32_t(l.start), int32_t(l.end));
            } else {
                // A local without `.endlocal` lasts to the end of the code. Closed ones are
                // translated through pcOf, so capture words inside the scope are counted.
                int64_t end = l.open ? pc : pcOf[l.endItem];
                f.localRecs.emplace_back(l.name, int32_t(pcOf[l.startItem]), int32_t(end));
            }
        }

        // Comes last because it reads the finished f.code. A `.framesize` from the text is kept as
        // given, even if the code uses more registers.
        if (!f.frameSize) f.frameSize = ComputeFrameSize(f);
    }

    // The capture words that follow a CLOSURE of an auto-capturing function.
    static std::vector<uint32_t> Captures(const Func& f, const Item& it) {
        std::vector<uint32_t> out;
        // The upper bound matters for a CLOSURE written with a number that names no child: it
        // stays a single word.
        if (it.op != OP_CLOSURE || it.closureChild < 0 || size_t(it.closureChild) >= f.children.size()) return out;
        const Func& child = *f.children[size_t(it.closureChild)];
        if (!child.autoCapture) return out;
        // One word per `.upval`, in the order declared, with the index in B. A child with `from
        // local r2` and `from upval u0` yields MOVE 0 2 0 and then GETUPVAL 0 0 0.
        for (auto& u : child.upvals)
            out.push_back(CreateABC(u.from == UpvalDecl::FromLocal ? OP_MOVE : OP_GETUPVAL, 0, int(u.index), 0));
        return out;
    }

    static uint8_t ComputeFrameSize(const Func& f) {
        // Finds the highest register the code mentions and adds one, with the parameters and the
        // vararg slot as the minimum. It scans the finished words, so `.word` items and capture
        // words count too.
        int64_t size = int64_t(f.params) + (f.vararg ? 1 : 0);
        auto use = [&](int64_t reg) { size = std::max(size, std::min<int64_t>(reg + 1, VL_MAXSTACK)); };
        for (uint32_t w : f.code) {
            int op = GetOpcode(w);
            // A `.word` can hold an opcode number outside the table; it is skipped before it is
            // used as an index into vlOpModes.
            if (op >= VL_NUM_OPCODES) continue;
            int64_t a = GetArgA(w), b = GetArgB(w), c = GetArgC(w);
            uint8_t mode = vlOpModes[op];
            if (op != OP_JMP && a < VL_MAXSTACK) use(a);
            if (GetOpFormat(op) == FMT_ABC) {
                // B and C count if the opcode's mode marks them as registers and the value is
                // below VL_MAXSTACK, which leaves out the constants of a shared field. The same
                // test on A guards the opcode cases further down.
                if ((mode & (MODE_BREG | MODE_BRK)) && b < VL_MAXSTACK) use(b);
                if ((mode & MODE_CRK) && c < VL_MAXSTACK) use(c);
            }
            if (a >= VL_MAXSTACK) continue;
            switch (op) {
                case OP_CALL: case OP_TAILCALL:
                    // Calls span a run of registers from A. With A 2, B 3 and C 3, the B side
                    // reaches r4 and the C side r3, so the frame needs at least 5. B of 0, or C
                    // below 2, adds nothing beyond the registers counted above.
                    if (b != 0) use(a + b - 1);
                    if (c >= 2) use(a + c - 2);
                    break;
                case OP_RETURN:
                    // With A 1 and B 3 the returned run is r1 and r2. B below 2 adds nothing, and
                    // a nonzero C skips the rule.
                    if (c == 0 && b >= 2) use(a + b - 2);
                    break;
                // Only the low five bits of Bx matter here: with A 0 and Bx 33 they are 1, so r2
                // is the highest register counted.
                case OP_SETLIST: use(a + 1 + (GetArgBx(w) & 31)); break;
                case OP_SELF: case OP_TFORPREP: use(a + 1); break;
                case OP_FORLOOP: use(a + 2); break;
                // With A 0 and C 1 this reaches r6, for a frame of at least 7.
                case OP_TFORLOOP: use(a + c + 5); break;
                default: break;
            }
        }
        // use caps what it adds but not the starting size: 255 parameters plus vararg begin at
        // 256. This last cap brings that down to VL_MAXSTACK, which fits the byte.
        return uint8_t(std::min<int64_t>(size, VL_MAXSTACK));
    }

    // ---- output -----------------------------------------------------------

    struct Out {
        std::vector<uint8_t> b;
        bool little;
        void U8(uint8_t v) { b.push_back(v); }
        void U32(uint32_t v) {
            // Shifting the value makes the result independent of the machine the tool runs on.
            // 0x01020304 becomes 04 03 02 01 in little order and 01 02 03 04 otherwise.
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (little ? 8 * i : 24 - 8 * i)));
        }
        void I32(int32_t v) { U32(uint32_t(v)); }
        void U64(uint64_t v) {
            for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (little ? 8 * i : 56 - 8 * i)));
        }
        void Str(const std::string& stored) {
            // The length includes the terminator when there is one: `"ab"` is written as 3 and
            // three bytes, and an empty string as a bare 0.
            U32(uint32_t(stored.size()));
            b.insert(b.end(), stored.begin(), stored.end());
        }
    };

    std::vector<uint8_t> Write() {
        // Any nonzero byte order selects little-endian, and the byte itself is written unchanged:
        // `.byteorder 7` puts 7 in the header and the numbers in little order. Likewise `.sizes`
        // changes the header bytes alone; the widths written stay 4 and 8.
        Out out{{}, byteOrder_ != 0};
        out.b.insert(out.b.end(), signature_.begin(), signature_.end());
        out.U8(byteOrder_);
        out.b.insert(out.b.end(), sizes_.begin(), sizes_.end());
        out.U64(testNumber_);
        WriteFunction(out, *main_);
        if (truncate_) {
            // The cut may equal the full length but not exceed it, so the resize below can only
            // shorten the chunk and does not pad it.
            if (size_t(*truncate_) > out.b.size())
                Fail(truncateLine_, ".truncate " + std::to_string(*truncate_) + " is beyond the end of the chunk (" +
                                        std::to_string(out.b.size()) + " bytes)");
            out.b.resize(size_t(*truncate_));
        }
        // A member of a local object is not moved on return by itself, so without std::move the
        // bytes would be copied.
        return std::move(out.b);
    }

    static void WriteFunction(Out& out, const Func& f) {
        // A `.count` value replaces the number alone. The entries that follow are still the real
        // ones, so a chunk can state 5 constants and carry 2.
        auto count = [&](int which, size_t real) {
            out.I32(f.counts[size_t(which)] ? *f.counts[size_t(which)] : int32_t(real));
        };
        bool names = !f.upvals.empty() && f.upvals[0].named;
        out.Str(f.source);
        out.I32(f.lineDefined);
        // The cast loses nothing, since Finish refuses more than 255 upvalues.
        out.U8(f.upvalueCount ? *f.upvalueCount : uint8_t(f.upvals.size()));
        out.U8(f.params);
        out.U8(f.vararg);
        // Every function has passed through Finish by now, so the frame size is set.
        out.U8(*f.frameSize);
        count(kCountLines, f.lines.size());
        for (int32_t l : f.lines) out.I32(l);
        count(kCountLocals, f.localRecs.size());
        for (auto& [name, start, end] : f.localRecs) {
            out.Str(name);
            out.I32(start);
            out.I32(end);
        }
        count(kCountUpvalNames, names ? f.upvals.size() : 0);
        if (names)
            for (auto& u : f.upvals) out.Str(u.name);
        count(kCountConsts, f.consts.size());
        for (auto& k : f.consts) {
            out.U8(k.type);
            // The type byte is already out, and skipping here keeps a valueless number or string
            // entry from being followed by a payload. Nil and the other types have none in any
            // case.
            if (k.valueless) continue;
            if (k.type == kConstNumber) out.U64(k.bits);
            if (k.type == kConstString) out.Str(k.str);
        }
        count(kCountFunctions, f.children.size());
        // Children go out in the order of their `.function` lines, which is the order the CLOSURE
        // indexes refer to. The code of the outer function follows after all of them.
        for (auto& c : f.children) WriteFunction(out, *c);
        count(kCountCode, f.code.size());
        for (uint32_t w : f.code) out.U32(w);
    }
};

}  // namespace

AsmResult Assemble(std::string_view source, std::string_view name, const AsmOptions& options) {
    AsmResult r;
    try {
        // Bytes and ok are set only when Run returns. After an AsmError no partial chunk is handed
        // out, and the error reads like `name:12: message`.
        r.bytes = Assembler(options).Run(source);
        r.ok = true;
    } catch (const AsmError& e) {
        r.error = std::string(name) + ":" + std::to_string(e.line) + ": " + e.message;
    }
    return r;
}

AsmResult Assemble(std::string_view source, std::string_view name) { return Assemble(source, name, AsmOptions{}); }

}  // namespace vlasm
