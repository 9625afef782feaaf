/*
 * Makes random test applets from a seed and turns them into vlasm text, packed bytes, or back from
 * hand-edited text. Generate runs one Generator, which draws commands from a single random stream
 * and keeps a model of displays, layers, selections and jobs to steer later draws. MakeStatement
 * gives each command both a readable line and its instructions. RenderVlasm joins the statements a
 * mask keeps, Pack assembles that text, and ReadScript parses readable lines through the same
 * MakeStatement. WindowChecks walks the kept statements on its own and names the snapshot pairs
 * that can be compared.
 */
#include "applet_gen.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "vlasm.h"
#include "vlpack.h"

namespace campaign {

namespace {

// splitmix64: the same numbers on every compiler and library, so that a
// seed names one applet everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    // The state moves by a fixed odd step and the mixing works on the copy z, so the state runs
    // through all 2^64 values before it repeats. Unsigned overflow wraps by definition, which the
    // arithmetic relies on.
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // lo to hi, both included.
    int Int(int lo, int hi) { return lo + int(Next() % uint64_t(int64_t(hi) - lo + 1)); }
    // Chance(30) is true for the draws 0 to 29 out of 0 to 99. One number is drawn whatever the
    // percentage, so changing a percentage alone does not shift the stream at this point.
    bool Chance(int percent) { return Int(0, 99) < percent; }
    // v must not be empty: Int(0, -1) would take a remainder by 0. The result is a reference into
    // v, so a caller that passes a temporary vector has to copy the value within the same
    // expression, as N(rng_.Pick(...)) does.
    template <typename T>
    const T& Pick(const std::vector<T>& v) {
        return v[size_t(Int(0, int(v.size()) - 1))];
    }

private:
    uint64_t s_;
};

// A command argument: a number, a text, a global variable (a job's
// handle) or a table.
struct Arg {
    // The kind tells which of the other fields counts: num for Num, text for Str and Global,
    // fields for Table.
    enum Kind { Num, Str, Global, Table } kind = Num;
    double num = 0;
    std::string text;
    // A list and not a map: the fields keep their order, and a key given twice stays twice, as
    // "id" can in LayerOp's style table. Load then writes the two values one after the other, the
    // later one last.
    std::vector<std::pair<Arg, Arg>> fields;
};

Arg N(double v) {
    Arg a;
    a.num = v;
    return a;
}
Arg S(const std::string& s) {
    Arg a;
    a.kind = Arg::Str;
    a.text = s;
    return a;
}
// The text is a variable's name, not a value: the applet looks it up when it runs, so a job's
// handle can be passed on although the generator does not know it.
Arg G(const std::string& name) {
    Arg a;
    a.kind = Arg::Global;
    a.text = name;
    return a;
}
// A table of named fields; a list (keys from 0) by L.
Arg T(const std::vector<std::pair<std::string, Arg>>& fields) {
    Arg a;
    a.kind = Arg::Table;
    for (const auto& [k, v] : fields) a.fields.push_back({S(k), v});
    return a;
}
// L({N(5), N(7)}) gives the fields 0 and 1 and reads as "{[0] = 5, [1] = 7}". The keys are
// numbers, which is what makes Readable put them in brackets.
Arg L(const std::vector<Arg>& items) {
    Arg a;
    a.kind = Arg::Table;
    for (size_t i = 0; i < items.size(); i++) a.fields.push_back({N(double(i)), items[i]});
    return a;
}

// Shared by Readable and Load, so the number a person reads is the one the code loads, rounded
// alike.
std::string Number(double v) {
    char b[40];
    // Whole numbers take the integer form, or the colour 16777215 would come out as 1.67772e+07
    // and lose its last digits. The bound of 1e15 also keeps the cast within long long. A fraction
    // such as 0.25 goes through "%.6g" with six significant digits.
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(b, sizeof b, "%lld", static_cast<long long>(v));
    } else {
        std::snprintf(b, sizeof b, "%.6g", v);
    }
    return b;
}

// Nothing is escaped, so s must not hold a double quote. ScriptReader::Value keeps to the same
// rule and ends a text at the next quote.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The form that ScriptReader::Value parses back and that WindowChecks searches for "name = ".
// Changing the separators here means changing both.
std::string Readable(const Arg& a) {
    switch (a.kind) {
        case Arg::Num: return Number(a.num);
        case Arg::Str: return Quoted(a.text);
        case Arg::Global: return a.text;
        case Arg::Table: {
            std::string s = "{";
            for (size_t i = 0; i < a.fields.size(); i++) {
                const auto& [k, v] = a.fields[i];
                // A text key stands bare and another key in brackets, so {scalemode = 1} and {[0]
                // = 1} can be told apart when they are read back.
                s += (i ? ", " : "") + (k.kind == Arg::Str ? k.text : "[" + Number(k.num) + "]") + " = " + Readable(v);
            }
            return s + "}";
        }
    }
    return "";
}

std::string R(int reg) { return "r" + std::to_string(reg); }

// Instructions that put the value into register reg, building tables in
// the registers from scratch on.
std::string Load(const Arg& a, int reg, int scratch) {
    switch (a.kind) {
        // The "#" marks a number operand for vlasm, as quotes mark a text.
        case Arg::Num: return "        LOADK     " + R(reg) + " #" + Number(a.num) + "\n";
        case Arg::Str: return "        LOADK     " + R(reg) + " " + Quoted(a.text) + "\n";
        case Arg::Global: return "        GETGLOBAL " + R(reg) + " " + Quoted(a.text) + "\n";
        case Arg::Table: {
            // Keys and values through registers: a long applet has more
            // constants than an RK operand reaches.
            std::string s = "        NEWTABLE  " + R(reg) + "\n";
            // The key waits in scratch while the value is built in scratch + 1, and what is nested
            // starts at scratch + 2, so an inner table cannot overwrite the outer key. With
            // scratch 3, a table inside a table is built in r4 and takes r5 and r6 for its own
            // keys and values.
            for (const auto& [k, v] : a.fields) {
                s += Load(k, scratch, scratch + 2);
                s += Load(v, scratch + 1, scratch + 2);
                s += "        SETTABLE  " + R(reg) + " " + R(scratch) + " " + R(scratch + 1) + "\n";
            }
            return s;
        }
    }
    return "";
}

// What happens to a command's first result.
struct Result {
    // None makes the CALL ask for no result, Print and Store for one.
    enum Kind { None, Print, Store } kind = None;
    std::string global;  // Store
};

// One command call with the error check after it. An error is printed as
// "L<line> error <code>"; a value asked for (Print), when the command
// succeeded, as "L<line> = <value>"; a stored result goes into a global.
// index makes the statement's labels unique.
Statement MakeStatement(const std::string& name, const std::vector<Arg>& args, const Result& result, size_t index) {
    // The text and the code are made here from the same arguments and must stay in step, since a
    // kept applet is edited through its text and assembled from its code. The command, args and
    // global fields are filled for WindowChecks.
    Statement st;
    if (result.kind == Result::Store) st.text = result.global + " = ";
    if (result.kind == Result::Print) st.text = "print ";
    st.text += name + "(";
    for (size_t i = 0; i < args.size(); i++) st.text += (i ? ", " : "") + Readable(args[i]);
    st.text += ")";
    st.command = name;
    // Each argument is kept as it reads in the text: a file name with its quotes, a job as its
    // bare name. WindowChecks cuts the quotes off and compares the job names with st.global.
    for (const Arg& a : args) st.args.push_back(Readable(a));
    if (result.kind == Result::Store) st.global = result.global;
    // The code looks the command up by its lower-case name, while the text keeps the spelling it
    // was given. The unsigned char in the lambda matters because tolower is undefined for negative
    // values.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::string& c = st.code;
    c = "        GETGLOBAL r0 " + Quoted(lower) + "\n";
    // The command sits in r0 and the arguments in r1 to rn, so the first free register is n + 1.
    // Each table argument starts from this same register, because the one before it is finished by
    // then.
    const int scratch = int(args.size()) + 1;
    for (size_t i = 0; i < args.size(); i++) c += Load(args[i], int(i) + 1, scratch);
    // Both counts are one more than what they count: two arguments and a stored result give "CALL
    // r0 3 2".
    c += "        CALL      r0 " + std::to_string(args.size() + 1) + (result.kind == Result::None ? " 1" : " 2") + "\n";
    // The result is kept before the error check, which calls a command
    // itself.
    if (result.kind == Result::Store) c += "        SETGLOBAL r0 " + Quoted(result.global) + "\n";
    // Printed results share this one global. That is enough because the value is read back within
    // the same statement, before another one can set it.
    if (result.kind == Result::Print) c += "        SETGLOBAL r0 \"value\"\n";
    const std::string ok = "ok" + std::to_string(index);
    // Error code 0 jumps to the ok label. Another code is copied from r0 to r3, the second
    // argument of debugprint, before the call. "@LINE@" stays in the code until RenderVlasm knows
    // the statement's line, which depends on which statements are kept.
    c += "        GETGLOBAL r0 \"getlasterror\"\n"
         "        CALL      r0 1 2\n"
         "        EQ        1 r0 #0\n"
         "        JMP       " + ok + "\n"
         "        GETGLOBAL r1 \"debugprint\"\n"
         "        LOADK     r2 \"@LINE@ error\"\n"
         "        MOVE      r3 r0\n"
         "        CALL      r1 3 1\n";
    // The failing path has to jump over the value's print, or a stale "value" of an earlier
    // statement would be shown as this one's. Without Print the failing path simply runs on into
    // the ok label.
    if (result.kind == Result::Print) {
        const std::string done = "done" + std::to_string(index);
        c += "        JMP       " + done + "\n" + ok + ":\n" +
             "        GETGLOBAL r1 \"debugprint\"\n"
             "        LOADK     r2 \"@LINE@ =\"\n"
             "        GETGLOBAL r3 \"value\"\n"
             "        CALL      r1 3 1\n" + done + ":\n";
    } else {
        c += ok + ":\n";
    }
    return st;
}

// Brushes are 1 to 5, BGPics 11 and 12, sprites 21 to 23. Prologue creates them with these numbers
// written out, so a changed range has to be changed there too.
constexpr int kFirstBrush = 1, kBrushes = 5, kFirstBGPic = 11, kBGPics = 2, kFirstSprite = 21, kSprites = 3;
// Both lie outside what Brush() can give, so reading a layer or the desktop into them leaves the
// five drawing brushes as they are.
constexpr int kConvertBrush = 90, kGrabBrush = 91;
constexpr int kFirstText = 1, kTexts = 2, kAnim = 41, kFirstPath = 1, kPaths = 2;
// Windows are placed where the largest picture (320 x 240) still fits on
// the 800 x 600 screen.
constexpr int kMaxX = 480, kMaxY = 360;

// Constants as the compiler writes them: numbers.
enum : int {
    // The names come from several lists, so a value may occur more than once: 1 is BGPIC,
    // FILLCOLOR and NORMAL. LINEAR to CONICAL must stay consecutive, since the gradients are drawn
    // with Int(LINEAR, CONICAL). The enum is unscoped so that its values convert to the double
    // that N takes.
    BGPIC = 1, BRUSH = 3, ANIM = 4, TEXTOBJECT = 8, BRUSHPART = 12, BGPICPART = 13, DISPLAY = 21, LAYER = 22,
    MASK = 28, SPRITE = 32, UNDO = 10, TEXTOUT = 9, PRINT = 11, BOXKIND = 14, CIRCLEKIND = 15, ARCKIND = 31,
    HIDEBRUSH = 23, INSERTBRUSH = 24, HIDELAYER = 25, REMOVELAYER = 26, NEXTFRAME = 29, NEXTFRAME2 = 34,
    FILLNONE = 0, FILLCOLOR = 1, FILLGRADIENT = 2, FILLTEXTURE = 3,
    NORMAL = 1, ANTIALIAS = 16, SHADOW = 32, EDGE = 64,
    SNAPWINDOW = 0, SNAPDISPLAY = 1,
    LINEAR = 2, RADIAL = 3, CONICAL = 4,
    SCALEMODE_NONE = 0, SCALEMODE_AUTO = 1, SCALEMODE_LAYER = 2,
    CENTER = -100000, RIGHT = -80000, BOTTOM = -60000,
};

