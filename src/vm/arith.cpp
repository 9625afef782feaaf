#include "vm/arith.h"

#include <cstring>
#include <string_view>

#include "vm/casetables.h"
#include "vm/meta.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vstring.h"

namespace {

// Walking the zero-separated segments of two strings and comparing each pair
// as zero-terminated texts orders them exactly as comparing their bytes
// (terminator included) lexicographically, a proper prefix first. That is
// what is computed here, on bytes folded through the runtime's to-upper case
// table when Fold is set.
template <bool Fold>
int CompareStringBytes(const vlString* a, const vlString* b) {
    const auto* l = reinterpret_cast<const unsigned char*>(a->data());
    const auto* r = reinterpret_cast<const unsigned char*>(b->data());
    const size_t n = a->len < b->len ? a->len : b->len;
    if constexpr (Fold) {
        for (size_t i = 0; i < n; i++) {
            const int d = int(CaseToUpper[l[i]]) - int(CaseToUpper[r[i]]);
            if (d != 0) return d;
        }
    } else {
        const int d = std::memcmp(l, r, n);
        if (d != 0) return d;
    }
    return a->len == b->len ? 0 : (a->len < b->len ? -1 : 1);
}

// How a handler's result reads as a truth value for order and equality: nil
// is false, a number is true unless 0, anything else is true.
int HandlerTruth(const vlValue* v) {
    if (v->tt == VL_TNIL) return 0;
    if (v->tt == VL_TNUMBER) return v->v.n != 0.0;
    return 1;
}

[[noreturn]] void RaiseMixedTypes(vlState* L, const vlValue* a, const vlValue* b) {
    const bool numStr = (a->tt == VL_TNUMBER && b->tt == VL_TSTRING) ||
                        (a->tt == VL_TSTRING && b->tt == VL_TNUMBER);
    RaiseError(L, numStr ? ERR_NUMSTRCMP : ERR_WRONGOP);
}

bool IsEmptyText(const vlValue* s) { return StrValue(s)->data()[0] == '\0'; }

// Order of two values of the same type other than nil, number and string,
// through the "__lt" handler.
int OrderByHandler(vlState* L, const vlValue* l, const vlValue* r) {
    const int res = CallOrderMetamethod(L, l, r, VL_TM_LT);
    if (res < 0) RaiseError(L, ERR_WRONGOP);
    return res;
}

double ArithNumbers(vlState* L, int event, double b, double c) {
    switch (event) {
    case VL_TM_ADD: return b + c;
    case VL_TM_SUB: return b - c;
    case VL_TM_MUL: return b * c;
    case VL_TM_DIV: return NumDiv(L, b, c);
    case VL_TM_DIVINT: return NumDivInt(L, b, c);
    case VL_TM_MOD: return NumMod(L, b, c);
    case VL_TM_SHL: return NumShl(b, c);
    case VL_TM_SHR: return NumShr(b, c);
    case VL_TM_BOR: return NumBor(b, c);
    case VL_TM_BAND: return NumBand(b, c);
    case VL_TM_BXOR: return NumBxor(b, c);
    case VL_TM_POW: return NumPow(b, c);
    case VL_TM_UNM: return -b;
    case VL_TM_BNOT: return NumBnot(b);
    default: RaiseError(L, ERR_INTERNAL);   // not an operator event
    }
}

constexpr uint64_t kMaxConcatLength = 4294967293u;

}  // namespace

// ---------------------------------------------------------------------------
// Conversions

const vlValue* ValueToNumber(const vlValue* o, vlValue* scratch) {
    switch (o->tt) {
    case VL_TNUMBER:
        return o;
    case VL_TNIL:
        SetNumber(scratch, 0.0);
        return scratch;
    case VL_TSTRING: {
        double n;
        if (!ConvertStringToNumber(StrValue(o)->data(), &n)) return nullptr;
        SetNumber(scratch, n);
        return scratch;
    }
    default:
        return nullptr;
    }
}

