// The anim file front end and the fallback over the system's animation
// class.

#include "media/animfile.h"

#include <algorithm>
#include <cstring>

#include "media/animiff.h"
#include "media/avireader.h"
#include "media/mediaio.h"
#include "pixel/frame.h"
#include "platform/avanim.h"
#include "platform/file.h"
#include "platform/gateways.h"
#include "platform/gif.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "plugins/plugin.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

// Routes animation files to one of five readers and hides the choice behind vlAnimHandle.
// OpenAnimFile checks that the file opens, OpenReaders stores the chosen reader's kind and state
// in the handle, and later calls switch on that kind to cast the state back. The second half is
// the fallback reader: OpenDTAnim wraps a system object in a vlDTAnim, and its open, load and
// close steps all go through the shared pointer gSystemClass. With the fallback a frame must be
// loaded before its delay is known, because loading fills in the duration. CloseAnimFile ends the
// life of a handle.
const vlAnimClass* gSystemClass = &AVAnimClass;

// Only plug-ins of this interface's own architecture are called; a block
// of any other architecture (foreign code) delivers nothing.
using vlmedia::Callable;

using vlmedia::BE32;

// Bytes from the start of a data-type object; the count read.
int64_t ReadHead(vlDTObject* o, uint8_t* buffer, int64_t offset, int32_t count) {
    // An object holds either an open file or a block of memory. After a read the file form is set
    // back to position 0, so whoever uses the object next starts at its beginning.
    if (o->file != nullptr) {
        FileSeek(o->file, offset, VL_SEEK_START);
        // A seek that does not reach the offset would make the read deliver bytes from some other
        // place, so it counts as nothing read.
        if (o->file->position != offset) return 0;
        const int32_t n = FileRead(o->file, buffer, count);
        FileSeek(o->file, 0, VL_SEEK_START);
        return n > 0 ? n : 0;
    }
    if (offset >= int64_t(o->memorySize)) return 0;
    // Near the end the count is cut to what is left: 2048 bytes asked for at offset 16 of a
    // 100-byte block give 84. The test above keeps the difference positive.
    const int64_t n = std::min<int64_t>(count, int64_t(o->memorySize) - offset);
    std::memcpy(buffer, static_cast<const uint8_t*>(o->memory) + offset, size_t(n));
    return n;
}

// Plug-ins first: the first whose OpenAnim takes the file wins.
bool TryPlugins(const char* name, vlAnimHandle* h, int32_t* width, int32_t* height, int32_t* frames, int32_t* alpha) {
    for (vlPluginInfo* p = FirstLoadedPlugin(); p != nullptr; p = NextLoadedPlugin(p)) {
        if ((p->self.capabilities & VL_PLUGCAP_ANIM) == 0 || !Callable(p) || p->OpenAnim == nullptr) continue;
        vlPluginAnimInfo info{};
        void* state = reinterpret_cast<vlOpenAnimFunc>(p->OpenAnim)(name, &info);
        // A null state means the plug-in declines and the search goes on. The handle and the
        // outputs are written after this test, so a refusal leaves them as they were.
        if (state == nullptr) continue;
        h->state = state;
        h->kind = VL_ANIMREADER_PLUGIN;
        h->plugin = p;
        *width = info.width;
        *height = info.height;
        *frames = info.frames;
        *alpha = info.alpha != 0 ? 1 : 0;
        return true;
    }
    return false;
}

// The kind the first 64 bytes announce; 0 none.
int32_t KindOfHead(const char* name) {
    vlFile* f = FileOpen(name, VL_MODE_READ);
    if (f == nullptr) return 0;
    // Zero-filled, so that a file shorter than the signatures compares against zeros and not
    // against stale stack bytes.
    uint8_t head[64] = {};
    FileRead(f, head, sizeof(head));
    FileClose(f);
    if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "ANIM", 4) == 0) return VL_ANIMREADER_IFF;
    // Five bytes are compared, so the version letter after the digits does not matter: GIF87a and
    // GIF89a both match.
    if (std::memcmp(head, "GIF87", 5) == 0 || std::memcmp(head, "GIF89", 5) == 0) return VL_ANIMREADER_GIF;
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) return VL_ANIMREADER_AVI;
    return 0;
}

