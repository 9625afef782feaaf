// The tables handed to plug-ins (vlPluginAPI): the host version and twelve
// tables in fixed slot order. Most slots point at the program's own
// functions; the rest are thin wrappers here, the system FreeType, zlib and
// libjpeg functions, and the JPEG error manager.
//
// Slots whose service belongs to an upper layer (satellites and brushes of
// the display and image libraries, samples, fonts) reach it through the
// hooks that layer fills at start-up; while a hook is empty the slot fails
// cleanly with NULL, 0 or ERR_UNSUPPORTEDFEAT as its result allows, so a
// plug-in never calls a null slot.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H
#include FT_TRUETYPE_TABLES_H

#include <sys/time.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
#include <jerror.h>

#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "core/objects.h"
#include "core/project.h"
#include "core/textutil.h"
#include "events/eventlib.h"
#include "host/lazylibs.h"
#include "host/sigthread.h"
#include "platform/attrs.h"
#include "platform/bitmap.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/jpeg.h"
#include "platform/pblit.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "platform/requester.h"
#include "platform/timers.h"
#include "plugins/plugin.h"
#include "plugins/plugin_api.h"
#include "vm/casetables.h"
#include "vm/debug.h"
#include "vm/plugin_vm_table.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Builds one constant block of function tables for plug-ins, which GetPluginAPI returns. A call
// from a plug-in goes through a slot either straight to a host or library function or to a wrapper
// that casts the plug-in's types to the host's own, which is why the checks below compare layouts.
// Wrappers that register something also note it, so that the host can take it back if the plug-in
// fails. The service hooks and font data are changeable globals read at the time of the call, so
// they can be filled after the tables were handed out. Tables are filled by position: slot order
// is the contract with compiled plug-ins.
static_assert(sizeof(vlPluginTimeVal) == sizeof(vlTimeVal), "time values are shared");
// The handle's offset is checked as well as the size, because two structs with their fields in a
// different order could still be equally large while a cast between them mixed up number and
// handle.
static_assert(sizeof(vlPluginObjectId) == sizeof(vlObjectId) && offsetof(vlPluginObjectId, handle) == offsetof(vlObjectId, handle),
              "object ids are shared");
static_assert(sizeof(vlPluginBuffer) == sizeof(vlBuffer), "string buffers are shared");
// GetPluginAPI casts the VM's table to the public type, so a slot added on one side only has to
// stop the build here.
static_assert(sizeof(vlPluginVMTable) == sizeof(vlScriptFuncTable), "the VM table is shared");
// The public C table and the VM's own table must agree slot by slot, not
// only in size: every slot, in order.
#define VL_VM_TABLE_SLOTS(X) \
    X(vmGetTop) X(vmSetTop) X(vmPushValue) X(vmRemove) X(vmInsert) X(vmReplace) X(vmIsNativeFunction) \
    X(vmIsNumber) X(vmIsString) X(vmIsUserdata) X(vmType) X(vmEqual) X(vmRawEqual) X(CompareValues) \
    X(vmToNumber) X(vmToString) X(vmStrLen) X(vmToNativeFunction) X(vmToUserdata) X(vmToPointer) X(vmPushNil) \
    X(vmPushNumber) X(vmPushLString) X(vmPushString) X(vmPushLightPointer) X(vmPushNativeClosure) \
    X(vmGetTable) X(vmRawGet) X(vmRawGetI) X(vmNewTable) X(vmGetFunctionGlobals) X(vmSetTable) X(vmRawSet) \
    X(vmRawSetI) X(vmSetFunctionGlobals) X(vmProtectedCall) X(vmNext) X(vmConcat) X(vmPushUpvalues) \
    X(vmGetUpvalue) X(vmSetUpvalue) X(vmNewUserdata) X(vmSetMetatable) X(vmGetMetatable) X(PluginRaiseError) \
    X(CheckString) X(OptString) X(CheckNumber) X(OptNumber) X(CheckInteger) X(OptInteger) X(CheckTable) \
    X(CheckFunction) X(CheckType) X(MakeReference) X(FreeReference) X(PluginGetObjectId) X(NewNamedMetatable) \
    X(GetNamedMetatable) X(CheckUserdataType) X(BufferInit) X(BufferPrepare) X(BufferAddLString) \
    X(BufferAddString) X(BufferAddValue) X(BufferPushResult) X(FindStringInList) X(vmCheckStack) \
    X(PluginGetFileArg) X(PluginGetNewObjectId)