// The effects a job may run: each draws the same frames whenever it runs
// (the random ones, #RANDOMEFFECT and a random parameter, are left out).
const std::vector<int> kEffects = {0, 7, 14, 20, 24, 28, 30, 33, 38, 47, 50, 55, 61, 74, 78, 83, 88, 97,
                                   101, 105, 115, 116, 117, 118, 120, 124, 132, 134};
// The effects run synchronously: those that end in a few frames at the
// largest speed (each frame waits for the display's frame).
const std::vector<int> kQuickEffects = {0, 7, 14, 20, 24, 28, 33, 55, 61, 74, 78, 115, 116, 117, 118, 120, 124};

// The state the generator keeps of the applet so far, enough to make
// most statements meaningful (a layer that exists, a selection to end);
// where it guesses wrong, the command fails in both runs alike.
struct DisplayModel {
    int id = 0;
    // "exists" is set when the display has been created and stays set. "open" follows OpenDisplay
    // and CloseDisplay.
    bool exists = false, open = false;
    // The size of the picture drawn into, not of a scaled window. X() and Y() take their ranges
    // from it.
    int width = 0, height = 0;
    bool layers = false;
    int scaleMode = SCALEMODE_NONE;
    // An estimate: the commands that add or remove layers move it, whether or not they succeed in
    // the player.
    int layerCount = 0;
    // Counts the shows and not the different sprites, and goes back by being set to 0;
    // RemoveSprite leaves it alone. The readers ask just whether it is 0.
    int spritesShown = 0;
    bool doubleBuffer = false;
};

// Builds one applet by drawing from rng_ in a fixed order. Adding, dropping or moving a single
// draw changes what every seed gives from that point on. The arguments are drawn inside braced
// lists, which C++ evaluates from left to right; drawn as plain function arguments, their order
// could differ between compilers.
class Generator {
public:
    // Multiplying by an odd number and adding a constant maps different seeds to different states.
    // The applet keeps the seed as it was given, so that the printed number can be passed to
    // Generate again.
    explicit Generator(uint64_t seed) : rng_(seed * 0x2545F4914F6CDD1Dull + 0x1234567) { applet_.seed = seed; }

    // Prologue has to come first, since the steps use the objects it creates, and Epilogue last,
    // since it takes the closing pictures. A step may emit one statement, several or none, so the
    // 25 to 60 steps are not the applet's length.
    Applet Run() {
        DisplayModel& d1 = displays_[0];
        d1.id = 1;
        // Display 1 is not created by a command: Pack puts it into the applet's preload nodes, so
        // it is there and open before the first statement.
        d1.exists = d1.open = true;
        // A width of 96 to 320 and a height of 80 to 240, in steps of 8.
        d1.width = applet_.width = rng_.Int(12, 40) * 8;
        d1.height = applet_.height = rng_.Int(10, 30) * 8;
        applet_.x = rng_.Int(0, kMaxX);
        applet_.y = rng_.Int(0, kMaxY);
        applet_.colour = Colour();
        // The second display has its number from the start, since SelectDisplay is emitted with
        // Cur().id, but "exists" stays false until OpenSecondDisplay.
        displays_[1].id = 2;

        Prologue();
        const int count = rng_.Int(25, 60);
        for (int i = 0; i < count; i++) Step();
        Epilogue();
        return applet_;
    }

private:
    // A reference taken before current_ changes still means the old display, so code that switches
    // displays calls this again afterwards.
    DisplayModel& Cur() { return displays_[size_t(current_)]; }