// The readers in order; a refused or unknown file goes to the fallback.
// 0, ERR_MEM (an IFF ANIM beyond the limit) or ERR_OPENANIM2 (handle
// untouched but for its fields).
int OpenReaders(const char* name, int32_t deinterlace, vlAnimHandle* h, int32_t* width, int32_t* height,
                int32_t* frames, int32_t* alpha, const vlAnimLoadLimit* limit) {
    *alpha = 0;
    if (!TryPlugins(name, h, width, height, frames, alpha)) {
        // A name FileOpen cannot open, such as one starting with ":::memory", gets kind 0 here. No
        // case of the switch then applies, the state stays null and the fallback is tried.
        h->kind = KindOfHead(name);
        int gifError = 0, iffError = 0;
        switch (h->kind) {
        case VL_ANIMREADER_IFF:
            h->state = OpenIFFAnim(name, deinterlace, width, height, frames, limit, &iffError);
            // The reader has returned no state in this case, so the caller has nothing to free but
            // the handle.
            if (iffError == ERR_MEM) return ERR_MEM;
            break;
        case VL_ANIMREADER_GIF: h->state = OpenGIFAnim(name, width, height, frames, 0, &gifError); break;
        case VL_ANIMREADER_AVI: h->state = OpenAVIAnim(name, width, height, frames); break;
        default: break;
        }
        // An IFF ANIM our reader refuses is broken: the system's readers
        // (which take ILBM pictures) are not asked. Nor are they for a GIF
        // whose screen is beyond the picture limit or more than its data
        // can fill: they would make the same canvas.
        const bool gifTooLarge = gifError == ERR_MEM || gifError == ERR_LOADPICTURE2;
        // The kind must change together with the state: CloseAnimFile and the frame calls cast the
        // state by its kind, and a vlDTAnim under the GIF or AVI kind would be read as the wrong
        // type.
        if (h->state == nullptr && h->kind != VL_ANIMREADER_IFF && !gifTooLarge) {
            h->state = OpenDTAnim(name, width, height, frames);
            h->kind = VL_ANIMREADER_SYSTEM;
        }
        if (h->state == nullptr) return ERR_OPENANIM2;
    }
    h->width = *width;
    h->height = *height;
    // Sizes from plug-ins and the fallback are checked here as well as those of the built-in
    // readers. Testing for at least 1 comes first, so the casts to uint64_t see no negative number
    // and the product of two 32-bit sizes cannot overflow. On failure the state stays in the
    // handle for the caller to close.
    if (*width >= 1 && *height >= 1 && *frames >= 1 &&
        uint64_t(*width) * uint64_t(*height) <= VL_MAX_PICTURE_PIXELS)
        return 0;
    return ERR_OPENANIM2;
}

}  // namespace

int OpenAnimFile(const char* name, int32_t deinterlace, vlAnimHandle** out, int32_t* width, int32_t* height,
                 int32_t* frameCount, int32_t* alpha, const vlAnimLoadLimit* limit) {
    *out = nullptr;
    SetErrorString(name);
    vlFile* f = FileOpen(name, VL_MODE_READ);
    // Names with the ":::memory" prefix need not open as a file; they go on to the readers.
    if (f == nullptr && std::strncmp(name, ":::memory", 9) != 0) return ERR_READFILE;
    if (f != nullptr) FileClose(f);
    // The handle has to start cleared: OpenReaders and the error path below both test h->state
    // before a reader may have set it.
    auto* h = static_cast<vlAnimHandle*>(AllocMemory(sizeof(vlAnimHandle), 1));
    if (h == nullptr) return ERR_MEM;
    int32_t w = 0, hh = 0, n = 0, a = 0;
    if (const int err = OpenReaders(name, deinterlace, h, &w, &hh, &n, &a, limit); err != 0) {
        // A reader that took the file but reports no frame is closed again.
        if (h->state != nullptr) CloseAnimFile(h);
        else FreeMemory(h);
        // The name is set once more so that it is the error string for the caller, whatever the
        // readers did with it in between.
        SetErrorString(name);
        return err;
    }
    *out = h;
    *width = w;
    *height = hh;
    *frameCount = n;
    *alpha = a;
    return 0;
}

