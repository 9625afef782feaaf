// The base of every VM test fixture: a fresh VM per test, the process-wide
// VM state back at its start values around it, protected execution, and
// small value constructors.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <type_traits>

#include "vm/call.h"
#include "vm/execute.h"
#include "vm/pool.h"
#include "vm/state.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

namespace vmtest {

inline void ResetVmProcessState() {
    vmSetHostInterface(nullptr);
    AbortRequested = 0;
    CallTraceFlag = 0;
    ErrorHandlerRef = -1;
    CallbackNesting = 0;
    LastErrorCode = 0;
    InErrorHandler = 0;
    GetLastErrorHandler = nullptr;
    ErrorStringBuffer[0] = '\0';
    ErrorArgument = 0;
    CurrentScriptLine = -1;
    GosubStack.count = 0;
    GosubDisplacement = 0;
    CallInstructionIndex = 0;
}

// The bit of o's slot in bits (a page's objects or reached words), when o
// lies on one of the VM pool's pages that carry the collector's record;
// only the pages' own records are read.
inline bool PageBitOf(const vlState* L, const void* o, uint64_t (*bits)(const vlPoolPage*, uint32_t word)) {
    const vlPool* pool = L->G->pool;
    if (pool == nullptr) return false;
    const auto a = reinterpret_cast<uintptr_t>(o);
    for (const vlPoolClass& c : pool->cls) {
        for (const vlPoolPage* page = c.all; page != nullptr; page = page->allNext) {
            const auto start = reinterpret_cast<uintptr_t>(page) + kPoolHeaderSize;
            if (a < start || a >= reinterpret_cast<uintptr_t>(page) + kPoolPageSize) continue;
            const uint32_t i = uint32_t((a - start) / page->size);
            return page->slots <= kPoolBitmapSlots && ((bits(page, i / 64) >> (i % 64)) & 1) != 0;
        }
    }
    return false;
}

// Whether o is recorded by its page as an object the sweep owns.
inline bool RecordedByPage(const vlState* L, const void* o) {
    return PageBitOf(L, o, [](const vlPoolPage* page, uint32_t w) { return page->objects[w]; });
}

// Whether o is a permanent object on its page: no longer recorded, its
// reached bit kept.
inline bool PermanentOnPage(const vlState* L, const void* o) {
    return PageBitOf(L, o, [](const vlPoolPage* page, uint32_t w) { return page->reached[w] & ~page->objects[w]; });
}

// Takes a recorded object out of its page's record, for a test that frees
// it by hand.
inline void ForgetRecordedObject(const void* o) {
    vlPoolPage* page = PoolPageOf(o);
    const uint32_t i = PoolSlotIndex(page, o);
    page->objects[i / 64] &= ~(uint64_t(1) << (i % 64));
}

class FreshVm : public ::testing::Test {
protected:
    void SetUp() override {
        ResetVmProcessState();
        L = vmOpen();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        if (L != nullptr) vmClose(L);
        L = nullptr;
        ResetVmProcessState();
    }

    // Runs f under a protected call that restores the frames; returns 0 or
    // the ERR code. After an error the stack top is set back to where it was.
    template <typename F>
    int Protected(F&& f) {
        using Fn = std::remove_reference_t<F>;
        const ptrdiff_t top = SaveStack(L, L->top);
        const int status = ProtectedCallCore(
            L, [](vlState*, void* d) { (*static_cast<Fn*>(d))(); }, &f, top, 0);
        if (status != 0) L->top = RestoreStack(L, top);
        return status;
    }

    vlValue Str(std::string_view s) {
        vlValue v;
        SetString(&v, InternString(L, s.data(), s.size()));
        return v;
    }
    static vlValue Num(double n) {
        vlValue v;
        SetNumber(&v, n);
        return v;
    }
    static vlValue Nil() {
        vlValue v;
        SetNil(&v);
        return v;
    }

    vlState* L = nullptr;
};

}  // namespace vmtest