    // Four in five colours come from a palette of eleven, so equal colours meet often; the others
    // are any 24-bit value. Either way two numbers are drawn.
    uint32_t Colour() {
        static const std::vector<uint32_t> palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                                                      0xFFFFFF, 0x000080, 0x808080, 0x804000, 0x40C080};
        return rng_.Chance(80) ? rng_.Pick(palette) : uint32_t(rng_.Next() & 0xFFFFFF);
    }
    int Brush() { return kFirstBrush + rng_.Int(0, kBrushes - 1); }
    int BGPic() { return kFirstBGPic + rng_.Int(0, kBGPics - 1); }
    int Sprite() { return kFirstSprite + rng_.Int(0, kSprites - 1); }
    // A layer of the current display, now and then one past the top.
    int Layer() {
        // With no layers this is 1 and nothing is drawn from rng_. With three layers it is 4 in 8
        // of 100 cases and 1 to 3 otherwise. The number past the top is meant to fail, so callers
        // that count a removal compare it with layerCount first.
        const int n = Cur().layerCount;
        return n == 0 || rng_.Chance(8) ? n + 1 : rng_.Int(1, n);
    }
    // A place on the current picture, now and then across its edges, and
    // often at its right edge (where scaled pictures lose columns).
    int X() {
        const int w = Cur().width;
        // For a picture 320 wide this gives 296 to 319, the last 24 columns. The other branch runs
        // from -16 to 320, a little over both edges.
        if (rng_.Chance(15)) return w - rng_.Int(1, 24);
        return rng_.Int(-16, w);
    }
    int Y() { return rng_.Int(-16, Cur().height); }
    int Size(int lo, int hi) { return rng_.Int(lo, hi); }

    // The statement's index is its position in the list. It makes the labels unique, and it is
    // also the place that the keep masks of RenderVlasm and WindowChecks refer to.
    void Emit(const std::string& name, const std::vector<Arg>& args, Result result = {}) {
        applet_.statements.push_back(MakeStatement(name, args, result, applet_.statements.size()));
    }

    // Shown objects: drawn into the current output (with layers on, each
    // is a layer).
    std::vector<std::pair<std::string, Arg>> DrawTags() {
        // Each tag is decided on its own, so the list may be empty or hold many at once. Tags that
        // belong together, such as a tint and its colour, are added under one chance.
        std::vector<std::pair<std::string, Arg>> t;
        if (rng_.Chance(25)) t.push_back({"rotate", N(rng_.Pick(std::vector<int>{15, 30, 45, 90, 180, 270, 333}))});
        if (rng_.Chance(20)) {
            // Quarter steps from 0.5 to 2. They are exact in binary and in Number's six digits, so
            // the text and the code agree on them.
            t.push_back({"scalex", N(rng_.Int(2, 8) / 4.0)});
            t.push_back({"scaley", N(rng_.Int(2, 8) / 4.0)});
        }
        if (rng_.Chance(10)) t.push_back({"anchorx", N(rng_.Int(0, 4) / 4.0)});
        if (rng_.Chance(10)) t.push_back({"anchory", N(rng_.Int(0, 4) / 4.0)});
        if (rng_.Chance(12)) t.push_back({"transparency", N(rng_.Int(1, 200))});
        if (rng_.Chance(10)) {
            t.push_back({"tint", N(rng_.Int(40, 255))});
            t.push_back({"tintcolor", N(Colour())});
        }
        if (rng_.Chance(12)) {
            t.push_back({"shadow", N(1)});
            t.push_back({"shadowcolor", N(Colour())});
            t.push_back({"shadowsize", N(rng_.Int(1, 8))});
            t.push_back({"shadowdir", N(rng_.Int(0, 7))});
            if (rng_.Chance(50)) t.push_back({"shadowradius", N(rng_.Int(0, 6))});
        }
        if (rng_.Chance(12)) {
            t.push_back({"border", N(1)});
            t.push_back({"bordercolor", N(Colour())});
            t.push_back({"bordersize", N(rng_.Int(1, 10))});
        }
        if (rng_.Chance(8)) t.push_back({"smoothscale", N(1)});
        // The chance stands first, so a number is drawn even when there are no layers. A position
        // is then given just when the model has a layer to insert at.
        if (rng_.Chance(5) && Cur().layerCount > 0) t.push_back({"insertpos", N(rng_.Int(1, Cur().layerCount))});
        return t;
    }
    // With no tags the argument is left out instead of passing an empty table, so the command is
    // also tried in its shorter form. The table is the last argument, so this goes after the other
    // pushes.
    void WithTags(std::vector<Arg>* args) {
        auto tags = DrawTags();
        if (!tags.empty()) args->push_back(T(tags));
    }
    // A draw onto the current output adds a layer when layers are on.
    void Drawn() {
        // Called after a drawing command is emitted. An open selection or a double buffer takes
        // the drawing instead of a new layer, and counting it would send later layer commands past
        // the top. The selection is shared by both displays; layers and double buffer belong to
        // the current one.
        if (selection_.empty() && Cur().layers && !Cur().doubleBuffer) Cur().layerCount++;
    }

    void Draw() {
        switch (rng_.Int(0, 14)) {
            case 0:
            case 1:
            case 2: {
                std::vector<Arg> a = {N(Brush()), N(X()), N(Y())};
                WithTags(&a);
                Emit("DisplayBrush", a);
                break;
            }
            case 3: {
                const int b = Brush();
                // The start lies inside the brush and the part ends at its edge at most: with a
                // width of 32 and sx at 30, the part is 1 or 2 wide. The sizes are those Prologue
                // noted, and b must lie in the range Brush() gives for the index to hold.
                const int w = brushW_[b - kFirstBrush], h = brushH_[b - kFirstBrush];
                const int sx = rng_.Int(0, w - 1), sy = rng_.Int(0, h - 1);
                std::vector<Arg> a = {N(b), N(sx), N(sy), N(X()), N(Y()), N(rng_.Int(1, w - sx)), N(rng_.Int(1, h - sy))};
                WithTags(&a);
                Emit("DisplayBrushPart", a);
                break;
            }
            case 4: {
                std::vector<Arg> a = {N(BGPic()), N(rng_.Int(0, 64)), N(rng_.Int(0, 48)), N(Size(8, 96)), N(Size(8, 80))};
                // In four of ten cases the place is left out, so the command's own default is
                // tried as well.
                if (rng_.Chance(60)) {
                    a.push_back(N(X()));
                    a.push_back(N(Y()));
                }
                Emit("DisplayBGPicPart", a);
                break;
            }
            case 5: {
                std::vector<Arg> a = {N(X()), N(Y()), N(Size(2, 80)), N(Size(2, 60)), N(Colour())};
                WithTags(&a);
                Emit("Box", a);
                break;
            }
            case 6: Emit("Circle", {N(X()), N(Y()), N(Size(2, 40)), N(Colour())}); break;
            case 7: Emit("Line", {N(X()), N(Y()), N(X()), N(Y()), N(Colour())}); break;
            case 8: Emit("Plot", {N(X()), N(Y()), N(Colour())}); break;
            case 9:
            case 10: {
                static const std::vector<std::string> words = {"Vantaloom", "edge", "Wq", "Lorem ipsum", "|||", "M"};
                // RIGHT and BOTTOM are special values that stand in for a coordinate, so the text
                // is placed by the player and not by a number drawn here.
                const int x = rng_.Chance(30) ? RIGHT : X();
                std::vector<Arg> a = {N(x), N(rng_.Chance(15) ? BOTTOM : Y()), S(rng_.Pick(words))};
                if (rng_.Chance(40)) a.push_back(T({{"color", N(Colour())}}));
                Emit("TextOut", a);
                break;
            }
            case 11: Emit("Ellipse", {N(X()), N(Y()), N(Size(2, 40)), N(Size(2, 30)), N(Colour())}); break;
            case 12: Emit("Cls", rng_.Chance(30) ? std::vector<Arg>{} : std::vector<Arg>{N(Colour())}); break;
            // The last two of the fifteen cases. TextOrPath calls Drawn itself, so this returns; a
            // break would count the layer twice.
            default: TextOrPath(); return;
        }
        Drawn();
    }

    // Text with the draw tags, Print at a place, a path drawn with the
    // tags: what a selection or a double buffer holds as well as a layer.
    void TextOrPath() {
        static const std::vector<std::string> words = {"Vantaloom", "Wq edge", "|||", "M"};
        switch (rng_.Int(0, 3)) {
            case 0: {
                std::vector<std::pair<std::string, Arg>> tags = DrawTags();
                if (rng_.Chance(50)) tags.push_back({"color", N(Colour())});
                Emit("TextOut", {N(X()), N(Y()), S(rng_.Pick(words)), T(tags)});
                break;
            }
            case 1:
                // Two commands but one drawing: Print writes at the place Locate sets, so the
                // order matters, and Drawn below counts them once.
                Emit("Locate", {N(X()), N(Y())});
                Emit("Print", {S(rng_.Pick(words))});
                break;
            default: {
                std::vector<Arg> a = {N(kFirstPath + rng_.Int(0, kPaths - 1)), N(X()), N(Y()), N(Colour())};
                WithTags(&a);
                Emit("DrawPath", a);
                break;
            }
        }
        Drawn();
    }

    void LayerOp() {
        // Drawn before the switch, so the stream moves on alike for the cases that do not use it,
        // such as FreeLayers and MoveList.
        const int l = Layer();
        switch (rng_.Int(0, 22)) {
            case 0: Emit("RotateLayer", {N(l), N(rng_.Pick(std::vector<int>{20, 45, 90, 135, 180, 300})), N(rng_.Int(0, 1))}); break;
            case 1: Emit("ScaleLayer", {N(l), N(Size(4, 160)), N(Size(4, 120)), N(rng_.Int(0, 1))}); break;
            case 2: {
                // Scales of 0.5 to 2 with the two mixed terms from -0.5 to 0.5. A draw of 0.5 for
                // all four has a determinant of 0, so a layer flattened to a line is among the
                // inputs.
                const double sx = rng_.Int(2, 8) / 4.0, sy = rng_.Int(2, 8) / 4.0;
                Emit("TransformLayer", {N(l), N(sx), N(rng_.Int(-2, 2) / 4.0), N(rng_.Int(-2, 2) / 4.0), N(sy)});
                break;
            }
            case 3: Emit("SetLayerTint", {N(l), N(Colour()), N(rng_.Int(0, 255))}); break;
            case 4: Emit("SetLayerTransparency", {N(l), N(rng_.Int(0, 255))}); break;
            case 5:
                Emit("SetLayerShadow", {N(l), N(rng_.Int(0, 1)), N(Colour()), N(rng_.Int(0, 6)), N(rng_.Int(1, 10)),
                                        N(rng_.Int(0, 7))});
                break;
            case 6: Emit("SetLayerBorder", {N(l), N(rng_.Int(0, 1)), N(Colour()), N(rng_.Int(1, 12))}); break;
            case 7: Emit("HideLayer", {N(l)}); break;
            case 8:
                if (rng_.Chance(50)) {
                    Emit("ShowLayer", {N(l)});
                } else {
                    Emit("ShowLayer", {N(l), N(X()), N(Y())});
                }
                break;
            case 9: Emit("TranslateLayer", {N(l), N(rng_.Int(-40, 40)), N(rng_.Int(-40, 40))}); break;
            case 10:
                Emit("RemoveLayer", {N(l)});
                // A number past the top removes nothing, so the count stays. Otherwise the layers
                // above move down by one, and the count alone describes the numbers that are left.
                if (l <= Cur().layerCount) Cur().layerCount--;
                break;
            case 11: Emit("LayerToFront", {N(l)}); break;
            case 12: Emit("LayerToBack", {N(l)}); break;
            case 13: Emit("SwapLayers", {N(l), N(Layer())}); break;
            case 14: Emit("SetLayerZPos", {N(l), N(Layer())}); break;
            case 15: Emit("SetLayerFilter", {N(l), Filters()}); break;
            case 16: Emit("SetLayerAnchor", {N(l), N(rng_.Int(0, 4) / 4.0), N(rng_.Int(0, 4) / 4.0)}); break;
            case 17: {
                std::vector<std::pair<std::string, Arg>> style;
                if (rng_.Chance(50)) style.push_back({"x", N(X())});
                if (rng_.Chance(50)) style.push_back({"y", N(Y())});
                if (rng_.Chance(40)) style.push_back({"rotate", N(rng_.Int(0, 359))});
                if (rng_.Chance(30)) style.push_back({"transparency", N(rng_.Int(0, 255))});
                if (rng_.Chance(30)) style.push_back({"hidden", N(rng_.Int(0, 1))});
                if (rng_.Chance(30)) {
                    style.push_back({"border", N(1)});
                    style.push_back({"bordersize", N(rng_.Int(1, 8))});
                }
                if (rng_.Chance(20)) style.push_back({"filters", Filters()});
                if (rng_.Chance(15)) {
                    style.push_back({"shadow", N(rng_.Int(0, 1))});
                    style.push_back({"shadowsize", N(rng_.Int(1, 8))});
                    style.push_back({"shadowcolor", N(Colour())});
                }
                if (rng_.Chance(10)) {
                    style.push_back({"tint", N(rng_.Int(0, 255))});
                    style.push_back({"tintcolor", N(Colour())});
                }
                // Keys that build the layer anew: another object, a part
                // of it, another kind.
                if (rng_.Chance(15)) style.push_back({"id", N(Brush())});
                if (rng_.Chance(12)) {
                    style.push_back({"partx", N(rng_.Int(0, 16))});
                    style.push_back({"party", N(rng_.Int(0, 16))});
                    style.push_back({"partwidth", N(Size(4, 40))});
                    style.push_back({"partheight", N(Size(4, 40))});
                }
                if (rng_.Chance(8)) {
                    // The id is chosen to suit the type: a BGPic's number for BGPICPART, a brush's
                    // for the two brush kinds.
                    const int type = rng_.Pick(std::vector<int>{BRUSH, BRUSHPART, BGPICPART});
                    style.push_back({"type", N(type)});
                    style.push_back({"id", N(type == BGPICPART ? BGPic() : Brush())});
                }
                if (rng_.Chance(10)) style.push_back({"frame", N(rng_.Int(1, 2))});
                // Makes sure that the style holds at least one key, so the command has something
                // to change.
                if (style.empty()) style.push_back({"x", N(X())});
                Emit("SetLayerStyle", {N(l), T(style)});
                break;
            }
            case 18:
                Emit("FreeLayers", rng_.Chance(50) ? std::vector<Arg>{} : std::vector<Arg>{N(rng_.Int(0, 1))});
                // Frees the layers but does not switch them off, so d.layers stays and the next
                // drawing starts again at layer 1.
                Cur().layerCount = 0;
                break;
            case 19: {
                // The last (or an earlier) layer of a kind of command.
                const int kind =
                    rng_.Pick(std::vector<int>{BRUSH, BRUSH, TEXTOUT, PRINT, BOXKIND, CIRCLEKIND, ARCKIND});
                if (rng_.Chance(50)) {
                    Emit("Undo", {N(kind)});
                } else {
                    // Only a brush is named by its number; the other kinds pass 0. BRUSH is in the
                    // list of kinds twice and so comes up twice as often.
                    Emit("Undo", {N(kind), N(kind == BRUSH ? Brush() : 0), N(rng_.Int(1, 3)), N(rng_.Int(0, 1))});
                }
                // The model takes one layer off whatever was undone, since it does not know the
                // kinds of the layers. The test keeps the count from falling below 0.
                if (Cur().layerCount > 0) Cur().layerCount--;
                break;
            }
            case 20:
                Emit("InsertLayer", {N(l), N(BRUSH), N(Brush()), N(X()), N(Y())});
                Cur().layerCount++;
                break;
            case 21: {
                std::vector<Arg> a = {N(X()), N(Y()), N(Size(4, 80)), N(Size(4, 60))};
                if (rng_.Chance(60)) a.push_back(T({{"color", N(Colour())}}));
                Emit("CreateLayer", a);
                // CreateLayer is counted through Drawn, so it adds a layer under the same
                // conditions as a drawing, unlike InsertLayer above, which adds one outright.
                Drawn();
                break;
            }
            default: MoveList(); break;
        }
    }

    // A move list of one to four changes shown at once.
    void MoveList() {
        // The count is moved as soon as a change is queued, not when the list runs. Later Layer()
        // draws for the same list thus already reckon with the layers queued before them.
        const int n = rng_.Int(1, 4);
        for (int i = 0; i < n; i++) {
            switch (rng_.Int(0, 7)) {
                case 0:
                case 1: Emit("AddMove", {N(1), N(LAYER), N(Layer()), N(X()), N(Y())}); break;
                case 2: Emit("AddMove", {N(1), N(HIDELAYER), N(Layer())}); break;
                case 3:
                    Emit("AddMove", {N(1), N(REMOVELAYER), N(Layer())});
                    if (Cur().layerCount > 0) Cur().layerCount--;
                    break;
                case 4: {
                    std::vector<Arg> a = {N(1), N(INSERTBRUSH), N(Brush()), N(X()), N(Y())};
                    if (rng_.Chance(40)) a.push_back(N(Layer()));
                    Emit("AddMove", a);
                    Cur().layerCount++;
                    break;
                }
                case 5:
                    Emit("AddMove", {N(1), N(rng_.Chance(50) ? BRUSH : HIDEBRUSH), N(Brush()), N(X()), N(Y())});
                    break;
                case 6:
                    Emit("AddMove", {N(1), N(rng_.Chance(50) ? NEXTFRAME2 : LAYER), N(Layer()), N(X()), N(Y())});
                    break;
                default: Emit("AddMove", {N(1), N(UNDO), N(BRUSH), N(Brush()), N(1)}); break;
            }
        }
        Emit("DoMove", {N(1)});
        // The lists all use number 1, so it has to be emptied after it ran, or the next MoveList
        // would repeat these changes.
        Emit("ClearMove", {N(1)});
    }

    // One to three filters of the catalogue, with their arguments now
    // and then (the pixel-moving ones among them), or none.
    Arg Filters() {
        // 0 instead of a table stands for no filters.
        if (rng_.Chance(8)) return N(0);
        static const std::vector<std::string> names = {
            "blur",       "charcoal", "contrast", "edge",      "emboss",  "gamma",    "grayscale",
            "invert",     "modulate", "monochrome", "oilpaint", "pixelate", "sepiatone", "sharpen",
            "solarize",   "swirl",    "tint",     "waterripple", "xflip", "yflip"};
        std::vector<Arg> list;
        const int n = rng_.Int(1, 3);
        for (int i = 0; i < n; i++) {
            const std::string name = rng_.Pick(names);
            std::vector<std::pair<std::string, Arg>> f = {{"name", S(name)}};
            // Filters without a branch below stay without arguments even when the chance is met.
            // The same filter may come up twice in one list, since each is drawn anew.
            if (rng_.Chance(35)) {
                if (name == "blur" || name == "sharpen" || name == "edge" || name == "emboss") {
                    f.push_back({"args", L({N(rng_.Int(1, 6))})});
                } else if (name == "pixelate") {
                    f.push_back({"args", L({N(rng_.Int(2, 8))})});
                } else if (name == "swirl") {
                    f.push_back({"args", L({N(rng_.Int(-270, 270))})});
                } else if (name == "tint") {
                    f.push_back({"args", L({N(Colour()), N(rng_.Int(20, 255))})});
                } else if (name == "modulate") {
                    f.push_back({"args", L({N(rng_.Int(50, 150)), N(rng_.Int(0, 200)), N(rng_.Int(50, 150))})});
                }
            }
            if (rng_.Chance(15)) f.push_back({"priority", N(rng_.Int(0, 9))});
            list.push_back(T(f));
        }
        // The result is a list of tables, which may hold lists themselves: "{[0] = {name = "blur",
        // args = {[0] = 3}}}". This is the deepest nesting the generator makes, and the reason
        // Load moves its scratch registers up with each level.
        return L(list);
    }

    // Shapes with the fill and form styles, turned or not: a gradient,
    // a texture, an outline, an edge, a shadow, smoothed edges.
    void ShapeOp() {
        switch (rng_.Int(0, 4)) {
            case 0: Emit("SetFillStyle", {N(FILLNONE)}); break;
            case 1: Emit("SetFillStyle", {N(FILLCOLOR)}); break;
            case 2:
                Emit("SetFillStyle", {N(FILLGRADIENT), N(rng_.Int(LINEAR, CONICAL)), N(Colour()), N(Colour()),
                                      N(rng_.Int(0, 359))});
                break;
            case 3: Emit("SetFillStyle", {N(FILLTEXTURE), N(Brush()), N(rng_.Int(0, 8)), N(rng_.Int(0, 8))}); break;
            // No command is sent here, so whatever fill style is in force stays for this shape.
            // The form style below does the same in two of six cases, and nothing sets the styles
            // back after the shape.
            default: break;
        }
        switch (rng_.Int(0, 5)) {
            case 0: Emit("SetFormStyle", {N(NORMAL)}); break;
            case 1: Emit("SetFormStyle", {N(ANTIALIAS)}); break;
            case 2: Emit("SetFormStyle", {N(EDGE), N(Colour()), N(rng_.Int(1, 6))}); break;
            case 3: Emit("SetFormStyle", {N(SHADOW), N(Colour()), N(rng_.Int(1, 8)), N(rng_.Int(0, 7))}); break;
            default: break;
        }
        // Turned mostly, often by right angles.
        std::vector<std::pair<std::string, Arg>> tags;
        if (rng_.Chance(70)) tags.push_back({"rotate", N(rng_.Pick(std::vector<int>{30, 45, 90, 180, 270, 333}))});
        if (rng_.Chance(15)) tags.push_back({"anchorx", N(rng_.Int(0, 4) / 4.0)});
        // Passed to the shape even when it is empty, unlike the tags WithTags adds.
        const Arg t = T(tags);
        switch (rng_.Int(0, 4)) {
            case 0: Emit("Box", {N(X()), N(Y()), N(Size(2, 80)), N(Size(2, 60)), N(Colour()), t}); break;
            case 1: Emit("Circle", {N(X()), N(Y()), N(Size(2, 40)), N(Colour()), t}); break;
            case 2: Emit("Ellipse", {N(X()), N(Y()), N(Size(2, 40)), N(Size(2, 30)), N(Colour()), t}); break;
            case 3:
                // The start angle ends at 180 and the other begins at 181, so the arc runs over at
                // least one degree.
                Emit("Arc", {N(X()), N(Y()), N(Size(2, 40)), N(Size(2, 30)), N(rng_.Int(0, 180)), N(rng_.Int(181, 359)),
                             N(Colour()), t});
                break;
            default: {
                std::vector<Arg> points;
                const int n = rng_.Int(3, 6);
                // Two numbers a point, x and then y: a triangle takes six numbers, while the
                // command is told the count 3.
                for (int i = 0; i < 2 * n; i++) points.push_back(N(rng_.Int(0, 60)));
                Emit("Polygon", {N(X()), N(Y()), L(points), N(n), N(Colour()), t});
                break;
            }
        }
        Drawn();
    }

    // Text objects shown (with the draw tags), turned and scaled, moved
    // and brought in by effects; brushes transformed.
    void ObjectOp() {
        // Only DisplayTextObject calls Drawn here; the other cases change objects or move them
        // without counting a layer.
        const int text = kFirstText + rng_.Int(0, kTexts - 1);
        switch (rng_.Int(0, 8)) {
            case 0:
            case 1: {
                std::vector<Arg> a = {N(text), N(X()), N(Y())};
                WithTags(&a);
                Emit("DisplayTextObject", a);
                Drawn();
                break;
            }
            case 2: Emit("ScaleTextObject", {N(text), N(Size(8, 160)), N(Size(6, 60))}); break;
            case 3: Emit("RotateTextObject", {N(text), N(rng_.Pick(std::vector<int>{0, 30, 90, 180, 300}))}); break;
            case 4:
                // Without the "async" field the move runs to its end within this statement, so
                // there is no job to keep, unlike the moves in StartJob.
                Emit("MoveTextObject", {N(text), N(X()), N(Y()), N(X()), N(Y()), T({{"speed", N(rng_.Int(60, 200))}})});
                break;
            case 5: {
                const int b = Brush();
                Emit("ScaleBrush", {N(b), N(Size(4, 96)), N(Size(4, 72))});
                break;
            }
            case 6: Emit("RotateBrush", {N(Brush()), N(rng_.Pick(std::vector<int>{30, 90, 180, 270}))}); break;
            case 7:
                Emit("TransformBrush", {N(Brush()), N(rng_.Int(2, 6) / 4.0), N(rng_.Int(-2, 2) / 4.0),
                                        N(rng_.Int(-2, 2) / 4.0), N(rng_.Int(2, 6) / 4.0)});
                break;
            default: Emit("FlipBrush", {N(Brush()), N(rng_.Int(0, 1))}); break;
        }
    }

    // An anim's frames shown (with layers on, an anim layer) and stepped.
    void AnimOp() {
        switch (rng_.Int(0, 3)) {
            case 0:
            case 1: {
                std::vector<Arg> a = {N(kAnim), N(X()), N(Y()), N(rng_.Int(1, 2))};
                WithTags(&a);
                Emit("DisplayAnimFrame", a);
                Drawn();
                break;
            }
            // The layer is any that Layer() gives and often not an anim layer, so the command's
            // refusal is tried as well.
            case 2: Emit("NextFrame", {N(Layer())}); break;
            default: Emit("NextFrame", {N(Layer()), N(X()), N(Y()), N(rng_.Int(1, 2))}); break;
        }
    }

    // No "async" field, so the effect runs to its end inside the statement. That is why the type
    // comes from the quick list and the speed is high; FxOptions is the counterpart for jobs.
    Arg QuickFx() {
        return T({{"type", N(rng_.Pick(kQuickEffects))}, {"speed", N(1000)}, {"parameter", N(rng_.Int(1, 4))}});
    }

    // A transition run to its end at once: a BGPic, a brush, a part of a
    // BGPic, a text object, a layer shown, hidden or removed.
    void SyncEffect() {
        switch (rng_.Int(0, 6)) {
            case 0:
                Emit("DisplayTransitionFX", {N(BGPic()), QuickFx()});
                // The new background replaces the whole picture, so the model forgets the layers
                // and sprites of the current display. The commands themselves are not emitted, as
                // the transition does the work.
                Cur().layerCount = 0;
                Cur().spritesShown = 0;
                break;
            case 1:
                Emit("DisplayBrushFX", {N(Brush()), N(X()), N(Y()), QuickFx()});
                Drawn();
                break;
            case 2:
                Emit("DisplayBGPicPartFX", {N(BGPic()), N(rng_.Int(0, 32)), N(rng_.Int(0, 32)), N(Size(8, 64)),
                                            N(Size(8, 64)), QuickFx()});
                break;
            case 3:
                Emit("DisplayTextObjectFX", {N(kFirstText + rng_.Int(0, kTexts - 1)), N(X()), N(Y()), QuickFx()});
                Drawn();
                break;
            case 4: Emit("ShowLayerFX", {N(Layer()), QuickFx()}); break;
            case 5: Emit("HideLayerFX", {N(Layer()), QuickFx()}); break;
            default: {
                const int l = Layer();
                Emit("RemoveLayerFX", {N(l), QuickFx()});
                if (l <= Cur().layerCount) Cur().layerCount--;
                break;
            }
        }
        // The effect's end, where the window may be held to its display.
        if (rng_.Chance(40)) Snapshot();
    }

    // Layers switched off with the layers kept, then an effect drawn
    // under them.
    void KeptLayersEffect() {
        // Unlike LayersSwitch this emits no FreeLayers, and layerCount stays, so the layers are
        // still there when they are switched on again. Step gives it a weight of 0 unless layers
        // are on.
        Emit("DisableLayers", {});
        // Layer scaling needs layers, so in that mode the model takes the switch-off as refused.
        if (Cur().scaleMode != SCALEMODE_LAYER) Cur().layers = false;
        if (rng_.Chance(50)) {
            Emit("DisplayBrushFX", {N(Brush()), N(X()), N(Y()), QuickFx()});
        } else if (rng_.Chance(50)) {
            Emit("DisplayTextObjectFX", {N(kFirstText + rng_.Int(0, kTexts - 1)), N(X()), N(Y()), QuickFx()});
        } else {
            StartJob();
        }
        if (rng_.Chance(40)) Snapshot();
    }

    void LayersSwitch() {
        if (rng_.Chance(65)) {
            Emit("EnableLayers", {});
            // The command is emitted in either case, but the model follows just when no double
            // buffer or shown sprite stands in the way. The refusal is part of what is tested.
            if (!Cur().doubleBuffer && Cur().spritesShown == 0) Cur().layers = true;
        } else {
            // Sprites and double buffering need the layers gone too.
            if (rng_.Chance(60)) {
                Emit("FreeLayers", {});
                Cur().layerCount = 0;
            }
            Emit("DisableLayers", {});
            if (Cur().scaleMode != SCALEMODE_LAYER) Cur().layers = false;
        }
    }

    void SpriteOp() {
        // A sprite is changed from either display, whichever shows it.
        if (displays_[1].exists && rng_.Chance(25)) {
            // The index flips between 0 and 1, and the id is read through Cur() afterwards, so the
            // command names the new display. The display stays selected after the sprite command.
            current_ = 1 - current_;
            Emit("SelectDisplay", {N(Cur().id)});
        }
        const int s = Sprite();
        switch (rng_.Int(0, 10)) {
            case 0:
            case 1:
            case 2: {
                std::vector<Arg> a = {N(s), N(X()), N(Y())};
                if (rng_.Chance(30)) a.push_back(N(1));
                Emit("DisplaySprite", a);
                // With layers on, the player is expected to refuse sprites, so nothing is counted.
                if (!Cur().layers) Cur().spritesShown++;
                break;
            }
            case 3: Emit("RemoveSprite", {N(s)}); break;
            case 4:
                Emit("RemoveSprites", rng_.Chance(50) ? std::vector<Arg>{} : std::vector<Arg>{N(rng_.Int(0, 1))});
                Cur().spritesShown = 0;
                break;
            case 5: Emit("ScaleSprite", {N(s), N(Size(2, 120)), N(Size(2, 100))}); break;
            case 6: Emit("FlipSprite", {N(s), N(rng_.Int(0, 1))}); break;
            case 7: Emit("CreateSprite", {N(s), N(BRUSH), N(Brush())}); break;
            case 8:
                // Frames of an anim, of a text object, or of other sprites.
                switch (rng_.Int(0, 2)) {
                    case 0: Emit("CreateSprite", {N(s), N(ANIM), N(kAnim)}); break;
                    case 1: Emit("CreateSprite", {N(s), N(TEXTOBJECT), N(kFirstText + rng_.Int(0, kTexts - 1))}); break;
                    default: Emit("CreateSprite", {N(s), N(SPRITE), N(Sprite()), N(Sprite())}); break;
                }
                break;
            case 9: Emit("DisplaySprite", {N(s), N(X()), N(Y()), N(rng_.Int(1, 2))}); break;
            default:
                // Moved to its end at once.
                Emit("MoveSprite", {N(s), N(X()), N(Y()), N(X()), N(Y()), T({{"speed", N(rng_.Int(60, 200))}})});
                break;
        }
    }

    void BeginSelection() {
        // Called with no selection open. The model takes the selection as begun whether or not the
        // command succeeds, so an EndSelect may follow a selection that failed.
        switch (rng_.Int(0, 7)) {
            case 0:
            case 1: Emit("SelectBrush", {N(Brush())}); selection_ = "brush"; break;
            case 2:
                if (rng_.Chance(70)) {
                    Emit("SelectBGPic", {N(BGPic())});
                } else {
                    Emit("SelectBGPic", {N(BGPic()), N(rng_.Int(0, 2))});
                }
                selection_ = "bgpic";
                break;
            // Cases 3 and 6 are both the layer selection, which so comes up twice as often as a
            // mask or an alpha channel.
            case 3:
            case 6:
                if (rng_.Chance(50)) {
                    Emit("SelectLayer", {N(Layer())});
                } else {
                    Emit("SelectLayer", {N(Layer()), N(rng_.Int(0, 2))});
                }
                selection_ = "layer";
                break;
            case 4: Emit("SelectMask", {N(Brush())}); selection_ = "mask"; break;
            case 5: Emit("SelectAlphaChannel", {N(Brush())}); selection_ = "alpha"; break;
            default: Emit("SelectAnim", {N(kAnim), N(rng_.Int(1, 2))}); selection_ = "anim"; break;
        }
    }
    void EndSelection() {
        Emit("EndSelect", {});
        selection_.clear();
    }

    void OpenSecondDisplay() {
        DisplayModel& d2 = displays_[1];
        // The size is noted in the model before the command is emitted, because the command's
        // table is filled from it.
        d2.width = rng_.Int(10, 36) * 8;
        d2.height = rng_.Int(8, 28) * 8;
        std::vector<std::pair<std::string, Arg>> o = {{"width", N(d2.width)}, {"height", N(d2.height)},
                                                       {"x", N(rng_.Int(0, kMaxX))},
                                                       {"y", N(rng_.Int(0, kMaxY))}, {"color", N(Colour())}};
        // Set back here, as the options below switch layers and scaling on only where the table
        // asks for them.
        d2.layers = false;
        d2.scaleMode = SCALEMODE_NONE;
        if (rng_.Chance(40)) {
            o.push_back({"layers", N(1)});
            d2.layers = true;
        }
        if (rng_.Chance(30)) {
            // Int(1, 2) gives SCALEMODE_AUTO or SCALEMODE_LAYER. With the latter the model has
            // layers on, even if the "layers" field was not given.
            d2.scaleMode = rng_.Int(1, 2);
            o.push_back({"scalemode", N(d2.scaleMode)});
            o.push_back({"scalewidth", N(rng_.Int(8, 48) * 8)});
            o.push_back({"scaleheight", N(rng_.Int(6, 36) * 8)});
            if (d2.scaleMode == SCALEMODE_LAYER) d2.layers = true;
        }
        Emit("CreateDisplay", {N(2), T(o)});
        d2.exists = true;
        d2.layerCount = d2.spritesShown = 0;
        d2.doubleBuffer = false;
        // A second argument of 1 opens the display without selecting it, so current_ stays where
        // it was. WindowChecks reads this same argument to follow the current display.
        const bool noSelect = rng_.Chance(30);
        Emit("OpenDisplay", noSelect ? std::vector<Arg>{N(2), N(1)} : std::vector<Arg>{N(2)});
        d2.open = true;
        if (!noSelect) current_ = 1;
    }

    void DisplayOp() {
        switch (rng_.Int(0, 9)) {
            case 0:
            case 1:
                if (!displays_[1].exists) {
                    OpenSecondDisplay();
                } else {
                    current_ = rng_.Int(0, 1);
                    Emit("SelectDisplay", {N(Cur().id)});
                }
                break;
            case 2: {
                // Any of the two numbers, so display 2 may be named before it was created.
                // OpenDisplay is then still emitted, but the model leaves the display closed and
                // the current one as it is.
                const int id = rng_.Int(1, 2);
                DisplayModel& d = displays_[size_t(id - 1)];
                if (d.open && rng_.Chance(60)) {
                    Emit("CloseDisplay", {N(id)});
                    d.open = false;
                } else {
                    Emit("OpenDisplay", {N(id)});
                    if (d.exists) {
                        d.open = true;
                        current_ = id - 1;
                    }
                }
                break;
            }
            case 3: Emit("MoveDisplay", {N(rng_.Int(0, kMaxX)), N(rng_.Int(0, kMaxY))}); break;
            case 4: {
                const int bg = BGPic();
                Emit("DisplayBGPic", {N(bg)});
                // The new background takes the layers and sprites with it, as DisplayTransitionFX
                // does in SyncEffect.
                Cur().layerCount = 0;
                Cur().spritesShown = 0;
                break;
            }
            case 5: Emit("ScaleBGPic", {N(BGPic()), N(Size(32, 320)), N(Size(24, 240))}); break;
            case 6: Emit("Cls", rng_.Chance(30) ? std::vector<Arg>{} : std::vector<Arg>{N(Colour())}); Drawn(); break;
            default: ScalingOp(); break;
        }
    }

    void ScalingOp() {
        DisplayModel& d = Cur();
        switch (rng_.Int(0, 4)) {
            case 4: {
                // Resizes in a row, then something drawn: every one is
                // reported back later.
                const int n = rng_.Int(2, 3);
                for (int i = 0; i < n; i++) {
                    const int w = rng_.Int(8, 40) * 8, h = rng_.Int(6, 30) * 8;
                    Emit("ChangeDisplaySize", {N(w), N(h)});
                    // With scaling on, a new size is the window's alone and the picture drawn into
                    // keeps its size, so X() and Y() must go on using the old one. Without scaling
                    // the two are the same.
                    if (d.scaleMode == SCALEMODE_NONE) {
                        d.width = w;
                        d.height = h;
                    }
                }
                // Draws after the sizes were changed but before the player waits for a frame, so
                // the drawing meets the reports still on their way.
                Draw();
                if (rng_.Chance(40)) {
                    VWait();
                    Snapshot();
                }
                break;
            }
            case 0:
            case 1: {
                const int w = rng_.Int(8, 40) * 8, h = rng_.Int(6, 30) * 8;
                if (rng_.Chance(70)) {
                    Emit("ChangeDisplaySize", {N(w), N(h)});
                } else {
                    Emit("ChangeDisplaySize", {N(w), N(h), T({{"smooth", N(rng_.Int(0, 1))}})});
                }
                if (d.scaleMode == SCALEMODE_NONE) {
                    d.width = w;
                    d.height = h;
                }
                break;
            }
            case 2: {
                const int mode = rng_.Int(0, 2);
                std::vector<std::pair<std::string, Arg>> o = {{"scalemode", N(mode)}};
                // A scale size is given only with a mode that uses it; mode 0 switches scaling off
                // and needs none.
                if (mode != SCALEMODE_NONE) {
                    o.push_back({"scalewidth", N(rng_.Int(8, 48) * 8)});
                    o.push_back({"scaleheight", N(rng_.Int(6, 36) * 8)});
                    if (rng_.Chance(25)) o.push_back({"smoothscale", N(1)});
                }
                Emit("SetDisplayAttributes", {T(o)});
                d.scaleMode = mode;
                // Layer scaling brings layers with it. Going back to another mode does not clear
                // the flag here; that is left to DisableLayers.
                if (mode == SCALEMODE_LAYER) d.layers = true;
                break;
            }
            default: {
                const int w = rng_.Int(8, 40) * 8, h = rng_.Int(6, 30) * 8;
                Emit("SetDisplayAttributes", {T({{"width", N(w)}, {"height", N(h)}})});
                // Taken as the picture's size in any scale mode, unlike the sizes of
                // ChangeDisplaySize above.
                d.width = w;
                d.height = h;
                break;
            }
        }
    }

    void DoubleBufferOp() {
        DisplayModel& d = Cur();
        if (!d.doubleBuffer) {
            Emit("BeginDoubleBuffer", {});
            // A selection, layers or shown sprites make the player refuse, and the flag then stays
            // false, so the next call tries to begin again.
            if (!d.layers && d.spritesShown == 0 && selection_.empty()) d.doubleBuffer = true;
        } else if (rng_.Chance(35)) {
            // A frame's drawing: text, paths, sprites, and effects, which
            // end the double buffer.
            switch (rng_.Int(0, 5)) {
                case 0: TextOrPath(); break;
                case 1: Emit("DisplaySprite", {N(Sprite()), N(X()), N(Y())}); break;
                case 2:
                    Emit("DisplayBrushFX", {N(Brush()), N(X()), N(Y()), QuickFx()});
                    d.doubleBuffer = false;
                    break;
                case 3:
                    Emit("DisplayTextObjectFX",
                         {N(kFirstText + rng_.Int(0, kTexts - 1)), N(X()), N(Y()), QuickFx()});
                    d.doubleBuffer = false;
                    break;
                case 4: StartJob(); break;
                default:
                    Emit("DisplayTransitionFX", {N(BGPic()), QuickFx()});
                    d.doubleBuffer = false;
                    d.layerCount = d.spritesShown = 0;
                    break;
            }
            // Follows each of the six cases, also where an effect has just ended the double
            // buffer.
            Emit("Flip", {});
        } else if (rng_.Chance(60)) {
            Emit("Flip", rng_.Chance(50) ? std::vector<Arg>{} : std::vector<Arg>{N(0)});
        } else {
            Emit("EndDoubleBuffer", {});
            d.doubleBuffer = false;
        }
    }

    // One flag for both displays: the calls alternate between begin and end, whichever display is
    // current by then.
    void RefreshOp() {
        if (!refresh_) {
            Emit("BeginRefresh", rng_.Chance(50) ? std::vector<Arg>{} : std::vector<Arg>{N(1)});
            refresh_ = true;
        } else {
            Emit("EndRefresh", {});
            refresh_ = false;
        }
    }

    // The "async" field makes the command return a handle at once. The slow speeds of 4 to 40
    // leave frames for StepJob and JobStyle to work between.
    Arg FxOptions() {
        std::vector<std::pair<std::string, Arg>> o = {{"type", N(rng_.Pick(kEffects))},
                                                      {"speed", N(rng_.Int(4, 40))},
                                                      {"parameter", N(rng_.Int(0, 4))},
                                                      {"async", N(1)}};
        return T(o);
    }

    void StartJob() {
        // The counter only goes up, so a job's global is not reused and a handle kept after its
        // job ended still names that job.
        const std::string job = "job" + std::to_string(++jobCount_);
        const Result store{Result::Store, job};
        // The layer the job draws into, as far as the model knows it.
        int layer = 0;
        // Has to be called after Drawn: with two layers on display, DisplayBrushFX makes a third,
        // and this then gives 3. Where the drawing makes no layer, it gives 0, which means none.
        const auto top = [&] { return Cur().layers && selection_.empty() ? Cur().layerCount : 0; };
        // Without layers the layer effects and moves are mostly left out.
        const int kind =
            Cur().layers || rng_.Chance(15) ? rng_.Int(0, 10) : rng_.Pick(std::vector<int>{3, 4, 5, 6, 8, 9, 10});
        switch (kind) {
            case 0:
                layer = Layer();
                Emit("ShowLayerFX", {N(layer), FxOptions()}, store);
                break;
            case 1:
                layer = Layer();
                Emit("HideLayerFX", {N(layer), FxOptions()}, store);
                break;
            case 2:
                layer = Layer();
                // The count is not lowered here: the layer is still there while the job runs, and
                // JobStyle may change it.
                Emit("RemoveLayerFX", {N(layer), FxOptions()}, store);
                break;
            case 3:
                Emit("DisplayBrushFX", {N(Brush()), N(X()), N(Y()), FxOptions()}, store);
                Drawn();
                layer = top();
                break;
            case 4: Emit("DisplayTransitionFX", {N(BGPic()), FxOptions()}, store); break;
            case 5:
                Emit("DisplayBGPicPartFX", {N(BGPic()), N(rng_.Int(0, 32)), N(rng_.Int(0, 32)), N(Size(8, 64)),
                                            N(Size(8, 64)), FxOptions()},
                     store);
                Drawn();
                layer = top();
                break;
            case 6:
                Emit("MoveBrush", {N(Brush()), N(X()), N(Y()), N(X()), N(Y()),
                                   T({{"speed", N(rng_.Int(2, 30))}, {"async", N(1)}})},
                     store);
                break;
            case 7:
                layer = Layer();
                Emit("MoveLayer", {N(layer), N(X()), N(Y()), N(X()), N(Y()),
                                   T({{"speed", N(rng_.Int(2, 30))}, {"async", N(1)}})},
                     store);
                break;
            case 8:
                Emit("MoveSprite", {N(Sprite()), N(X()), N(Y()), N(X()), N(Y()),
                                    T({{"speed", N(rng_.Int(2, 30))}, {"async", N(1)}})},
                     store);
                break;
            case 9:
                Emit("DisplayTextObjectFX", {N(kFirstText + rng_.Int(0, kTexts - 1)), N(X()), N(Y()), FxOptions()},
                     store);
                Drawn();
                layer = top();
                break;
            default:
                Emit("MoveTextObject", {N(kFirstText + rng_.Int(0, kTexts - 1)), N(X()), N(Y()), N(X()), N(Y()),
                                        T({{"speed", N(rng_.Int(2, 30))}, {"async", N(1)}})},
                     store);
                break;
        }
        // Kept even if the command may have failed. Stepping such a job prints errors, which are
        // compared like other output.
        jobs_.push_back(job);
        // Jobs without a layer of their own get no entry, so JobStyle passes them by.
        if (layer > 0) jobLayers_[job] = layer;
    }

    // The style of a job's layer changed while the job draws it, between
    // its frames: every command that frees the layer's caches or lays it
    // out again.
    void JobStyle() {
        std::vector<std::string> candidates;
        // Goes through jobs_ in the order they began, which gives the same candidates for the same
        // seed. An entry of jobLayers_ is dropped together with its job, so the two agree.
        for (const std::string& job : jobs_) {
            if (jobLayers_.count(job) != 0) candidates.push_back(job);
        }
        if (candidates.empty()) return;
        const std::string job = rng_.Pick(candidates);
        // The number noted when the job began. Layers inserted or removed since then do not change
        // it.
        const int l = jobLayers_[job];
        const int n = rng_.Int(1, 3);
        for (int i = 0; i < n; i++) {
            switch (rng_.Int(0, 13)) {
                case 0:
                case 1: Emit("SetLayerFilter", {N(l), Filters()}); break;
                case 2: Emit("SetLayerBorder", {N(l), N(rng_.Int(0, 1)), N(Colour()), N(rng_.Int(1, 8))}); break;
                case 3:
                    Emit("SetLayerShadow", {N(l), N(rng_.Int(0, 1)), N(Colour()), N(rng_.Int(0, 6)), N(rng_.Int(1, 8)),
                                            N(rng_.Int(0, 7))});
                    break;
                case 4: Emit("SetLayerTint", {N(l), N(Colour()), N(rng_.Int(0, 255))}); break;
                case 5: Emit("SetLayerTransparency", {N(l), N(rng_.Int(0, 200))}); break;
                case 6: Emit("RotateLayer", {N(l), N(rng_.Pick(std::vector<int>{15, 30, 90, 200}))}); break;
                case 7: Emit("ScaleLayer", {N(l), N(Size(8, 120)), N(Size(8, 90))}); break;
                case 8:
                    Emit("TransformLayer", {N(l), N(rng_.Int(2, 6) / 4.0), N(rng_.Int(-2, 2) / 4.0),
                                            N(rng_.Int(-2, 2) / 4.0), N(rng_.Int(2, 6) / 4.0)});
                    break;
                case 9: Emit("SetLayerAnchor", {N(l), N(rng_.Int(0, 4) / 4.0), N(rng_.Int(0, 4) / 4.0)}); break;
                case 10: Emit(rng_.Chance(50) ? "HideLayer" : "ShowLayer", {N(l)}); break;
                case 11: Emit("TranslateLayer", {N(l), N(rng_.Int(-30, 30)), N(rng_.Int(-30, 30))}); break;
                default: {
                    std::vector<std::pair<std::string, Arg>> style;
                    if (rng_.Chance(40)) style.push_back({"x", N(X())});
                    if (rng_.Chance(40)) style.push_back({"filters", Filters()});
                    if (rng_.Chance(40)) {
                        style.push_back({"border", N(rng_.Int(0, 1))});
                        style.push_back({"bordersize", N(rng_.Int(1, 8))});
                    }
                    if (rng_.Chance(30)) {
                        style.push_back({"shadow", N(rng_.Int(0, 1))});
                        style.push_back({"shadowsize", N(rng_.Int(1, 8))});
                    }
                    if (rng_.Chance(30)) style.push_back({"tint", N(rng_.Int(0, 255))});
                    if (rng_.Chance(20)) style.push_back({"rotate", N(rng_.Int(0, 359))});
                    if (style.empty()) style.push_back({"transparency", N(rng_.Int(0, 200))});
                    Emit("SetLayerStyle", {N(l), T(style)});
                    break;
                }
            }
            // About six in ten changes are followed by a frame of the job, so some frames see one
            // change and others several at once.
            if (rng_.Chance(60)) Emit("AsyncDrawFrame", {G(job)}, {Result::Print, ""});
        }
    }

    void StepJob() {
        const std::string job = rng_.Pick(jobs_);  // a copy: ended() may drop it
        // A job ended is mostly forgotten; the few kept give the errors of
        // a job that is gone.
        auto ended = [&] {
            if (rng_.Chance(85)) {
                jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
                jobLayers_.erase(job);
            }
        };
        // Ended from the other display now and then: the job's last state
        // must reach its own.
        const bool fromOther = displays_[1].exists && rng_.Chance(30);
        const auto other = [&] {
            if (!fromOther) return;
            current_ = 1 - current_;
            Emit("SelectDisplay", {N(Cur().id)});
        };
        switch (rng_.Int(0, 9)) {
            // The order matters: switch away, end the job, switch back. After the second other()
            // the display that was current before is current again, in the model and in the
            // applet.
            case 0: other(); Emit("FinishAsyncDraw", {G(job)}); ended(); other(); break;
            case 1: other(); Emit("CancelAsyncDraw", {G(job)}); ended(); other(); break;
            // With a second argument a frame is asked for by its number, so the job may jump or go
            // back instead of moving on by one.
            case 2: Emit("AsyncDrawFrame", {G(job), N(rng_.Int(0, 8))}, {Result::Print, ""}); break;
            default: {
                const int frames = rng_.Int(1, 4);
                for (int i = 0; i < frames; i++) Emit("AsyncDrawFrame", {G(job)}, {Result::Print, ""});
                break;
            }
        }
    }

    void Read() {
        const Result print{Result::Print, ""};
        switch (rng_.Int(0, 10)) {
            case 0:
            case 1:
            case 2: Snapshot(); break;
            case 3:
            case 4: Emit("ReadPixel", {N(X()), N(Y())}, print); break;
            case 5: {
                static const std::vector<int> attrs = {0, 1, 7, 8, 6, 43, 44, 45, 55, 69};
                Emit("GetAttribute", {N(DISPLAY), N(rng_.Int(1, 2)), N(rng_.Pick(attrs))}, print);
                break;
            }
            case 6: {
                static const std::vector<int> attrs = {0, 1, 7, 8, 9, 10};
                Emit("GetAttribute", {N(LAYER), N(Layer()), N(rng_.Pick(attrs))}, print);
                break;
            }
            case 7: {
                static const std::vector<int> attrs = {0, 1, 7, 8, 23};
                Emit("GetAttribute", {N(SPRITE), N(Sprite()), N(rng_.Pick(attrs))}, print);
                break;
            }
            case 8:
                Emit("ConvertToBrush", {N(LAYER), N(Layer()), N(kConvertBrush)});
                // One counter numbers the files of all kinds, so "c4.bmp" and "g5.bmp" cannot
                // meet, and a number names one moment of the applet.
                Emit("SaveBrush", {N(kConvertBrush), S("c" + std::to_string(++files_) + ".bmp"), N(rng_.Int(0, 1))});
                break;
            case 9:
                // The current display's window as the screen shows it.
                Emit("GrabDesktop", {N(kGrabBrush), T({{"x", N(applet_.x)}, {"y", N(applet_.y)},
                                                       {"width", N(Cur().width)}, {"height", N(Cur().height)}})});
                Emit("SaveBrush", {N(kGrabBrush), S("g" + std::to_string(++files_) + ".bmp")});
                break;
            default:
                // Any part of the screen, also across window edges or beside them, where the case
                // above aims at a window.
                Emit("GrabDesktop", {N(kGrabBrush), T({{"x", N(rng_.Int(0, 400))}, {"y", N(rng_.Int(0, 300))},
                                                       {"width", N(Size(16, 400))}, {"height", N(Size(16, 300))}})});
                Emit("SaveBrush", {N(kGrabBrush), S("g" + std::to_string(++files_) + ".bmp")});
                break;
        }
    }

    // The window and the composed picture of the current display.
    // The window and the composed picture of the current display (where
    // nothing stands between them, the campaign holds one to the other:
    // WindowChecks).
    void Snapshot() {
        // Both pictures carry the same number: "s5w.bmp" for the window and "s5d.bmp" for the
        // display. WindowChecks pairs a window snapshot with the statement right after it, so
        // nothing may be emitted between these two, and the window has to come first.
        const std::string n = std::to_string(++files_);
        Emit("SaveSnapshot", {S("s" + n + "w.bmp"), N(SNAPWINDOW)});
        Emit("SaveSnapshot", {S("s" + n + "d.bmp"), N(SNAPDISPLAY)});
    }

    void Prologue() {
        // Comes before the other commands, so that a failing one is reported by the check after it
        // and does not end the applet.
        Emit("ExitOnError", {N(0)});
        // Brushes: plain, masked (a hole), with an alpha channel (half
        // see-through), a gradient, a small one.
        int n = 0;
        // Draws the size of the next brush, 32 to 80 by 24 to 64 in steps of 8, notes it and moves
        // n on. The pair is therefore read at n - 1. Called once for each brush in their order,
        // since n is also the slot in brushW_ and brushH_.
        const auto size = [&] {
            brushW_[n] = rng_.Int(4, 10) * 8;
            brushH_[n] = rng_.Int(3, 8) * 8;
            n++;
            return std::pair{brushW_[n - 1], brushH_[n - 1]};
        };
        auto [w1, h1] = size();
        Emit("CreateBrush", {N(1), N(w1), N(h1), N(Colour())});
        // Drawn into (a selection), or made from brush 1's shape without
        // one, so that half the applets begin with no selection behind them.
        if (rng_.Chance(50)) {
            auto [w2, h2] = size();
            Emit("CreateBrush", {N(2), N(w2), N(h2), N(Colour()), T({{"mask", N(1)}})});
            Emit("SetMaskMode", {N(1)});
            Emit("SelectMask", {N(2)});
            // Cuts the middle half out of the mask: for 64 by 32 the box starts at 16, 8 and
            // measures 32 by 16.
            Emit("Box", {N(w2 / 4), N(h2 / 4), N(w2 / 2), N(h2 / 2)});
            Emit("EndSelect", {});
            // Set back, as the alpha intensity below is, so that drawing in later statements does
            // not inherit the setting.
            Emit("SetMaskMode", {N(0)});
            auto [w3, h3] = size();
            Emit("CreateBrush", {N(3), N(w3), N(h3), N(Colour()), T({{"alphachannel", N(1)}})});
            Emit("SetAlphaIntensity", {N(rng_.Int(40, 200))});
            Emit("SelectAlphaChannel", {N(3)});
            // Only the left half gets the drawn intensity, so the brush has a see-through and an
            // untouched side.
            Emit("Box", {N(0), N(0), N(w3 / 2), N(h3)});
            Emit("EndSelect", {});
            Emit("SetAlphaIntensity", {N(255)});
        } else {
            // A border and a shadow of brush 1: its size and more (the
            // parts shown stay within brush 1's size).
            brushW_[1] = brushW_[2] = w1;
            brushH_[1] = brushH_[2] = h1;
            // As if size() had run three times, as it does in the other branch, so the next call
            // fills slot 3, the gradient brush 4.
            n = 3;
            Emit("CreateBorderBrush", {N(2), N(1), N(Colour()), N(rng_.Int(1, 8))});
            Emit("ChangeBrushTransparency", {N(2), N(MASK)});
            Emit("CreateShadowBrush", {N(3), N(1), N(Colour()), N(rng_.Int(1, 8))});
        }
        auto [w4, h4] = size();
        Emit("CreateGradientBrush", {N(4), N(w4), N(h4), N(rng_.Int(LINEAR, CONICAL)), N(Colour()), N(Colour())});
        // Noted without size(): a brush of 4 to 20, not a multiple of 8, in the last slot.
        brushW_[4] = rng_.Int(4, 20);
        brushH_[4] = rng_.Int(4, 20);
        Emit("CreateBrush", {N(5), N(brushW_[4]), N(brushH_[4]), N(Colour())});
        Emit("CreateBGPic", {N(11), N(rng_.Int(12, 40) * 8), N(rng_.Int(10, 30) * 8), N(Colour())});
        Emit("CreateGradientBGPic", {N(12), N(rng_.Int(LINEAR, CONICAL)), N(Colour()), N(Colour()),
                                     N(rng_.Int(12, 40) * 8), N(rng_.Int(10, 30) * 8)});
        static const std::vector<std::string> texts = {"Vantaloom", "Wq edge", "|||", "Lorem ipsum"};
        for (int i = 0; i < kTexts; i++) {
            std::vector<Arg> a = {N(kFirstText + i), S(rng_.Pick(texts))};
            if (rng_.Chance(50)) a.push_back(T({{"color", N(Colour())}}));
            Emit("CreateTextObject", a);
        }
        // Two paths: a closed polygon, and curves with a circle.
        Emit("StartPath", {N(kFirstPath)});
        Emit("MoveTo", {N(kFirstPath), N(0), N(0)});
        Emit("LineTo", {N(kFirstPath), N(rng_.Int(20, 60)), N(rng_.Int(0, 20))});
        Emit("LineTo", {N(kFirstPath), N(rng_.Int(0, 30)), N(rng_.Int(20, 50))});
        Emit("ClosePath", {N(kFirstPath)});
        Emit("StartPath", {N(kFirstPath + 1)});
        Emit("MoveTo", {N(kFirstPath + 1), N(0), N(10)});
        Emit("CurveTo", {N(kFirstPath + 1), N(10), N(-10), N(30), N(30), N(rng_.Int(30, 60)), N(10)});
        Emit("AddCircleToPath", {N(kFirstPath + 1), N(20), N(20), N(rng_.Int(4, 16))});
        // Two frames side by side in brush 1.
        Emit("CreateAnim", {N(kAnim), N(1), N(brushW_[0] / 2), N(brushH_[0]), N(2), N(2)});
        // Sprites 21 to 23 show brushes 1 to 3, so a plain, a masked or bordered, and an alpha or
        // shadow picture are all on hand.
        Emit("CreateSprite", {N(21), N(BRUSH), N(1)});
        Emit("CreateSprite", {N(22), N(BRUSH), N(2)});
        Emit("CreateSprite", {N(23), N(BRUSH), N(3)});
        // Tied to the weights in Step: with layers on from here, most of the applet's work goes to
        // layers, otherwise to sprites and double buffering.
        if (rng_.Chance(55)) {
            Emit("EnableLayers", {});
            Cur().layers = true;
        }
        if (rng_.Chance(25)) {
            const int mode = rng_.Int(1, 2);
            Emit("SetDisplayAttributes", {T({{"scalemode", N(mode)},
                                             {"scalewidth", N(rng_.Int(8, 48) * 8)},
                                             {"scaleheight", N(rng_.Int(6, 36) * 8)}})});
            Cur().scaleMode = mode;
            if (mode == SCALEMODE_LAYER) Cur().layers = true;
        }
        if (rng_.Chance(50)) OpenSecondDisplay();
    }

    void Step() {
        // An open selection, double buffer or refresh suspension is ended
        // now and then, and some never are.
        if (!selection_.empty() && rng_.Chance(30)) return EndSelection();
        // Each of these tests draws a number only when its state is open, so an applet without a
        // double buffer or refresh does not spend draws on them.
        if (Cur().doubleBuffer && rng_.Chance(25)) return DoubleBufferOp();
        if (refresh_ && rng_.Chance(15)) return RefreshOp();
        // A display with layers mostly gets layer work, one without them
        // sprites and double buffering; each also gets the other's now
        // and then, which the player refuses.
        const bool layers = Cur().layers;
        // An operation and how often it comes up in relation to the others. A weight of 0 rules it
        // out, which StepJob and JobStyle need when there is no job to pick.
        struct Choice {
            int weight;
            void (Generator::*op)();
        };
        const Choice choices[] = {
            {22, &Generator::Draw},
            {layers ? 22 : 3, &Generator::LayerOp},
            {layers ? 2 : 6, &Generator::LayersSwitch},
            {layers ? 2 : 12, &Generator::SpriteOp},
            {7, &Generator::Selection},
            {7, &Generator::DisplayOp},
            {5, &Generator::ScalingOp},
            {layers ? 1 : 5, &Generator::DoubleBufferOp},
            {3, &Generator::RefreshOp},
            {7, &Generator::StartJob},
            {jobs_.empty() ? 0 : 8, &Generator::StepJob},
            {jobLayers_.empty() ? 0 : 5, &Generator::JobStyle},
            {13, &Generator::Read},
            {2, &Generator::VWait},
            {6, &Generator::ShapeOp},
            {5, &Generator::ObjectOp},
            {layers ? 4 : 1, &Generator::AnimOp},
            {1, &Generator::SyncEffect},
            {layers ? 1 : 0, &Generator::KeptLayersEffect},
        };
        // The sum changes with the state: 110 with layers on and no jobs, 105 with layers off.
        // LayerOp so gets 22 of 110 steps in the first case and 3 of 105 in the second.
        int total = 0;
        for (const Choice& c : choices) total += c.weight;
        int r = rng_.Int(0, total - 1);
        for (const Choice& c : choices) {
            // Walks the list and takes each weight off r until r falls inside one. With layers on,
            // 30 passes Draw (30 - 22 = 8) and lands in LayerOp. As r is below the sum, one of the
            // entries is reached.
            if (r < c.weight) return (this->*c.op)();
            r -= c.weight;
        }
    }

    // One operation serves the whole life of a selection except its end, which Step decides before
    // it draws an operation. Other operations may also come up while it is open.
    void Selection() {
        if (selection_.empty()) {
            BeginSelection();
        } else if (rng_.Chance(60)) {
            Draw();
        } else {
            InsideSelection();
        }
    }

    // What goes into an open selection besides the shapes: text, paths,
    // objects shown, effects (run at once, or as jobs the selection
    // refuses or draws through), sprites, reading moments.
    void InsideSelection() {
        // Nothing here calls Drawn directly for its own drawing, since the selection holds it and
        // no layer appears.
        switch (rng_.Int(0, 7)) {
            case 0:
            case 1: TextOrPath(); break;
            case 2: {
                std::vector<Arg> a = {N(kFirstText + rng_.Int(0, kTexts - 1)), N(X()), N(Y())};
                WithTags(&a);
                Emit("DisplayTextObject", a);
                break;
            }
            case 3: Emit("DisplayBrushFX", {N(Brush()), N(X()), N(Y()), QuickFx()}); break;
            case 4:
                Emit("DisplayTextObjectFX", {N(kFirstText + rng_.Int(0, kTexts - 1)), N(X()), N(Y()), QuickFx()});
                break;
            case 5: StartJob(); break;
            case 6: Emit("DisplaySprite", {N(Sprite()), N(X()), N(Y())}); break;
            default: Read(); break;
        }
    }
    void VWait() { Emit("VWait", {}); }

    void Epilogue() {
        // An open selection would take the closing snapshots' place in the output, so it is ended
        // before the displays are read.
        if (!selection_.empty()) EndSelection();
        // The last picture of each display.
        for (int id = 1; id <= 2; id++) {
            // A display that was created is read even if it has been closed since. Each is
            // selected first, because Snapshot reads the current one.
            if (!displays_[size_t(id - 1)].exists) continue;
            Emit("SelectDisplay", {N(id)});
            current_ = id - 1;
            Snapshot();
        }
    }

    Rng rng_;
    Applet applet_;
    // Indexed by the display's number minus 1; current_ is such an index, not a number.
    DisplayModel displays_[2];
    int current_ = 0;
    // Empty when no selection is open. The kind it names is not read; the code asks just whether
    // it is empty.
    std::string selection_;
    bool refresh_ = false;
    std::vector<std::string> jobs_;
    // The layer number noted for a job, for the jobs that draw into one.
    std::map<std::string, int> jobLayers_;
    int jobCount_ = 0;
    int files_ = 0;
    // The sizes by slot, a brush's number minus kFirstBrush. Prologue fills them, and they bound
    // the parts DisplayBrushPart takes.
    int brushW_[kBrushes] = {}, brushH_[kBrushes] = {};
};