int IdentifyAnimFile(const char* name) {
    vlAnimHandle* h = nullptr;
    int32_t w = 0, hh = 0, n = 0, a = 0;
    if (OpenAnimFile(name, 0, &h, &w, &hh, &n, &a) != 0) return 0;
    // Kinds other than GIF count with a single frame too, while a GIF of one frame answers 0 and
    // is left to be treated as a still picture.
    const int answer = h->kind != VL_ANIMREADER_GIF || n > 1;
    CloseAnimFile(h);
    return answer;
}

uint32_t* ReadAnimFileFrame(vlAnimHandle* h, int32_t index, int32_t loadAlpha) {
    switch (h->kind) {
    case VL_ANIMREADER_IFF: return LoadIFFAnimFrame(static_cast<vlIFFAnim*>(h->state), index);
    case VL_ANIMREADER_GIF: return LoadGIFFrame(static_cast<vlGIFAnim*>(h->state), index);
    case VL_ANIMREADER_AVI: return LoadAVIFrame(static_cast<vlAVIReader*>(h->state), index);
    case VL_ANIMREADER_SYSTEM: return DTAnimLoadFrame(static_cast<vlDTAnim*>(h->state), index);
    case VL_ANIMREADER_PLUGIN: {
        vlPluginInfo* p = h->plugin;
        // The plug-in is checked again on each call and not just at opening, since the call goes
        // through a pointer in its block.
        if (!Callable(p) || p->LoadFrame == nullptr) return nullptr;
        vlPluginFrameRequest request{};
        request.loadAlpha = loadAlpha;
        uint32_t* frame = reinterpret_cast<vlLoadFrameFunc>(p->LoadFrame)(h->state, index, &request);
        if (frame == nullptr) return nullptr;
        // The copy takes its size from the handle, not from the plug-in's frame, so the plug-in
        // must deliver as many words as the size it reported at opening.
        const size_t words = size_t(h->width) * size_t(h->height);
        auto* copy = static_cast<uint32_t*>(AllocMemoryArray(words, sizeof(uint32_t), 0));
        if (copy != nullptr) std::memcpy(copy, frame, words * sizeof(uint32_t));
        // The frame goes back to the plug-in even when the copy could not be allocated; otherwise
        // a shortage of memory would also leak the plug-in's frame.
        if (p->FreeFrame != nullptr) reinterpret_cast<vlFreeFrameFunc>(p->FreeFrame)(frame);
        return copy;
    }
    default: return nullptr;
    }
}

// Plug-in frames are freed the same way, since ReadAnimFileFrame copied them into memory from
// AllocMemoryArray. The handle is not looked at.
void FreeAnimFileFrame(vlAnimHandle*, uint32_t* frame) { FreeMemory(frame); }

int32_t GetAnimFileFrameDelay(vlAnimHandle* h, int32_t index) {
    switch (h->kind) {
    case VL_ANIMREADER_IFF: return GetIFFAnimFrameDelay(static_cast<vlIFFAnim*>(h->state), index);
    case VL_ANIMREADER_GIF: return GetGIFFrameDelay(static_cast<vlGIFAnim*>(h->state), index);
    case VL_ANIMREADER_AVI: return GetAVIFrameDelay(static_cast<vlAVIReader*>(h->state), index);
    case VL_ANIMREADER_SYSTEM: return DTAnimFrameDelay(static_cast<vlDTAnim*>(h->state), index);
    case VL_ANIMREADER_PLUGIN:
        if (!Callable(h->plugin) || h->plugin->GetFrameDelay == nullptr) return 0;
        return reinterpret_cast<vlGetFrameDelayFunc>(h->plugin->GetFrameDelay)(h->state, index);
    default: return 0;
    }
}

uint64_t AnimFileWorkBytes(const vlAnimHandle* h) {
    if (h == nullptr) return 0;
    // Four bytes per pixel: 320 x 200 gives 256000. Negative sizes count as 0, as their cast to
    // uint64_t would give a huge number.
    const uint64_t frame = uint64_t(std::max(h->width, 0)) * uint64_t(std::max(h->height, 0)) * 4;
    switch (h->kind) {
    case VL_ANIMREADER_IFF: return IFFAnimWorkBytes(static_cast<const vlIFFAnim*>(h->state));
    case VL_ANIMREADER_GIF: return GIFAnimWorkBytes(static_cast<const vlGIFAnim*>(h->state));
    case VL_ANIMREADER_AVI: return AVIAnimWorkBytes(static_cast<const vlAVIReader*>(h->state));
    case VL_ANIMREADER_SYSTEM: {
        const auto* a = static_cast<const vlDTAnim*>(h->state);
        // The duration table has one int32_t per frame, so 100 frames add 400 bytes to the
        // structure and the one frame.
        return sizeof(vlDTAnim) + uint64_t(std::max(a->frameCount, 0)) * sizeof(int32_t) + frame;
    }
    case VL_ANIMREADER_PLUGIN: return frame;
    default: return 0;
    }
}