// Only the position of a slot is compared, not its signature, so a changed parameter list has to
// be carried into both structs by hand. A slot new to both structs belongs in the list above too,
// or it goes unchecked.
#define VL_CHECK_VM_SLOT(name) \
    static_assert(offsetof(vlPluginVMTable, name) == offsetof(vlScriptFuncTable, name), "VM table slot " #name);
VL_VM_TABLE_SLOTS(VL_CHECK_VM_SLOT)
#undef VL_CHECK_VM_SLOT
#undef VL_VM_TABLE_SLOTS

vlSatelliteServices SatelliteServices = {};
vlBrushServices BrushServices = {};

namespace {

// ---------------------------------------------------------------------------
// Table 0

int PluginStricmp(const char* a, const char* b) { return Stricmp(a, b); }
int PluginStrnicmp(const char* a, const char* b, size_t n) { return Strnicmp(a, b, n); }
// The cast keeps the index within 0 to 255: a negative char such as -28 becomes 228. EOF (-1)
// reads entry 255, so unlike the C function this one does not hand EOF through specially.
int PluginToLower(int c) { return CaseToLower[uint8_t(c)]; }
int PluginToUpper(int c) { return CaseToUpper[uint8_t(c)]; }
// Changes the text in place, byte for byte, so its length stays the same and the result is the
// argument itself. The text must be writable and terminated, and not null.
char* PluginStrLwr(char* text) {
    for (char* p = text; *p != '\0'; p++) *p = char(CaseToLower[uint8_t(*p)]);
    return text;
}
char* PluginStrUpr(char* text) {
    for (char* p = text; *p != '\0'; p++) *p = char(CaseToUpper[uint8_t(*p)]);
    return text;
}
// The second argument is ignored and the system call gets a null time zone whatever the plug-in
// passes.
int PluginGetTimeOfDay(struct timeval* tv, void*) { return gettimeofday(tv, nullptr); }
// This slot and the next four work on the C heap. Their blocks belong to PluginFree, while blocks
// from PluginAllocMem in table 1 go back through PluginFreeMem; the two pairs are not
// interchangeable.
void* PluginMalloc(size_t n) { return std::malloc(n); }
void* PluginCalloc(size_t c, size_t n) { return std::calloc(c, n); }
void* PluginRealloc(void* p, size_t n) { return std::realloc(p, n); }
void PluginFree(void* p) { std::free(p); }
char* PluginStrdup(const char* s) { return strdup(s); }
int PluginVsscanf(const char* text, const char* format, va_list args) { return std::vsscanf(text, format, args); }
int PluginVfprintf(FILE* f, const char* format, va_list args) { return std::vfprintf(f, format, args); }
int PluginVsnprintf(char* b, size_t n, const char* format, va_list args) { return std::vsnprintf(b, n, format, args); }
int PluginVprintf(const char* format, va_list args) { return std::vprintf(format, args); }
long PluginLrint(double x) { return std::lrint(x); }
time_t PluginTime(time_t* t) { return std::time(t); }

// Lambdas without captures turn into plain function pointers and give each slot exactly the type
// the table asks for. Neighbours of the same type, such as PluginStrLwr and PluginStrUpr, could be
// swapped without a compile error, so the order needs care.
const vlPluginStdTable kStdTable = {
    PluginMalloc, PluginCalloc, PluginRealloc, PluginFree, PluginStrdup,
    [](const char* p, const char* m) { return std::fopen(p, m); },
    [](FILE* f) { return std::fclose(f); },
    [](FILE* f, long o, int w) { return std::fseek(f, o, w); },
    [](FILE* f) { return std::ftell(f); },
    [](void* b, size_t s, size_t c, FILE* f) { return std::fread(b, s, c, f); },
    [](const void* b, size_t s, size_t c, FILE* f) { return std::fwrite(b, s, c, f); },
    [](FILE* f) { return std::fgetc(f); },
    [](int c, FILE* f) { return std::fputc(c, f); },
    [](FILE* f) { return std::ferror(f); },
    [](FILE* f) { return std::feof(f); },
    PluginVfprintf, PluginVsnprintf, PluginVprintf,
    [](void* b, size_t n, size_t s, int (*c)(const void*, const void*)) { std::qsort(b, n, s, c); },
    PluginVsscanf,
    [](const char* t, char** e) { return std::strtod(t, e); },
    [](const char* t, char** e, int b) { return std::strtol(t, e, b); },
    [](const char* t, char** e, int b) { return std::strtoul(t, e, b); },
    PluginStricmp, PluginStrnicmp, PluginToLower, PluginToUpper, PluginStrLwr, PluginStrUpr,
    PluginGetTimeOfDay, PluginTime, PluginLrint,
};

// ---------------------------------------------------------------------------
// Table 1

int ApiRegisterCustomError(const char* text) {
    const int code = RegisterCustomError(text);
    // Only codes from VL_FIRST_CUSTOM_ERROR up are noted for the take-back; any lower result is
    // passed on to the plug-in without a note.
    if (code >= VL_FIRST_CUSTOM_ERROR) NotePluginErrorCode(code);
    return code;
}

char* ApiGetErrorText(int code, char* buffer, size_t size) { return GetErrorText(code, buffer, size); }

// The four timer wrappers cast the pointer only. Nothing is converted, so results land directly in
// the plug-in's own time value.
void ApiTimerGetSysTime(vlPluginTimeVal* t) { TimerGetSysTime(reinterpret_cast<vlTimeVal*>(t)); }
void ApiTimerSubTime(vlPluginTimeVal* a, const vlPluginTimeVal* b) {
    TimerSubTime(reinterpret_cast<vlTimeVal*>(a), reinterpret_cast<const vlTimeVal*>(b));
}
void ApiTimerAddTime(vlPluginTimeVal* a, const vlPluginTimeVal* b) {
    TimerAddTime(reinterpret_cast<vlTimeVal*>(a), reinterpret_cast<const vlTimeVal*>(b));
}
int ApiTimerCmpTime(const vlPluginTimeVal* a, const vlPluginTimeVal* b) {
    return TimerCmpTime(reinterpret_cast<const vlTimeVal*>(a), reinterpret_cast<const vlTimeVal*>(b));
}

// "14-Dec-2026 16:50:00": the year is written in full.
void GetDateTimeText(char* buffer) {
    // The names are fixed here so that the text stays the same in every locale, which strftime
    // would not promise.
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = std::time(nullptr);
    struct tm t {};
    // The variant with a caller-owned result is used, so no shared static buffer can be
    // overwritten by another thread.
    localtime_r(&now, &t);
    // The buffer must hold 32 bytes, as no size is passed in; the usual text takes 20 characters
    // and the terminator. tm_year counts from 1900, so 126 is written as 2026, and %.2d pads 5 to
    // 05.
    std::snprintf(buffer, 32, "%.2d-%s-%d %.2d:%.2d:%.2d", t.tm_mday, kMonths[t.tm_mon % 12], t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
}

// Only bit 0 of the flags reaches the allocator: flags 5 passes 1, flags 6 passes 0.
void* PluginAllocMem(size_t size, uint32_t flags) { return AllocMemory(size, (flags & 1) != 0 ? 1 : 0); }
void PluginFreeMem(void* block) { FreeMemory(block); }
// The plug-in cannot set the hook's extra value, which is 0 here. AddPluginHook answers 0 for a
// kind other than 0.
int PluginAddHook(int32_t kind, vlPluginHookFunc function, void* data) {
    return AddPluginHook(kind, function, data, 0);
}
int32_t ApiRegisterEvent(const char* name, vlPluginEventFieldsFunc fields) {
    // A kind without a name is refused as a name that is taken.
    if (name == nullptr) return 0;
    const int32_t kind = RegisterPluginEvent(name, fields, 0);
    // The result is either a kind or an error code. Only values above 0 and below VL_FIRST_ERROR
    // are kinds and are noted for the take-back; an error code still goes to the plug-in as it is.
    if (kind > 0 && kind < VL_FIRST_ERROR) NotePluginEvent(kind);
    return kind;
}
void ApiPostEvent(uint32_t kind, void* data) { PluginPostEvent(kind, data); }
int32_t ApiRegisterObjectType(void*, const char* name, void* listHead, vlPluginObjectHook hook) {
    uint32_t type = 0;
    // The name is tested before the registration is tried. Both a missing name and a refused
    // registration come back as 0, so the plug-in does not learn the error code.
    if (name == nullptr ||
        RegisterPluginObjectType(static_cast<vlObjectHeader**>(listHead), name,
                                 reinterpret_cast<vlObjectTypeHook>(hook), &type, 0) != 0) {
        return 0;
    }
    // Noted only after the registration succeeded, so a roll-back never meets a type that this
    // call failed to add.
    NotePluginObjectType(type);
    return int32_t(type);
}
void ApiFreeObjectData(vlState* vm, void* object) {
    // Frees the list hanging from the object's header, not the object, which stays with its owner.
    if (object != nullptr) FreeObjectDataList(vm, &static_cast<vlObjectHeader*>(object)->data);
}

int ApiPostSatelliteInput(void* node, int32_t kind, void* values) {
    return SatelliteServices.postInput ? SatelliteServices.postInput(node, kind, values) : ERR_UNSUPPORTEDFEAT;
}

const vlPluginSysTable kSysTable = {
    GetPlatformTags,
    ApiRegisterCustomError,
    SetErrorString,
    SetErrorArg,
    ApiGetErrorText,
    ApiTimerGetSysTime,
    ApiTimerSubTime,
    ApiTimerAddTime,
    ApiTimerCmpTime,
    DelayMs,
    GetDateTimeText,
    PluginAllocMem,
    PluginFreeMem,
    PluginAddHook,
    ApiRegisterEvent,
    ApiPostEvent,
    ApiPostSatelliteInput,
    ApiRegisterObjectType,
    ApiFreeObjectData,
    AddPluginFormat,
};

// ---------------------------------------------------------------------------
// Table 2

vlFile* F(vlPluginFile* f) { return reinterpret_cast<vlFile*>(f); }
// The plug-in sees files, file references and scans as opaque types. These helpers change only the
// pointer's type, so a null handle reaches the host function as null.
vlFileRef* R(vlPluginFileRef* r) { return reinterpret_cast<vlFileRef*>(r); }
vlFileInfoBlock* B(vlPluginDirScan* b) { return reinterpret_cast<vlFileInfoBlock*>(b); }

vlPluginFile* ApiFileOpen(const char* name, int32_t mode) { return reinterpret_cast<vlPluginFile*>(FileOpen(name, mode)); }
int ApiFileClose(vlPluginFile* f) { return FileClose(F(f)); }
// The offset is widened with its sign, so seeking backwards works. The result is cut to its low 32
// bits: position 0x100000005 comes back as 5, and -1 as 0xFFFFFFFF.
uint32_t FileSeekFrom(vlPluginFile* f, int32_t offset, int32_t mode) {
    return uint32_t(uint64_t(FileSeek(F(f), int64_t{offset}, mode)) & 0xFFFFFFFFu);
}
int32_t ApiFileRead(vlPluginFile* f, void* d, int32_t n) { return FileRead(F(f), d, n); }
int32_t ApiFileWrite(vlPluginFile* f, const void* s, int32_t n) { return FileWrite(F(f), s, n); }
int ApiFileGetC(vlPluginFile* f) { return FileGetC(F(f)); }
int ApiFilePutC(vlPluginFile* f, int c) { return FilePutC(F(f), c); }
int ApiFileEOF(vlPluginFile* f) { return FileEOF(F(f)); }
vlPluginFileRef* ApiOpenFileRef(const char* name, int32_t mode) {
    return reinterpret_cast<vlPluginFileRef*>(OpenFileRef(name, mode));
}
void ApiCloseFileRef(vlPluginFileRef* r) { CloseFileRef(R(r)); }
int ApiNameFromFileRef(vlPluginFileRef* r, char* b, size_t n) { return NameFromFileRef(R(r), b, n); }
// The entry's name is set to null because the plug-in gets it through ApiNameFromFileRef instead.
// The information starts zeroed, and the result is 1 in every case. Sizes keep their low 32 bits,
// so 5 GiB (5368709120) reads as 1073741824.
int ExamineFileRefEx(vlPluginFileRef* r, vlPluginFileEntry* entry) {
    vlFileInfo info{};
    ExamineFileRef(R(r), &info);
    entry->name = nullptr;
    entry->directory = uint32_t(info.directory);
    entry->size = uint32_t(uint64_t(info.size) & 0xFFFFFFFFu);
    entry->attributes = info.attributes;
    return 1;
}
// The block stored in *scan is what ReadFileRefEx takes for each step and what ApiFreeFileInfo
// takes at the end.
int ApiFileRefDirOp(vlPluginFileRef* r, vlPluginDirScan** scan) {
    return FileRefDirOp(R(r), reinterpret_cast<vlFileInfoBlock**>(scan));
}
void ApiFreeFileInfo(vlPluginDirScan* b) { FreeFileInfo(B(b)); }
int ReadFileRefEx(vlPluginFileRef* r, vlPluginDirScan* b, vlPluginFileEntry* entry) {
    vlFileInfo info{};
    const char* name = nullptr;
    int32_t directory = 0;
    // Name and directory flag come through their own arguments, not from the information block.
    // All three start at null or zero, so the entry gets defined values even when the result
    // reports that nothing was read.
    const int result = ReadFileRef(R(r), B(b), &name, &directory, &info);
    entry->name = name;
    entry->directory = uint32_t(directory);
    entry->size = uint32_t(uint64_t(info.size) & 0xFFFFFFFFu);
    entry->attributes = info.attributes;
    return result;
}
int GetCurrentDirName(char* buffer, size_t size) {
    // The lock serves only to ask for its name. It is released whether or not the name fitted the
    // buffer, and if no lock is obtained the buffer stays untouched.
    const vlLock lock = LockPath("", 0);
    if (lock == 0) return 0;
    const int ok = NameFromLockBuf(lock, buffer, size);
    UnLockPath(lock);
    return ok;
}
int ApiMakeTempFileName(char* buffer, size_t size) {
    MakeTempFileName(buffer, size);
    // Success is read from the buffer: an empty text means no name was made. The size is tested
    // first, since a buffer of size 0 has no first byte to look at.
    return size > 0 && buffer[0] != '\0' ? 1 : 0;
}
const char* ApiGetFilePart(const char* path) { return GetFilePart(path); }

const vlPluginFileTable kFileTable = {
    ApiFileOpen,       ApiFileClose,     FileSeekFrom,     ApiFileRead,        ApiFileWrite,
    ApiFileGetC,       ApiFilePutC,      ApiFileEOF,       DeletePath,         ApiOpenFileRef,
    ApiCloseFileRef,   ApiNameFromFileRef, ExamineFileRefEx, ApiFileRefDirOp,  ApiFreeFileInfo,
    ReadFileRefEx,     CreateDirPath,    RenamePath,       GetCurrentDirName,  ApiMakeTempFileName,
    AddPart,           ApiGetFilePart,   GetDisplayFileName, ParseChunkName,
};

// ---------------------------------------------------------------------------
// Table 3

// A plug-in names brushes by number only.
bool FindPluginBrush(int32_t brushId, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha, int32_t* width,
                     int32_t* height) {
    // The hook is tested before it is called, and the id is built with a number and a null handle.
    // False therefore stands both for an unfilled hook and for a failed lookup. Callers set their
    // planes to null beforehand, so a null afterwards means that the brush has no such plane.
    return BrushServices.getBrushBitmaps != nullptr &&
           BrushServices.getBrushBitmaps(nullptr, {brushId, nullptr}, bitmap, mask, alpha, width, height) != 0;
}

// The lock handle handed to the plug-in is the lock record itself.
void* ApiLockBrushBitMap(int32_t brushId, void*, vlPluginBrushLock* out) {
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    int32_t width = 0, height = 0;
    if (!FindPluginBrush(brushId, &bitmap, &mask, &alpha, &width, &height) || bitmap == nullptr) return nullptr;
    // The record goes on the heap because the plug-in holds it until ApiUnLockBitMapHandle, long
    // after this call has returned.
    auto* lock = static_cast<vlBitMapLock*>(AllocMemory(sizeof(vlBitMapLock), 1));
    if (lock == nullptr) return nullptr;
    // The record is released here when the lock fails, because the plug-in gets null and would
    // have nothing to hand back. *out is written only after this point, so it is unchanged on
    // every failure.
    if (!LockVLBitMap(bitmap, lock)) {
        FreeMemory(lock);
        return nullptr;
    }
    *out = {};
    out->pixels = lock->base;
    out->rowLength = uint32_t(lock->rowLength);
    // A plane the brush lacks keeps the null pointer and the 0 row size from the clearing above. A
    // plane that exists is handed over by address, without a copy.
    if (alpha != nullptr) {
        out->alpha = alpha->memory;
        out->alphaBytesPerRow = uint32_t(alpha->bytesPerRow);
    }
    if (mask != nullptr) {
        out->mask = mask->memory;
        out->maskBytesPerRow = uint32_t(mask->bytesPerRow);
    }
    out->pixelFormat = uint32_t(lock->format);
    out->bytesPerPixel = uint32_t(lock->bytesPerPixel);
    // The dimensions come from the brush lookup, while row length and pixel format come from the
    // lock.
    out->width = uint32_t(width);
    out->height = uint32_t(height);
    return lock;
}
void ApiUnLockBitMapHandle(void* handle) {
    if (handle == nullptr) return;
    // The unlock reads the record, so it has to come before the record is freed. Afterwards the
    // handle is dead and must not be passed again.
    UnLockVLBitMap(static_cast<vlBitMapLock*>(handle));
    FreeMemory(handle);
}
// The brush as ARGB words with its mask or alpha plane in the top byte.
uint32_t* ApiGetBrushARGB(int32_t brushId, vlPluginTag* tags) {
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    int32_t width = 0, height = 0;
    if (!FindPluginBrush(brushId, &bitmap, &mask, &alpha, &width, &height)) return nullptr;
    uint32_t* pixels = ReadBitMapARGB(bitmap, width, height);
    if (pixels == nullptr) return nullptr;
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            // An alpha plane wins over a mask, and a brush with neither is fully opaque at 255.
            uint32_t a = 255;
            if (alpha != nullptr) {
                // Alpha holds one byte per pixel, in rows that may be padded. With 12 bytes per
                // row, the pixel at x 3, y 2 is byte 2 * 12 + 3 = 27.
                a = alpha->memory[size_t(y) * size_t(alpha->bytesPerRow) + size_t(x)];
            } else if (mask != nullptr) {
                // A mask knows only set or clear, so it gives 255 or 0 and nothing between.
                a = ReadVLPixel(mask, x, y, 1) ? 255 : 0;
            }
            // The ARGB rows have no padding, so this index uses the width where the plane above
            // uses its bytes per row.
            uint32_t& p = pixels[size_t(y) * size_t(width) + size_t(x)];
            // Whatever the top byte held is replaced: 0x00123456 with alpha 128 becomes
            // 0x80123456.
            p = (a << 24) | (p & 0xFFFFFF);
        }
    }
    // The list ends at tag 0 and may be null. Each value is the address of a 32-bit integer that
    // receives the answer; null addresses and unknown tags are passed over. The list is answered
    // only on success, so after a null result the plug-in's variables are as they were.
    for (vlPluginTag* t = tags; t != nullptr && t->tag != 0; t++) {
        auto* out = reinterpret_cast<int32_t*>(t->value);
        if (out == nullptr) continue;
        if (t->tag == 1) *out = width;
        if (t->tag == 2) *out = height;
        // Answers 1 when the brush has neither mask nor alpha, which is when every top byte above
        // was set to 255.
        if (t->tag == 3) *out = mask == nullptr && alpha == nullptr ? 1 : 0;
    }
    return pixels;
}
void* ApiAttachSatellite(void* display, void* callback, void* userData, void* tags) {
    return SatelliteServices.attach ? SatelliteServices.attach(display, callback, userData, tags) : nullptr;
}
void ApiDetachSatellite(void* node) {
    if (SatelliteServices.detach) SatelliteServices.detach(node);
}
void ApiRefreshSatellite(void* node) {
    if (SatelliteServices.refresh) SatelliteServices.refresh(node);
}
int ApiResizeSatellite(void* node, int32_t width, int32_t height) {
    return SatelliteServices.resize ? SatelliteServices.resize(node, width, height) : ERR_UNSUPPORTEDFEAT;
}
// The colour depth of the screen the display shows on (the default
// screen's for NULL).
int32_t ApiGetDisplayDepth(void* display) { return GetPlatformAttr(display, PATTR_SCREEN_DEPTH); }
int ApiDrawBrushToDisplay(vlState* vm, vlPluginObjectId* id, int32_t width, int32_t height,
                          vlPluginBrushSource* source) {
    // The hook is tested first, so a missing service answers ERR_UNSUPPORTEDFEAT even when the
    // arguments are null as well.
    if (BrushServices.drawBrushToDisplay == nullptr) return ERR_UNSUPPORTEDFEAT;
    if (id == nullptr || source == nullptr) return ERR_WRONGUSAGE;
    return BrushServices.drawBrushToDisplay(vm, id, width, height, source);
}

// PluginFreeImage takes the record LoadImageAsBitMap returned, and ApiUnLockBitMapHandle the one
// from ApiLockBrushBitMap. Each result goes back through its own slot.
const vlPluginImageTable kImageTable = {
    GetImageInfo,           LoadImageAsBitMap,   ApiGetDisplayDepth,         PluginFreeImage,
    ApiLockBrushBitMap,     ApiUnLockBitMapHandle, ApiGetBrushARGB,          PluginFreeMem,
    ApiAttachSatellite,     ApiDetachSatellite,  ApiRefreshSatellite,        ApiResizeSatellite,
    ApiDrawBrushToDisplay,
};

// Tables 4 to 6

// Table 4 forwards to the sound library's functions (SetPluginSampleServices).
vlPluginSampleTable gSampleServices = {};

void* PluginGetSample(int32_t sampleId, int32_t direct, void* ignored, vlPluginSample* out) {
    return gSampleServices.GetSampleForPlugin != nullptr
               ? gSampleServices.GetSampleForPlugin(sampleId, direct, ignored, out)
               : nullptr;
}
void PluginFreeSampleHandle(void* handle) {
    if (gSampleServices.FreeSampleHandle != nullptr) gSampleServices.FreeSampleHandle(handle);
}
// The slots hold the wrappers and not the library's functions, so this table can stay constant: a
// plug-in that has kept its address still reaches services that are set or withdrawn later.
const vlPluginSampleTable kSampleTable = {PluginGetSample, PluginFreeSampleHandle};

// Table 5: the requesters on the plug-in's (the main) task, without a
// display. The answers go into the plug-in's 1024-byte buffer; a path that
// does not fit answers "not chosen" rather than naming a cut path.
constexpr size_t kPluginPathSize = 1024;

int PluginEasyRequest(const char* title, const char* body, const char* buttons) {
    return ShowEasyRequest(nullptr, title, body, buttons);
}

int PluginFileRequest(const char* title, char* pathOut) {
    if (pathOut == nullptr) return 0;
    vlFileRequestResult record{};
    // Only an answer of exactly 1 counts as chosen. If nothing was chosen, the plug-in's buffer is
    // left alone.
    int chosen = AslFileRequest(nullptr, title, "#?", VL_REQMODE_OPEN, nullptr, nullptr, &record) == 1;
    if (chosen) {
        const size_t n = std::strlen(record.drawer);
        // The length test must stand before the copy, as strcpy has no limit of its own: a drawer
        // of 1023 characters still fits with its terminator, one of 1024 does not. AddPart then
        // gets the full buffer size and its refusal also counts as not chosen.
        chosen = n < kPluginPathSize && AddPart(std::strcpy(pathOut, record.drawer), record.names, kPluginPathSize);
        // The drawer may already have been copied when the name turns out not to fit, so the
        // buffer is emptied rather than left with half a path.
        if (!chosen) pathOut[0] = '\0';
    }
    // The strings belong to this function once the requester returns, so they are freed whether or
    // not the path was used.
    FreeMemory(record.drawer);
    FreeMemory(record.names);
    return chosen;
}

int PluginPathRequest(const char* title, char* pathOut) {
    if (pathOut == nullptr) return 0;
    char* path = nullptr;
    int chosen = AslPathRequest(nullptr, title, VL_REQMODE_OPEN, nullptr, &path) == 1;
    if (chosen) {
        const size_t n = std::strlen(path);
        // At most 1023 characters pass, which leaves room for the terminator that the copy below
        // includes with n + 1. A longer path leaves the plug-in's buffer unchanged.
        chosen = n < kPluginPathSize;
        if (chosen) std::memcpy(pathOut, path, n + 1);
    }
    FreeMemory(path);
    return chosen;
}

const vlPluginRequesterTable kRequesterTable = {PluginEasyRequest, PluginFileRequest, PluginPathRequest};

// Table 6's function and table 9, filled by the text layer
// (SetPluginFontServices).
vlFindFontFileFunc gFindFontFile = nullptr;
// Plug-ins get the address of this very struct. SetPluginFontServices overwrites its contents in
// place, so a plug-in that reads it again sees the new values; it must not be replaced by another
// object.
vlPluginBuiltinFonts gBuiltinFonts = {};

// While the hook is empty the result is null and none of the three output values is written.
const char* PluginFindFontFile(const char* name, int32_t weight, int32_t slant, int32_t plainOnly, int64_t* offset,
                               int64_t* length, int32_t* temporary) {
    return gFindFontFile != nullptr ? gFindFontFile(name, weight, slant, plainOnly, offset, length, temporary)
                                    : nullptr;
}
const vlPluginFontTable kFontTable = {PluginFindFontFile};

// ---------------------------------------------------------------------------
// Table 7

template <typename F>
vlPluginFunc G(F f) {
    // Erases the signature so that functions of many shapes fit one slot type. The plug-in must
    // cast back to the exact type before calling, as a call through any other type is undefined.
    // The compiler cannot notice an entry in the wrong place in these tables.
    return reinterpret_cast<vlPluginFunc>(f);
}

// FreeType is loaded at its first use; every other function of the table
// needs the library a successful FT_Init_FreeType made.
FT_Error PluginInitFreeType(FT_Library* library) {
    // The failure is reported as one of FreeType's own codes, so a plug-in handles a missing
    // library like any other failed start. *library is not written in that case.
    if (!vlhost::LoadLazyLibrary(&vlLazyFreetype)) return FT_Err_Cannot_Open_Resource;
    return FT_Init_FreeType(library);
}

const vlPluginFreeTypeTable kFreeTypeTable = {
    G(PluginInitFreeType), G(FT_Done_FreeType), G(FT_New_Face), G(FT_New_Memory_Face), G(FT_Load_Glyph),
    G(FT_Render_Glyph), G(FT_Get_Glyph), G(FT_Done_Glyph), G(FT_Outline_Transform), G(FT_Outline_Translate),
    G(FT_Outline_Get_Bitmap), G(FT_Outline_Get_CBox), G(FT_Outline_Decompose), G(FT_Done_Face),
    G(FT_Get_Char_Index), G(FT_Get_First_Char), G(FT_Get_Next_Char), G(FT_Set_Transform), G(FT_Set_Charmap),
    G(FT_Set_Pixel_Sizes), G(FT_Set_Char_Size), G(FT_MulFix), G(FT_Vector_Transform), G(FT_Get_Kerning),
    G(FT_Get_Sfnt_Table), G(FT_Load_Sfnt_Table), G(FT_Get_X11_Font_Format), G(FT_Get_Name_Index),
    G(FT_Get_Glyph_Name), G(FT_Select_Charmap), G(FT_Get_Advance), G(FT_Library_Version),
    G(FT_Outline_Embolden), G(FT_Stroker_New), G(FT_Stroker_Set), G(FT_Stroker_Done), G(FT_Glyph_Stroke),
    G(FT_Glyph_To_Bitmap),
};

// ---------------------------------------------------------------------------
// Table 8: the VM's table with the four slots that need the runtime core.

[[noreturn]] void PluginRaiseError(vlState* vm, int code) { RaiseError(vm, code); }
// The number is returned and the whole id stored only on request, so a plug-in that needs just the
// number may pass null.
int32_t PluginGetObjectId(vlState* vm, int index, vlObjectId* idOut) {
    const vlObjectId id = GetObjectIdArg(vm, index);
    if (idOut != nullptr) *idOut = id;
    return id.number;
}
const char* PluginGetFileArg(vlState* vm, int index) { return ResolveFileArg(vm, index, 0, nullptr); }
int32_t PluginGetNewObjectId(vlState* vm, int index, vlObjectId* idOut) {
    const vlNewObjectId id = GetNewObjectIdArg(vm, index);
    // The public id has only a number and a handle, so the automatic value travels in the handle
    // field as an integer turned into a pointer.
    if (idOut != nullptr) {
        idOut->number = id.number;
        idOut->handle = reinterpret_cast<void*>(uintptr_t(id.automatic));
    }
    return id.number;
}

// The script code a plug-in runs in a protected call may fail in a
// command. Outside callbacks that error also raised the abort flag (an
// error no protected call of a plug-in catches ends the run); when this
// call caught it, the error is the call's result and the script goes on,
// so the flag is cleared again, only when it was raised for that error: a
// break or quit request that came meanwhile still ends the run.
int PluginProtectedCall(vlState* vm, int nargs, int nresults, int errfunc) {
    // Protected calls can nest, so the mark of an enclosing call is put aside here and merged back
    // at the end.
    const bool outer = AbortSetByCommandError;
    // An abort already pending before the call has nothing to do with an error inside it and must
    // survive, even if the call fails too.
    const bool clearBefore = AbortRequested.load() == 0;
    // Cleared so that, after the call, a set mark can only come from an error raised during it.
    AbortSetByCommandError = false;
    const int status = vmProtectedCall(vm, nargs, nresults, errfunc);
    // All three conditions are needed: the call failed, no abort was pending before, and a command
    // error raised the flag. If a script merely raises an error of its own, the mark stays clear
    // and AbortRequested is not touched.
    if (status != 0 && clearBefore && AbortSetByCommandError) {
        AbortRequested.store(0);
        AbortSetByCommandError = false;
        // The caught error's place is no later error's.
        ResetErrorLocation();
    }
    // If the mark was set on entry and this call ran cleanly, false or true restores it. If it was
    // clear on entry and the error was caught here, it stays clear.
    AbortSetByCommandError = AbortSetByCommandError || outer;
    return status;
}

const vlScriptFuncTable& ScriptTable() {
    // Built once, at the first call, and then shared. The changes go into a copy, so vlScriptFuncs
    // itself keeps its plain vmProtectedCall and only plug-ins get the version that handles the
    // abort flag.
    static const vlScriptFuncTable table = [] {
        vlScriptFuncTable t = vlScriptFuncs;
        t.vmProtectedCall = PluginProtectedCall;
        t.PluginRaiseError = PluginRaiseError;
        t.PluginGetObjectId = PluginGetObjectId;
        t.PluginGetFileArg = PluginGetFileArg;
        t.PluginGetNewObjectId = PluginGetNewObjectId;
        return t;
    }();
    return table;
}

// Table 9 is gBuiltinFonts, above.

// Table 10
const vlPluginZlibTable kZlibTable = {
    G(inflateInit_), G(inflate), G(inflateEnd), G(deflateInit_), G(deflate),
    G(deflateEnd),   G(crc32),   G(adler32),    G(compress2),    G(uncompress),
};

// ---------------------------------------------------------------------------
// Table 11 and the JPEG error manager

// libjpeg's error exit must not return into the library, and nothing of
// the plug-in above it can be unwound: on another task than the main one
// there is no protected call to go to, and on the main one what the
// plug-in had built would be left behind. So a JPEG error ends the program
// with exit code 1 on whatever task meets it, after its message (a
// plug-in that must survive JPEG errors installs its own error exit, as
// with the library itself).
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    // The message comes first because formatting it still needs the error state in cinfo. It is
    // called through the pointer, so a plug-in that replaced only the output function sees its own
    // version run.
    cinfo->err->output_message(cinfo);
    jpeg_destroy(cinfo);
    vlhost::EndProcessNow(1);
}