// Reads statements in their readable form back (a kept applet's comment
// lines, or a file of them), so that an applet can be edited by hand.
class ScriptReader {
public:
    explicit ScriptReader(const std::string& line) : s_(line) {}

    // Accepts "Command(...)", "print Command(...)" and "name = Command(...)". On failure it
    // returns false with the message in *error and leaves *out alone. The index must be unused
    // among the statements so far, as it ends up in the labels.
    bool Read(size_t index, Statement* out, std::string* error) {
        Result result;
        Space();
        if (Word("print")) {
            result.kind = Result::Print;
        } else {
            // The first name may be the variable or already the command, and only the "=" after it
            // tells. Without one, reading starts over at the mark: "job1 = MoveBrush(...)" stores,
            // "MoveBrush(...)" goes back.
            const size_t mark = p_;
            const std::string name = Ident();
            Space();
            if (!name.empty() && At('=')) {
                p_++;
                result = {Result::Store, name};
            } else {
                p_ = mark;
            }
        }
        Space();
        const std::string command = Ident();
        std::vector<Arg> args;
        Space();
        if (command.empty() || !Take('(')) return Fail("a command call expected", error);
        Space();
        // The closing bracket is looked at but not taken, so that "()" works as an empty list. A
        // comma right before the bracket is let through.
        while (!At(')')) {
            Arg a;
            if (!Value(&a)) return Fail("an argument expected", error);
            args.push_back(a);
            Space();
            if (!At(')') && !Take(',')) return Fail("',' or ')' expected", error);
            Space();
        }
        p_++;
        Space();
        // Something left over, such as a second call on the line, is an error rather than being
        // dropped unseen.
        if (p_ != s_.size()) return Fail("text after the call", error);
        *out = MakeStatement(command, args, result, index);
        return true;
    }

private:
    bool Fail(const std::string& what, std::string* error) {
        *error = what + " at column " + std::to_string(p_ + 1) + " of: " + s_;
        return false;
    }
    bool At(char c) const { return p_ < s_.size() && s_[p_] == c; }
    bool Take(char c) {
        if (!At(c)) return false;
        p_++;
        return true;
    }
    void Space() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) p_++;
    }
    // The word must be followed by a space or the end, so "printer(1)" is not taken for "print".
    // With a bracket right behind it, "print(" is read as a command of that name.
    bool Word(const std::string& w) {
        if (s_.compare(p_, w.size(), w) != 0 || (p_ + w.size() < s_.size() && s_[p_ + w.size()] != ' ')) return false;
        p_ += w.size();
        return true;
    }
    std::string Ident() {
        const size_t start = p_;
        while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) p_++;
        // A name starts with a letter. If it does not, p_ goes back and the result is empty, which
        // callers take as "no name here". At the end of the line s_[start] is the closing null
        // character, which is no letter.
        return std::isalpha(static_cast<unsigned char>(s_[start])) ? s_.substr(start, p_ - start) : (p_ = start, "");
    }
    // The counterpart of Readable, told apart by the first character: a quote for a text, a brace
    // for a table, a digit or minus for a number, and otherwise a global's name. On false p_ may
    // have moved, which is where Fail's column points.
    bool Value(Arg* a) {
        if (Take('"')) {
            const size_t end = s_.find('"', p_);
            if (end == std::string::npos) return false;
            *a = S(s_.substr(p_, end - p_));
            p_ = end + 1;
            return true;
        }
        if (Take('{')) {
            a->kind = Arg::Table;
            Space();
            while (!Take('}')) {
                Arg key, value;
                // A key in brackets may be any value, as in "[0] = 5"; a bare one is a name and
                // becomes a text.
                if (Take('[')) {
                    if (!Value(&key) || !Take(']')) return false;
                } else {
                    const std::string name = Ident();
                    if (name.empty()) return false;
                    key = S(name);
                }
                Space();
                if (!Take('=')) return false;
                Space();
                if (!Value(&value)) return false;
                a->fields.push_back({key, value});
                Space();
                if (!At('}') && !Take(',')) return false;
                Space();
            }
            return true;
        }
        // strtod also takes hexadecimal, so a colour may be typed as 0xFF0000. A minus with no
        // number behind it gives 0 and does not move p_; the caller then finds the minus where it
        // expects a comma or bracket and fails.
        if (At('-') || (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_])))) {
            char* end = nullptr;
            const double v = std::strtod(s_.c_str() + p_, &end);
            p_ = size_t(end - s_.c_str());
            *a = N(v);
            return true;
        }
        const std::string name = Ident();
        if (name.empty()) return false;
        *a = G(name);
        return true;
    }

    std::string s_;
    size_t p_ = 0;
};

}  // namespace