void CloseAnimFile(vlAnimHandle* h) {
    if (h == nullptr) return;
    switch (h->kind) {
    case VL_ANIMREADER_IFF: CloseIFFAnim(static_cast<vlIFFAnim*>(h->state)); break;
    case VL_ANIMREADER_GIF: CloseGIFAnim(static_cast<vlGIFAnim*>(h->state)); break;
    case VL_ANIMREADER_AVI: CloseAVIAnim(static_cast<vlAVIReader*>(h->state)); break;
    case VL_ANIMREADER_SYSTEM: DTAnimClose(static_cast<vlDTAnim*>(h->state)); break;
    case VL_ANIMREADER_PLUGIN:
        // When the plug-in cannot be called its state is left alone, but the handle itself is
        // still freed below.
        if (Callable(h->plugin) && h->plugin->CloseAnim != nullptr)
            reinterpret_cast<vlCloseAnimFunc>(h->plugin->CloseAnim)(h->state);
        break;
    default: break;
    }
    FreeMemory(h);
}

int IsIFFAnim(const vlAnimHandle* h) { return h != nullptr && h->kind == VL_ANIMREADER_IFF; }

// ---------------------------------------------------------------------------
// The fallback

void SetAnimSystemClass(const vlAnimClass* animClass) {
    // The functions below look the class up at each call. Change it while no vlDTAnim is open, or
    // a state made by one class is handed to the load and close functions of another.
    gSystemClass = animClass != nullptr ? animClass : &AVAnimClass;
}

vlDTAnim* OpenDTAnim(const char* name, int32_t* width, int32_t* height, int32_t* frameCount) {
    vlDTObject* object = nullptr;
    if (OpenDTObject(name, ERR_OPENANIM, &object) != 0) return nullptr;
    // An ILBM or PBM picture is the picture loader's: LoadAnim reads it
    // there, as the still commands do.
    if (IsILBMPicture(object) != 0) {
        CloseDTObject(object);
        return nullptr;
    }
    // An IFF ANIM whose first frame is a FORM: its DPAN chunk's frame count
    // and its CAMG chunk's HAM flag, scanned in the bytes the file has.
    int32_t dpanFrames = 0;
    bool ham = false;
    uint8_t head[16] = {};
    // Bytes 0 to 7 are the outer FORM and its size, 8 to 11 the type ANIM, and 12 to 15 the id of
    // the first nested FORM. The scan therefore starts at 16, with that FORM's size.
    if (ReadHead(object, head, 0, 16) == 16 && std::memcmp(head + 8, "ANIMFORM", 8) == 0) {
        uint8_t scan[2048];
        const int64_t got = ReadHead(object, scan, 16, sizeof(scan));
        // The search goes byte by byte and does not follow chunk sizes. The last start, 1999,
        // needs bytes up to 2010, which fit in the buffer; the test against got keeps it out of
        // bytes that were not read.
        for (int64_t i = 0; i < 2000; i++) {
            if (i + 12 <= got && std::memcmp(scan + i, "DPAN", 4) == 0) {
                // Id and size take 8 bytes, then 2 bytes are passed over and the count follows:
                // bytes 01 2C give 300. A later match replaces an earlier one.
                const int32_t n = int32_t(scan[i + 10]) << 8 | scan[i + 11];
                // A count of 0 would make an anim of no frames: the class's
                // count stands then.
                if (n > 0) dpanFrames = n;
            }
            if (i + 12 <= got && std::memcmp(scan + i, "CAMG", 4) == 0 && (BE32(scan + i + 8) & 0x800) != 0)
                ham = true;
        }
    }
    vlAnimClassInfo info{};
    void* state = gSystemClass->open(object, &info);
    if (state == nullptr) {
        CloseDTObject(object);
        return nullptr;
    }
    auto* a = static_cast<vlDTAnim*>(AllocMemory(sizeof(vlDTAnim), 1));
    // The file's count wins over the class's. It may be larger than what the class can deliver;
    // loading such a frame then fails in DTAnimLoadFrame, while classFrames keeps the class's own
    // number.
    const int32_t frames = dpanFrames > 0 ? dpanFrames : info.frames;
    if (a != nullptr && frames > 0)
        a->durations = static_cast<int32_t*>(AllocMemoryArray(size_t(frames), sizeof(int32_t), 1));
    // One exit for every failure after the class has opened. The pointer a is tested before its
    // fields, because its own allocation may be what failed.
    if (a == nullptr || frames <= 0 || a->durations == nullptr || info.width < 1 || info.height < 1) {
        if (a != nullptr) FreeMemory(a->durations);
        FreeMemory(a);
        // The class's state was opened on the object, so it is closed first and the object after
        // it; DTAnimClose keeps the same order.
        gSystemClass->close(state);
        CloseDTObject(object);
        return nullptr;
    }
    a->object = state;
    a->source = object;
    a->width = info.width;
    a->height = info.height;
    a->frameCount = frames;
    a->classFrames = info.frames;
    // The palette has 256 entries, so a larger or negative count from the class must be cut before
    // the loop copies the colours.
    a->colourCount = std::clamp(info.colours, 0, 256);
    a->hamMode = ham ? (info.depth > 6 ? 8 : 6) : 0;
    for (int32_t i = 0; i < a->colourCount; i++) a->palette[i] = info.colourMap[i] & 0xFFFFFFu;
    *width = a->width;
    *height = a->height;
    *frameCount = a->frameCount;
    return a;
}