void JpegOutputMessage(j_common_ptr cinfo) {
    char buffer[JMSG_LENGTH_MAX];
    // Formatting also goes through the pointer, so a replaced formatter is honoured. The default
    // one supplies the line break itself.
    cinfo->err->format_message(cinfo, buffer);
    std::fputs(buffer, stdout);
    // Flushed at once, because JpegErrorExit ends the process directly after this and buffered
    // text could be lost.
    std::fflush(stdout);
}

void JpegEmitMessage(j_common_ptr cinfo, int level) {
    jpeg_error_mgr* err = cinfo->err;
    // Negative levels are warnings, about damaged data. With trace level 0 the first one is
    // printed and later ones are only counted, so three warnings give one line and a count of 3;
    // from trace level 3 on each is printed.
    if (level < 0) {
        if (err->num_warnings == 0 || err->trace_level >= 3) err->output_message(cinfo);
        // Counted after the test, since the test recognises the first warning by a count of 0.
        err->num_warnings++;
    } else if (err->trace_level >= level) {
        err->output_message(cinfo);
    }
}

// libjpeg hands a buffer of JMSG_LENGTH_MAX bytes.
void JpegFormatMessage(j_common_ptr cinfo, char* buffer) {
    char text[64];
    std::snprintf(text, sizeof(text), "JPEG error: %d\n", cinfo->err->msg_code);
    // Formatting has a side effect: the text also becomes the host's error string, for warnings as
    // well as for fatal errors. It holds only the message number, because JpegStdError installs no
    // message texts. Even the longest number fits the 64 bytes.
    SetErrorString(text);
    std::snprintf(buffer, JMSG_LENGTH_MAX, "%s", text);
}