// The generator lives for this one call, so nothing carries over from one seed to the next.
Applet Generate(uint64_t seed) { return Generator(seed).Run(); }

// An empty keep takes all statements; otherwise it needs an entry for each of them. Labels come
// from the statement's index, not its place in the output, so they stay unique when some are left
// out. ReadScript reads the "display 1:" line back, so its wording and the sscanf pattern there
// must match.
std::string RenderVlasm(const Applet& applet, const std::vector<bool>& keep) {
    std::string text = "; composition campaign, seed " + std::to_string(applet.seed) + "\n; display 1: " +
                       std::to_string(applet.width) + " x " + std::to_string(applet.height) + " at " +
                       std::to_string(applet.x) + ", " + std::to_string(applet.y) + ", colour " +
                       std::to_string(applet.colour) + "\n.source \"main\"\n";
    int line = 4;
    for (size_t i = 0; i < applet.statements.size(); i++) {
        if (!keep.empty() && !keep[i]) continue;
        const Statement& st = applet.statements[i];
        std::string code = st.code;
        const std::string tag = "L" + std::to_string(line);
        // Ends because the tag holds no "@LINE@" itself. The tag names the line of the comment
        // above the code, so "L4 error" in the output leads to the readable statement.
        for (size_t p; (p = code.find("@LINE@")) != std::string::npos;) code.replace(p, 6, tag);
        text += "; " + st.text + "\n.line " + std::to_string(line) + "\n" + code;
        for (char c : code) line += c == '\n';
        line += 2;
    }
    return text + "        RETURN    r0 1\n";
}