uint32_t* DTAnimLoadFrame(vlDTAnim* a, int32_t n) {
    if (a == nullptr || n < 0 || n >= a->frameCount) return nullptr;
    auto* argb = static_cast<uint32_t*>(AllocMemoryArray(size_t(a->width) * size_t(a->height), 4, 0));
    if (argb == nullptr) return nullptr;
    vlAnimClassFrame f{};
    // The class has two ways to answer: it fills argb itself and sets f.argb, or it leaves that at
    // 0 and gives pens to be converted. With neither there is no frame.
    if (!gSystemClass->loadFrame(a->object, n, argb, &f) || (f.argb == 0 && f.pens == nullptr)) {
        FreeMemory(argb);
        return nullptr;
    }
    if (f.argb == 0) {
        // The unused buffer goes before the conversion makes its own, so two full frames are not
        // held at once.
        FreeMemory(argb);
        // A frame with a colour map of its own changes the palette; others
        // keep the one before.
        if (f.colourMap != nullptr) {
            const int32_t count = std::clamp(f.colours, 0, 256);
            // The palette in the vlDTAnim is changed for good, so pens of later frames without a
            // map use it. What such a frame looks like depends on the frame loaded before it, not
            // on its number.
            for (int32_t i = 0; i < count; i++) a->palette[i] = f.colourMap[i] & 0xFFFFFFu;
            a->colourCount = std::max(a->colourCount, count);
        }
        argb = ReadHAMBitMap(f.pens, f.pensPerRow, a->palette, a->width, a->height, a->hamMode);
        if (argb == nullptr) return nullptr;
    }
    // Stored after the frame is complete, so a failed load leaves the earlier duration in place.
    a->durations[n] = f.duration;
    return argb;
}

int32_t DTAnimFrameDelay(const vlDTAnim* a, int32_t n) {
    if (a == nullptr || n < 0 || n >= a->frameCount) return 0;
    // A negative duration counts as 0, since the cast to unsigned would make it enormous. A
    // duration of 5 gives 83 ms.
    return vlmedia::SixtiethsToMs(uint32_t(std::max(a->durations[n], 0)));
}

void DTAnimClose(vlDTAnim* a) {
    if (a == nullptr) return;
    // The object in a->source has stayed open as long as the class's state; both are released
    // here.
    gSystemClass->close(a->object);
    CloseDTObject(a->source);
    FreeMemory(a->durations);
    FreeMemory(a);
}