// libjpeg calls this between pictures when an object is used again. The trace level is a setting
// of the plug-in and is kept.
void JpegResetErrorMgr(j_common_ptr cinfo) {
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

// A plug-in's decoder holds the coefficients of a progressive picture to
// the allowance the player's own decoder has (BoundJPEGCoefficients).
void PluginJpegCreateDecompress(j_decompress_ptr cinfo, int version, size_t structSize) {
    // The bound is set on a finished decompressor, so creation comes first. Version and struct
    // size are the plug-in's own, and libjpeg compares them with its build and raises an error if
    // they differ.
    jpeg_CreateDecompress(cinfo, version, structSize);
    // The error leaves through cinfo->err, so the plug-in must have set its error manager before
    // creating the decompressor, and its own error exit is used if it has one.
    if (!BoundJPEGCoefficients(cinfo)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
}

const vlPluginJpegTable kJpegTable = {
    G(PluginJpegCreateDecompress), G(jpeg_finish_decompress), G(jpeg_destroy_decompress), G(JpegStdError),
    G(jpeg_read_header),      G(jpeg_read_scanlines),    G(jpeg_start_decompress),   G(jpeg_resync_to_restart),
    G(jpeg_CreateCompress),   G(jpeg_finish_compress),   G(jpeg_destroy_compress),   G(jpeg_start_compress),
    G(jpeg_set_defaults),     G(jpeg_write_scanlines),   G(jpeg_set_quality),        G(jpeg_set_colorspace),
    G(jpeg_default_colorspace), G(jpeg_destroy),         G(jpeg_abort),              G(jpeg_suppress_tables),
    G(jpeg_write_raw_data),   G(jpeg_write_tables),      G(jpeg_read_raw_data),      G(jpeg_save_markers),
    G(jpeg_calc_output_dimensions),
};

}  // namespace

// ---------------------------------------------------------------------------

int GetPlatformTags(vlPluginTag* tags) {
    int answered = 0;
    // There may be no project record; the text tags below then answer with an empty text instead
    // of a null pointer.
    const vlProjectSettings* project = GetAppletRecord(nullptr);
    for (vlPluginTag* t = tags; t != nullptr && t->tag != 0; t++) {
        // This tag is answered inside the list itself, while for tags 26 to 30 the value is the
        // address that receives a text pointer.
        if (t->tag == 25) {
            t->value = 0;
            answered++;
        } else if (t->tag >= 26 && t->tag <= 30) {
            // Tags 26 to 30 map to entries 0 to 4, so tag 28 reads infoText[2]. The pointer leads
            // into the project record and is not a copy for the plug-in to free.
            const char* text = project != nullptr ? project->infoText[t->tag - 26] : "";
            if (t->value != 0) *reinterpret_cast<const char**>(t->value) = text;
            // Counted even when the value is 0 and nothing could be stored, so the total tells how
            // many tags were recognised.
            answered++;
        }
    }
    return answered;
}

int GetImageInfo(const char* path, int32_t* width, int32_t* height, int32_t* alpha) {
    // No picture address is passed, so only the size and the alpha flag come back. LoadPicture's 0
    // for success is turned into 1.
    return LoadPicture(path, nullptr, -1, 0, nullptr, nullptr, nullptr, width, height, alpha) == 0 ? 1 : 0;
}

void* LoadImageAsBitMap(const char* path, void*, int32_t* width, int32_t* height, int32_t* alpha) {
    vlPictureData* picture = nullptr;
    int32_t w = 0, h = 0, a = 0;
    // The values are collected in locals first, so the caller's variables stay unchanged when
    // loading fails.
    if (LoadPicture(path, nullptr, -1, 0, &picture, nullptr, nullptr, &w, &h, &a) != 0) return nullptr;
    // Bytes R, G, B, A in memory: the ARGB word rotated left by 8 bits is
    // 0xRRGGBBAA, stored big-endian.
    const size_t count = size_t(w) * size_t(h);
    for (size_t i = 0; i < count; i++) {
        const uint32_t p = picture->pixels[i];
        // With alpha, 0x80112233 becomes 0x11223380 and is stored as the bytes 11 22 33 80.
        // Without alpha, the old top byte is dropped and the last byte is FF, so the picture reads
        // as opaque.
        const uint32_t rgba = a != 0 ? (p << 8 | p >> 24) : (p << 8 | 0xFFu);
        // The conversion overwrites the word it came from, which works because p was read
        // beforehand. Writing single bytes gives the same order on any processor.
        auto* bytes = reinterpret_cast<uint8_t*>(&picture->pixels[i]);
        bytes[0] = uint8_t(rgba >> 24);
        bytes[1] = uint8_t(rgba >> 16);
        bytes[2] = uint8_t(rgba >> 8);
        bytes[3] = uint8_t(rgba);
    }
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    if (alpha != nullptr) *alpha = a;
    // The result is the picture record and not its pixels, and it goes back through
    // PluginFreeImage. Its pixels are now in byte order R, G, B, A, so host code that expects ARGB
    // words must not be given it.
    return picture;
}

void PluginFreeImage(void* picture) { FreeImageData(static_cast<vlPictureData*>(picture)); }

jpeg_error_mgr* JpegStdError(jpeg_error_mgr* err) {
    // Clearing everything also sets the trace level to 0 and leaves the message tables empty. This
    // suits JpegFormatMessage, which prints numbers, but a formatter that looks up texts needs the
    // tables filled first.
    std::memset(err, 0, sizeof(*err));
    err->error_exit = JpegErrorExit;
    err->emit_message = JpegEmitMessage;
    err->output_message = JpegOutputMessage;
    err->format_message = JpegFormatMessage;
    err->reset_error_mgr = JpegResetErrorMgr;
    // Returned, as jpeg_std_error does, so that a plug-in can assign it to cinfo.err in one
    // expression and then replace single functions.
    return err;
}

// The struct is copied, so the caller's may be temporary. Null empties every slot again, and the
// wrappers then answer null or do nothing.
void SetPluginSampleServices(const vlPluginSampleTable* services) {
    gSampleServices = services != nullptr ? *services : vlPluginSampleTable{};
}

void SetPluginFontServices(vlFindFontFileFunc findFontFile, const vlPluginBuiltinFonts* builtinFonts) {
    gFindFontFile = findFontFile;
    // Assigned into the existing struct because plug-ins hold its address. Null clears it.
    gBuiltinFonts = builtinFonts != nullptr ? *builtinFonts : vlPluginBuiltinFonts{};
}

// Built at the first call, with the same address returned from then on. Everything it points to
// has static storage, so a plug-in may keep the pointers for as long as it is loaded.
const vlPluginAPI* GetPluginAPI() {
    static const vlPluginAPI api = {
        VL_PLUGIN_HOST_VERSION,
        VL_PLUGIN_HOST_REVISION,
        &kStdTable,
        &kSysTable,
        &kFileTable,
        &kImageTable,
        &kSampleTable,
        &kRequesterTable,
        &kFontTable,
        &kFreeTypeTable,
        reinterpret_cast<const vlPluginVMTable*>(&ScriptTable()),
        &gBuiltinFonts,
        &kZlibTable,
        &kJpegTable,
    };
    return &api;
}