// When the text does not assemble, the result is empty and the message is in *error; on success
// *error is left as it was. The text should be this applet's own rendering, since the display
// record comes from the applet.
std::vector<uint8_t> Pack(const Applet& applet, const std::string& vlasm, std::string* error) {
    const vlasm::AsmResult chunk = vlasm::Assemble(vlasm, "applet.vlasm");
    if (!chunk.ok) {
        *error = chunk.error;
        return {};
    }
    vlpack::DisplayRecord record;
    record.width = uint32_t(applet.width);
    record.height = uint32_t(applet.height);
    record.x = applet.x;
    record.y = applet.y;
    record.color = applet.colour;
    vlpack::PreloadNode display;
    display.kind = 10;
    display.id = 1;
    display.hasName = false;
    display.record = record.Bytes(vlpack::Version{});
    // The script's range runs over the whole text. Counting newlines gives the number of lines
    // because RenderVlasm ends its last line with one too.
    int lines = 0;
    for (char c : vlasm) lines += c == '\n';
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, uint32_t(lines), 0, "applet.vlasm", "main"}}, true);
    // Display 1 is handed over with the script, which is why the generator emits no CreateDisplay
    // for it.
    b.Preload({display});
    return b.Finish(chunk.bytes);
}


bool ReadScript(const std::string& text, Applet* applet, std::string* error) {
    *applet = Applet{};
    // Used when the text has no "display 1:" line, so a file of bare statements can be run as it
    // is.
    applet->width = 320;
    applet->height = 240;
    applet->x = applet->y = 100;
    // In a kept applet the statements are its comment lines.
    const bool vlasm = text.find("\n.source ") != std::string::npos;
    size_t start = 0;
    // Counts all lines, the skipped ones too, so the number in an error message is the one an
    // editor shows. A last line without a newline is read like the others.
    for (int number = 1; start < text.size(); number++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line[0] == ';') {
            // Takes off the semicolon and the spaces after it. For a line with nothing else the
            // search gives npos, which erases the whole line, and the test below skips it.
            line.erase(0, line.find_first_not_of("; "));
        } else if (vlasm) {
            // In a kept applet the instructions are passed over: they are made anew from the
            // readable lines, so an edit to the code itself has no effect.
            continue;
        }
        if (line.empty() || line[0] == '#' || line.rfind("composition campaign", 0) == 0) continue;
        int w = 0, h = 0, x = 0, y = 0;
        unsigned colour = 0;
        // All five numbers have to match, or the line is read as a statement. The applet is
        // changed only then, so the defaults are replaced together.
        if (std::sscanf(line.c_str(), "display 1: %d x %d at %d, %d, colour %u", &w, &h, &x, &y, &colour) == 5) {
            applet->width = w;
            applet->height = h;
            applet->x = x;
            applet->y = y;
            applet->colour = colour;
            continue;
        }
        Statement st;
        // The index is the number of statements so far, as in Emit, so a read applet gets the same
        // kind of labels as a generated one. On an error the applet holds the statements before
        // the bad line.
        if (!ScriptReader(line).Read(applet->statements.size(), &st, error)) {
            *error = "line " + std::to_string(number) + ": " + *error;
            return false;
        }
        applet->statements.push_back(std::move(st));
    }
    return true;
}