int ValueToString(vlState* L, vlValue* slot) {
    switch (slot->tt) {
    case VL_TSTRING:
        return 1;
    case VL_TNUMBER: {
        char buf[VL_NUMBUF_SIZE];
        const int len = FormatNumber(slot->v.n, buf);
        SetString(slot, InternString(L, buf, size_t(len)));
        return 1;
    }
    case VL_TNIL:
        SetString(slot, InternString(L, "", 0));
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Arithmetic

void Arith(vlState* L, vlValue* ra, const vlValue* rb, const vlValue* rc, int event) {
    const bool unary = event == VL_TM_UNM || event == VL_TM_BNOT;
    vlValue tb, tc;
    const vlValue* b = ValueToNumber(rb, &tb);
    if (b != nullptr) {
        if (unary) {
            SetNumber(ra, ArithNumbers(L, event, b->v.n, 0.0));
            return;
        }
        const vlValue* c = ValueToNumber(rc, &tc);
        if (c != nullptr) {
            SetNumber(ra, ArithNumbers(L, event, b->v.n, c->v.n));
            return;
        }
    }
    // Unary operators hand nil as the second operand, so only the operand's
    // own handler counts.
    vlValue nil;
    SetNil(&nil);
    if (!CallBinaryMetamethod(L, rb, unary ? &nil : rc, ra, event)) RaiseError(L, ERR_WRONGOP);
}

// ---------------------------------------------------------------------------
// Comparisons

int CompareStrings(const vlString* a, const vlString* b) {
    return CompareStringBytes<false>(a, b);
}

int ValuesEqual(vlState* L, const vlValue* a, const vlValue* b) {
    if (a->tt == b->tt) {
        switch (a->tt) {
        case VL_TNIL: return 1;
        case VL_TNUMBER: return a->v.n == b->v.n;
        case VL_TBOOLEAN: return a->v.b == b->v.b;
        case VL_TTABLE:
        case VL_TUSERDATA: {
            if (a->v.gc == b->v.gc) return 1;
            vlTable* m1 = a->tt == VL_TTABLE ? TableValue(a)->metatable : UserdataValue(a)->metatable;
            vlTable* m2 = a->tt == VL_TTABLE ? TableValue(b)->metatable : UserdataValue(b)->metatable;
            const vlValue* tm = GetEqualityMetamethod(L, m1, m2);
            if (tm == nullptr) return 0;
            return HandlerTruth(CallMetamethodResult(L, tm, a, b));
        }
        case VL_TLIGHTPTR: return a->v.p == b->v.p;
        default:   // strings are interned: identity is byte equality
            return a->v.gc == b->v.gc;
        }
    }
    if (a->tt == VL_TNIL || b->tt == VL_TNIL) {
        const vlValue* o = a->tt == VL_TNIL ? b : a;
        if (o->tt == VL_TNUMBER) return o->v.n == 0.0;
        if (o->tt == VL_TSTRING) return IsEmptyText(o);
        return 0;
    }
    RaiseMixedTypes(L, a, b);
}

int LessThan(vlState* L, const vlValue* l, const vlValue* r, int exact) {
    if (l->tt == r->tt) {
        switch (l->tt) {
        case VL_TNUMBER: return l->v.n < r->v.n;
        case VL_TSTRING:
            return (exact ? CompareStringBytes<false>(StrValue(l), StrValue(r))
                          : CompareStringBytes<true>(StrValue(l), StrValue(r))) < 0;
        case VL_TNIL: return 0;
        default: return OrderByHandler(L, l, r);
        }
    }
    if (l->tt == VL_TNIL) {
        if (r->tt == VL_TNUMBER) return r->v.n > 0.0;
        if (r->tt == VL_TSTRING) return 0;
        RaiseError(L, ERR_WRONGOP);
    }
    if (r->tt == VL_TNIL) {
        if (l->tt == VL_TNUMBER) return l->v.n < 0.0;
        if (l->tt == VL_TSTRING) return 0;
        RaiseError(L, ERR_WRONGOP);
    }
    RaiseMixedTypes(L, l, r);
}

int LessEqual(vlState* L, const vlValue* l, const vlValue* r) {
    if (l->tt == r->tt) {
        switch (l->tt) {
        case VL_TNUMBER: return l->v.n <= r->v.n;
        case VL_TSTRING: return CompareStringBytes<false>(StrValue(l), StrValue(r)) <= 0;
        case VL_TNIL: return 1;
        default: {
            int res = CallOrderMetamethod(L, l, r, VL_TM_LE);
            if (res >= 0) return res;
            res = CallOrderMetamethod(L, r, l, VL_TM_LT);
            if (res < 0) RaiseError(L, ERR_WRONGOP);
            return !res;
        }
        }
    }
    if (l->tt == VL_TNIL) {
        if (r->tt == VL_TNUMBER) return r->v.n >= 0.0;
        if (r->tt == VL_TSTRING) return 0;
        RaiseError(L, ERR_WRONGOP);
    }
    if (r->tt == VL_TNIL) {
        if (l->tt == VL_TNUMBER) return l->v.n <= 0.0;
        if (l->tt == VL_TSTRING) return 0;
        RaiseError(L, ERR_WRONGOP);
    }
    RaiseMixedTypes(L, l, r);
}

// ---------------------------------------------------------------------------
// Concatenation

namespace {

// Values that join as text: strings, numbers ("%.14g") and nil (nothing).
inline bool Joinable(const vlValue* v) {
    return v->tt == VL_TSTRING || v->tt == VL_TNUMBER || v->tt == VL_TNIL;
}

// The text of a joinable value; a number's is written into num.
inline std::string_view PieceText(const vlValue* v, char* num) {
    if (v->tt == VL_TSTRING) return {StrValue(v)->data(), StrValue(v)->len};
    if (v->tt == VL_TNUMBER) return {num, size_t(FormatNumber(v->v.n, num))};
    return {};
}

// Results up to this length are put together in the global scratch buffer
// and then interned, so that one that exists already costs no allocation;
// the buffer then stays small.
constexpr size_t kScratchResult = 256;

// The texts of the last pieces of a join, measured before it: numbers are
// not written twice.
constexpr int kKeptPieces = 4;
struct KeptPieces {
    std::string_view text[kKeptPieces];   // by distance from the last piece
    char num[kKeptPieces][VL_NUMBUF_SIZE];
};

// The interned string of the n joinable values from `first` on, `total`
// bytes in all. A longer result is built in a new string of its own, each
// piece copied once.
vlString* JoinPieces(vlState* L, const vlValue* first, int n, size_t total, const KeptPieces& kept) {
    char num[VL_NUMBUF_SIZE];
    vlString* fresh = total > kScratchResult ? NewUnlinkedString(L, total) : nullptr;
    char* out = fresh != nullptr ? fresh->data() : ReserveScratch(L, &L->G->buff, total);
    size_t pos = 0;
    for (int i = 0; i < n; i++) {
        const int fromLast = n - 1 - i;
        const std::string_view t = fromLast < kKeptPieces ? kept.text[fromLast] : PieceText(first + i, num);
        if (t.size() <= 16) {
            for (size_t j = 0; j < t.size(); j++) out[pos + j] = t[j];   // short pieces: no call
        } else {
            std::memcpy(out + pos, t.data(), t.size());
        }
        pos += t.size();
    }
    return fresh != nullptr ? InternNewString(L, fresh) : InternString(L, out, pos);
}

// The commonest join of a script, two operands each a string or a number
// with a short result ("k" .. i), put together on the stack and interned:
// the result the general join gives, without its bookkeeping. False, and
// nothing changed, for anything else.
constexpr size_t kShortPiece = 64;
bool JoinTwoShort(vlState* L, vlValue* a, const vlTable* keyTable) {
    const vlValue* const b = a + 1;
    char buf[2 * kShortPiece];
    static_assert(VL_NUMBUF_SIZE <= kShortPiece, "a number's text is a short piece");
    size_t len;
    if (a->tt == VL_TSTRING && StrValue(a)->len <= kShortPiece) {
        len = StrValue(a)->len;
        std::memcpy(buf, StrValue(a)->data(), len);
    } else if (a->tt == VL_TNUMBER) {
        len = size_t(FormatNumber(a->v.n, buf));
    } else {
        return false;
    }
    if (b->tt == VL_TSTRING && StrValue(b)->len <= kShortPiece) {
        std::memcpy(buf + len, StrValue(b)->data(), StrValue(b)->len);
        len += StrValue(b)->len;
    } else if (b->tt == VL_TNUMBER) {
        len += size_t(FormatNumber(b->v.n, buf + len));
    } else {
        return false;
    }
    const uint32_t hash = HashBytes(buf, len);
    // The key's node and its string are fetched side by side instead of
    // one after the other: in a big table and string table both miss. The
    // node's chain is looked at once the string is interned: reading the
    // node before held the string table's lookup back behind its miss
    // (strkeys 0.89 to 0.93 of the time).
    if (keyTable != nullptr) FetchStringKeyNode(keyTable, hash);
    SetString(a, InternHashed(L, buf, len, hash));
    if (keyTable != nullptr) FetchStringKeyChain(keyTable, hash);
    return true;
}

// ConcatValues, and with kConvert clear ConcatResult: the joined operands
// are read as text where they stand instead of being converted in their
// slots.
template <bool kConvert>
void Concat(vlState* L, int total, int last, const vlTable* keyTable) {
    if (!kConvert && total == 2 && JoinTwoShort(L, L->base + last - 1, keyTable)) return;
    char num[VL_NUMBUF_SIZE];
    KeptPieces kept;
    do {
        // Slots are found from the base on every pass: a handler call may
        // have moved the stack.
        vlValue* top = L->base + last + 1;
        vlValue* const a = top - 2;
        vlValue* const b = top - 1;
        int n = 2;   // operands that go into this pass's result
        if (!Joinable(a) || !Joinable(b)) {
            // The handler sees the first operand converted when it could be.
            ValueToString(L, a);
            if (!CallBinaryMetamethod(L, a, b, a, VL_TM_CONCAT)) RaiseError(L, ERR_CONCAT);
        } else {
            if constexpr (kConvert) {
                ValueToString(L, a);
                ValueToString(L, b);
            }
            if (b->tt == VL_TNIL || (b->tt == VL_TSTRING && StrValue(b)->len == 0)) {
                ValueToString(L, a);   // the first operand is the result
            } else {
                kept.text[0] = PieceText(b, kept.num[0]);
                uint64_t tl = kept.text[0].size();
                for (n = 1; n < total; n++) {
                    vlValue* v = top - n - 1;
                    if (kConvert ? !ValueToString(L, v) : !Joinable(v)) break;
                    const std::string_view t = n < kKeptPieces ? (kept.text[n] = PieceText(v, kept.num[n])) : PieceText(v, num);
                    tl += t.size();
                    if (tl > kMaxConcatLength) RaiseError(L, ERR_INTERNAL);
                }
                SetString(top - n, JoinPieces(L, top - n, n, size_t(tl), kept));
            }
        }
        total -= n - 1;
        last -= n - 1;
    } while (total > 1);
}

}  // namespace

void ConcatValues(vlState* L, int total, int last) { Concat<true>(L, total, last, nullptr); }

void ConcatResult(vlState* L, int total, int last, const vlTable* keyTable) {
    Concat<false>(L, total, last, keyTable);
}
