// The list of script ranges.

#include "core/scriptrange.h"

#include <cstring>
#include <new>

#include "core/textutil.h"
#include "vm/errcodes.h"

// Builds and frees the run's singly linked list of ranges. Both ways of adding fill a new node
// first and then walk to the null link at the end, so running out of memory leaves the list as it
// was. They differ in the line offset: one sums it from the ranges already listed, the other takes
// the caller's.
vlScriptRange* ScriptRanges = nullptr;

namespace {

// dst must hold VL_SCRIPTRANGE_NAME_SIZE bytes; a null src gives an empty name.
void CopyName(char* dst, const char* src) {
    const size_t n = src != nullptr ? strnlen(src, VL_SCRIPTRANGE_NAME_SIZE - 1) : 0;
    if (n > 0) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// A range not yet in the list; nullptr when memory runs out.
vlScriptRange* NewRange(const char* fileName, int32_t firstLine, int32_t lastLine, const char* sourceId) {
    auto* range = new (std::nothrow) vlScriptRange{};
    if (range == nullptr) return nullptr;
    CopyName(range->fileName, fileName);
    CopyName(range->sourceId, sourceId);
    range->firstLine = firstLine;
    range->lastLine = lastLine;
    return range;
}

}  // namespace

int AddScriptRange(const char* fileName, int32_t firstLine, int32_t lastLine, const char* sourceId) {
    vlScriptRange* range = NewRange(fileName, firstLine, lastLine, sourceId);
    if (range == nullptr) return ERR_MEM;

    int64_t offset = 0;
    vlScriptRange** link = &ScriptRanges;
    for (; *link != nullptr; link = &(*link)->next) {
        const vlScriptRange* r = *link;
        if (Stricmp(r->fileName, range->fileName) == 0) offset += int64_t(r->lastLine) - int64_t(r->firstLine);
    }
    range->lineOffset = int32_t(offset < INT32_MIN ? INT32_MIN : offset > INT32_MAX ? INT32_MAX : offset);
    *link = range;
    return 0;
}

int AppendScriptRange(int32_t firstLine, int32_t lastLine, int32_t lineOffset, const char* fileName,
                      const char* sourceId) {
    vlScriptRange* range = NewRange(fileName, firstLine, lastLine, sourceId);
    if (range == nullptr) return ERR_MEM;
    range->lineOffset = lineOffset;
    vlScriptRange** link = &ScriptRanges;
    while (*link != nullptr) link = &(*link)->next;
    *link = range;
    return 0;
}

void FreeScriptRanges() {
    // The head ends up null, so ranges can be added again afterwards.
    while (ScriptRanges != nullptr) {
        vlScriptRange* next = ScriptRanges->next;
        delete ScriptRanges;
        ScriptRanges = next;
    }
}