std::vector<WindowCheck> WindowChecks(const Applet& applet, const std::vector<bool>& keep) {
    // What may stand between a window and its display, from the commands
    // alone: a command that may fail counts as done where that keeps a
    // window from being checked (a selection, a refresh suspension, a
    // double buffer, a job, an open display, smooth scaling).
    int current = 1;
    // A display not yet in one of these maps reads as false or 0: closed, not double buffered, not
    // smooth, not scaled.
    std::map<int, bool> open = {{1, true}}, doubleBuffered, smooth;
    std::map<int, int> scaleMode;
    bool selection = false, refresh = false, refreshMoved = false;
    std::set<std::string> jobs;
    std::vector<WindowCheck> checks;
    // The checks look at the statement that follows, and that has to be the next kept one. The
    // pointers hold because the applet does not change during the call.
    std::vector<const Statement*> kept;
    for (size_t i = 0; i < applet.statements.size(); i++) {
        if (keep.empty() || keep[i]) kept.push_back(&applet.statements[i]);
    }
    // A missing argument counts as 0, like the default it stands for: OpenDisplay(2) selects and
    // SaveSnapshot with a name alone is the window's.
    auto number = [](const Statement& st, size_t i) { return i < st.args.size() ? std::atof(st.args[i].c_str()) : 0.0; };
    // A key's number in a table argument written "{key = n, ...}".
    auto key = [](const std::string& table, const std::string& name, int* out) {
        // In "{scalemode = 1}" the name is found at 1 and its number starts at 1 + 9 + 3 = 13. A
        // letter in front means the tail of a longer key, so "mode" does not match inside
        // "scalemode".
        const size_t at = table.find(name + " = ");
        if (at == std::string::npos || (at > 0 && std::isalpha(static_cast<unsigned char>(table[at - 1])))) return false;
        *out = std::atoi(table.c_str() + at + name.size() + 3);
        return true;
    };
    for (size_t i = 0; i < kept.size(); i++) {
        const Statement& st = *kept[i];
        const std::string& c = st.command;
        // The statements that store a result are the ones that start jobs, so the global stands
        // for a job, counted even if its command fails.
        if (!st.global.empty()) jobs.insert(st.global);
        // A prefix test, so all the Select commands for brushes, layers, masks and the like count,
        // except the one that merely changes the display.
        if (c.rfind("Select", 0) == 0 && c != "SelectDisplay") selection = true;
        if (c == "EndSelect") selection = false;
        // EndRefresh resumes the current display only: after a change of
        // display (which closing one also makes) the suspension may stay.
        if (c == "BeginRefresh") refresh = true, refreshMoved = false;
        // Has to stand before the EndRefresh line: a change of display since BeginRefresh keeps
        // the suspension counted for the rest of the applet, until a new BeginRefresh and
        // EndRefresh pass without one.
        if (c == "SelectDisplay" || c == "OpenDisplay" || c == "CloseDisplay") refreshMoved = true;
        if (c == "EndRefresh" && !refreshMoved) refresh = false;
        // Not cleared again: from the first BeginDoubleBuffer on, this display's windows are left
        // unchecked, also after EndDoubleBuffer.
        if (c == "BeginDoubleBuffer") doubleBuffered[current] = true;
        // A cancelled job leaves its last frame on the window.
        if (c == "FinishAsyncDraw" && !st.args.empty()) jobs.erase(st.args[0]);
        if (c == "SelectDisplay") current = int(number(st, 0));
        if (c == "OpenDisplay") {
            open[int(number(st, 0))] = true;
            // A second argument other than 0 opens the display without making it current, as
            // OpenSecondDisplay does with 1.
            if (number(st, 1) == 0) current = int(number(st, 0));
        }
        if (c == "CloseDisplay") open[int(number(st, 0))] = false;
        if (c == "CreateDisplay" || c == "SetDisplayAttributes") {
            const int id = c == "CreateDisplay" ? int(number(st, 0)) : current;
            const std::string& table = st.args[c == "CreateDisplay" ? 1 : 0];
            int v = 0;
            // A new display starts unscaled. SetDisplayAttributes without the key leaves the mode
            // as it was.
            if (c == "CreateDisplay") scaleMode[id] = 0;
            if (key(table, "scalemode", &v)) scaleMode[id] = v;
            if (key(table, "smoothscale", &v) && v != 0) smooth[id] = true;
        }
        // Only a window snapshot with a statement after it can begin a pair; the last statement
        // has none to look at.
        if (c != "SaveSnapshot" || number(st, 1) != 0 || i + 1 == kept.size()) continue;
        const Statement& next = *kept[i + 1];
        if (next.command != "SaveSnapshot" || number(next, 1) != 1) continue;
        bool others = false;
        // Another open display might lie over this window, so a single one is enough to leave the
        // pair out.
        for (const auto& [id, on] : open) others |= on && id != current;
        if (selection || refresh || !jobs.empty() || others || doubleBuffered[current] || smooth[current] ||
            scaleMode[current] == 2) {
            continue;
        }
        // Cuts off the quotes that Readable put around the name: "s5w.bmp" with quotes becomes the
        // bare file name.
        auto name = [](const Statement& s) { return s.args[0].substr(1, s.args[0].size() - 2); };
        // The last field is true for automatic scaling, where window and display show the same
        // picture in different sizes.
        checks.push_back({name(st), name(next), scaleMode[current] == 1});
    }
    return checks;
}

}  // namespace campaign
