// A vector plug-in that records its calls (testvector.h): measures every
// path as the same box, covers the whole plane when it draws, and makes
// font handles of its own.
#include <cstring>

#include "plugin_common.h"
#include "testvector.h"

namespace {

// Stands in for a vector renderer with fixed answers, so that tests can check what the host passed
// in. The path, drawing and font calls below count themselves in gLog, and some also keep their
// arguments there. DrawPath measures the path with PathBytes before it copies it. The tests reach
// the log through the entry table, under the name VectorLog.
vlTestVectorLog gLog;

// The bytes of the segments and the end marker.
size_t PathBytes(const uint8_t* p) {
    const uint8_t* at = p;
    for (;;) {
        uint32_t op;
        // Copied out rather than read through a cast, so the path needs no particular alignment.
        std::memcpy(&op, at, 4);
        switch (op) {
            case VL_PATH_MOVE:
            case VL_PATH_LINE: at += sizeof(vlPathPointSegment); break;
            case VL_PATH_CURVE: at += sizeof(vlPathCurveSegment); break;
            case VL_PATH_ARC: at += sizeof(vlPathArcSegment); break;
            case VL_PATH_BOX: at += sizeof(vlPathBoxSegment); break;
            case VL_PATH_SUBPATH:
            case VL_PATH_CLOSE: at += 4; break;
            case VL_PATH_TEXT: {
                const char* text = reinterpret_cast<const char*>(at + sizeof(vlPathTextSegment));
                // The text follows its segment in a field of whole 4-byte words that has room for
                // the terminator: 2 characters take 4 bytes, 3 take 8.
                at += sizeof(vlPathTextSegment) + 4 * ((std::strlen(text) + 1) / 4 + 1);
                break;
            }
            // An op not listed above ends the walk, and its own 4 bytes are counted. A path must
            // therefore end in such a marker, or the walk runs past it.
            default: return size_t(at - p) + 4;
        }
    }
}

int InitPlugin(vlPluginBlock* self, const vlPluginAPI*, const char*) {
    self->capabilities = VL_PLUGCAP_VECTOR;
    self->version = 1;
    self->revision = 0;
    self->name = "Test vector graphics";
    self->moduleName = "testvector";
    return 1;
}
void ClosePlugin() {}

int32_t GetPathExtents(vlPathExtentsCall* c) {
    gLog.extents++;
    c->x1 = kTestExtents[0] + c->offsetX;
    c->y1 = kTestExtents[1] + c->offsetY;
    c->x2 = kTestExtents[2] + c->offsetX;
    c->y2 = kTestExtents[3] + c->offsetY;
    return 1;
}

int32_t DrawPath(vlPathDrawCall* c) {
    gLog.draws++;
    const size_t bytes = PathBytes(static_cast<const uint8_t*>(c->path));
    // A path too long for the log is recorded as length 0 and not cut short; lastPath then still
    // holds the bytes of an earlier call.
    gLog.lastPathBytes = bytes <= sizeof gLog.lastPath ? bytes : 0;
    if (gLog.lastPathBytes != 0) std::memcpy(gLog.lastPath, c->path, bytes);
    // Fills one byte per pixel and steps by bytesPerRow, so padding after the width stays as it
    // was.
    for (int32_t y = 0; y < c->height; y++) std::memset(c->plane + size_t(y) * size_t(c->bytesPerRow), 255, size_t(c->width));
    return 1;
}

// Only notes the offsets; the path itself is not moved.
int32_t TranslatePath(vlPathTranslateCall* c) {
    gLog.translates++;
    gLog.dx = c->dx;
    gLog.dy = c->dy;
    return 1;
}

int32_t GetCurrentPoint(const void*, const vlPathStyleBlock*, double* x, double* y) {
    gLog.points++;
    *x = kTestPoint[0];
    *y = kTestPoint[1];
    return 1;
}

void* CreateVectorFont(void*) {
    gLog.fontsMade++;
    // The handle is a heap integer with the font's running number, which FreeVectorFont must get
    // back to delete.
    return new int(gLog.fontsMade);
}
void FreeVectorFont(void* font) {
    gLog.fontsFreed++;
    delete static_cast<int*>(font);
}
void* OpenFont() { return nullptr; }
void CloseFont() {}

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin),      ENTRY(ClosePlugin),      ENTRY(GetPathExtents), ENTRY(DrawPath),
    ENTRY(TranslatePath),   ENTRY(GetCurrentPoint),  ENTRY(CreateVectorFont), ENTRY(FreeVectorFont),
    ENTRY(OpenFont),        ENTRY(CloseFont),        {"VectorLog", &gLog},   {nullptr, nullptr},
};

VL_TEST_HEADER
