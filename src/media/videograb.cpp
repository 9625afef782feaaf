#include "media/videograb.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "display/imagesave.h"
#include "events/dispatch.h"
#include "media/videointernal.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/file.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/winoutput.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

// A driver that keeps failing a packet read neither ends nor hangs a loop.
constexpr int kRetryLimit = 1 << 16;

size_t PictureWords(int32_t width, int32_t height) {
    return static_cast<size_t>(height) * (static_cast<size_t>(width) + kRowPad);
}

// Decodes the picture packet into argb (rows of source width + kRowPad
// words): true with the row length when it gave a picture.
bool DecodeInto(vlVideoEngine* e, void* data, uint32_t* argb, int32_t* rowLength) {
    vlVideoFrameInfo info{};
    if (DecodeVideoPicture(e, data, argb, &info) != 0) return false;
    if (e->rgb) {
        *rowLength = e->pitches[0] / 4;
    } else {
        ConvertVideoFrame(e, argb, e->sourceWidth, e->sourceHeight, e->sourceWidth, PIXFMT_BGRA32, 4);
        *rowLength = e->sourceWidth;
    }
    return true;
}

// The next packet; false at the end (or when the driver keeps failing).
bool NextPacket(vlVideoEngine* e, vlVideoPacket* packet, bool retry) {
    for (int i = 0; i < kRetryLimit; ++i) {
        *packet = vlVideoPacket{};
        const int32_t r = e->driver.ops.next(e->driver.stream, packet);
        if (r == 0) return true;
        if (r == -1 || !retry) return false;
    }
    return false;
}

void Rewind(vlVideoEngine* e) {
    FlushVideoStream(e);
    e->grabCount = 0;
    e->grabHeld = 0;
    e->grabRewind = 0;
}

// Moves the stream to the driver's last key frame at or before picture
// wanted when that lies ahead of the next picture, so the pictures before
// it are not decoded; the count goes on from the key frame's number. A
// driver that answers anything but a number in that range has left its
// stream in a place the count does not know: it is read from the start.
void SkipToKeyFrame(vlVideoEngine* e, int64_t wanted) {
    if (e->driver.ops.seekKeyFrame == nullptr || wanted <= e->grabCount) return;
    const int32_t picture = static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX));
    LockSemaphore(e->driverLock);
    const int32_t key = e->driver.ops.seekKeyFrame(e->driver.stream, picture, e->grabCount);
    UnlockSemaphore(e->driverLock);
    if (key == e->grabCount) return;
    if (key < e->grabCount || key > picture) {
        Rewind(e);
        return;
    }
    e->driver.ops.flushVideo(e->driver.stream);
    e->driver.ops.flushAudio(e->driver.stream);
    e->grabCount = key;
    e->grabHeld = 0;
}

// The RIFF WAVE file of a dump: 16-bit PCM, little-endian, the sizes
// written when it is finished.
class WaveWriter {
public:
    int Open(const std::string& name, int32_t channels, int32_t rate) {
        file_ = FileOpen(name.c_str(), VL_MODE_WRITE);
        if (file_ == nullptr) {
            SetErrorString(name.c_str());
            return ERR_WRITEFILE;
        }
        const uint32_t bytesPerFrame = channels == 2 ? 4 : 2;
        uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        Put32(h + 16, 16);
        Put16(h + 20, 1);
        Put16(h + 22, static_cast<uint32_t>(channels));
        Put32(h + 24, static_cast<uint32_t>(rate));
        Put32(h + 28, bytesPerFrame * static_cast<uint32_t>(rate));
        Put16(h + 32, bytesPerFrame);
        Put16(h + 34, 16);
        std::memcpy(h + 36, "data", 4);
        Write(h, sizeof h);
        dataBytes_ = 0;
        return 0;
    }
    // The samples are the decoder's 16-bit values in host order, which is
    // the file's little-endian order on this host.
    void Samples(const void* data, int32_t bytes) {
        Write(data, bytes);
        dataBytes_ += static_cast<uint32_t>(bytes);
    }
    // Pads the data to a multiple of 4, fills in the sizes and closes; 0 or
    // ERR_WRITE when anything could not be written.
    int Finish() {
        if (file_ == nullptr) return 0;
        const uint32_t pad = (4 - dataBytes_ % 4) % 4;
        const uint8_t zeros[4] = {};
        Write(zeros, static_cast<int32_t>(pad));
        uint8_t size[4];
        Put32(size, dataBytes_ + pad + 36);
        if (FileSeek(file_, 4, VL_SEEK_START) < 0) failed_ = true;
        Write(size, 4);
        Put32(size, dataBytes_);
        if (FileSeek(file_, 40, VL_SEEK_START) < 0) failed_ = true;
        Write(size, 4);
        if (FileClose(file_) == 0) failed_ = true;
        file_ = nullptr;
        return failed_ ? ERR_WRITE : 0;
    }

private:
    static void Put16(uint8_t* p, uint32_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
    static void Put32(uint8_t* p, uint32_t v) {
        Put16(p, v);
        Put16(p + 2, v >> 16);
    }
    void Write(const void* data, int32_t bytes) {
        if (bytes > 0 && FileWrite(file_, data, bytes) != bytes) failed_ = true;
    }

    vlFile* file_ = nullptr;
    uint32_t dataBytes_ = 0;
    bool failed_ = false;
};

// Decodes every part of the sound packet into the WAVE file.
void WriteSound(vlVideoEngine* e, void* data, WaveWriter* wave) {
    for (int guard = 0; guard < kRetryLimit; ++guard) {
        vlAudioDecodeRequest request{e->audioBuffer, kVideoAudioBufferBytes, 0, 0};
        e->driver.ops.decodeAudio(e->driver.stream, data, &request);
        if (request.produced > 0) wave->Samples(e->audioBuffer, std::min(request.produced, kVideoAudioBufferBytes));
        if (request.usedUp != 0 || request.produced <= 0) return;
    }
}

// The dump's buffers, freed on every way out.
struct DumpBuffers {
    vlBitMap* bitmap = nullptr;
    uint32_t* argb = nullptr;
    ~DumpBuffers() {
        if (bitmap != nullptr) FreeVLBitMap(bitmap);
        FreeMemory(argb);
    }
};

}  // namespace

int VideoGrabFrame(vlVideoHandle* h, int64_t position, int32_t mode, int32_t skip, const uint32_t** pixels,
                   int32_t* width, int32_t* height, int32_t* rowLength) {
    vlVideoEngine* e = VideoEngineOf(h);
    if (e == nullptr) return 0;
    if (e->display != nullptr) return ERR_FGRABVIDSTATE;
    // The buffer holds the wanted picture, or it lies ahead of the stream.
    const bool held = e->grabHeld && e->grabCount == position + 1;
    if (e->grabRewind || (mode == VL_GRAB_FRAME && !held && e->grabCount > position)) Rewind(e);
    if (e->grabBuffer == nullptr) {
        e->grabBuffer = static_cast<uint32_t*>(AllocMemoryArray(PictureWords(e->sourceWidth, e->sourceHeight), 4, 1));
        if (e->grabBuffer == nullptr) return ERR_MEM;
        e->grabRow = e->sourceWidth;
    }
    e->streamMoved = 1;
    int64_t wanted = position;
    bool done = false;
    if (mode == VL_GRAB_TIME) {
        Rewind(e);
        const int64_t target =
            e->byteSeeking ? std::max<int64_t>(0, static_cast<int64_t>(position / 1000.0 * e->bytesPerSecond))
                           : position;
        LockSemaphore(e->driverLock);
        const int32_t r = e->driver.ops.seek(e->driver.stream, target, e->byteSeeking);
        UnlockSemaphore(e->driverLock);
        // The pictures now count from the seek, not from the start.
        e->grabRewind = 1;
        if (r != 0) return ERR_SEEKRANGE;
        wanted = target == 0 ? 1 : skip;
    } else {
        done = e->grabHeld && e->grabCount == position + 1;
        if (!done) SkipToKeyFrame(e, position);
    }
    while (!done) {
        vlVideoPacket packet{};
        if (!NextPacket(e, &packet, false)) {
            e->grabHeld = 0;
            return ERR_VIDEOFRAME;
        }
        if (packet.audio != 0) {
            e->driver.ops.freePacket(packet.data);
            continue;
        }
        int32_t row = 0;
        // Only the wanted picture is converted: an RGB driver writes every
        // one into the buffer anyway.
        vlVideoFrameInfo info{};
        const bool picture = e->grabCount == wanted || e->rgb
                                 ? DecodeInto(e, packet.data, e->grabBuffer, &row)
                                 : DecodeVideoPicture(e, packet.data, e->grabBuffer, &info) == 0;
        e->driver.ops.freePacket(packet.data);
        if (!picture) continue;
        e->grabHeld = 0;
        if (e->grabCount++ == wanted) {
            e->grabRow = row;
            e->grabHeld = 1;
            done = true;
        }
    }
    *pixels = e->grabBuffer;
    *width = e->sourceWidth;
    *height = e->sourceHeight;
    *rowLength = e->grabRow;
    return 0;
}

int VideoDump(vlState* vm, vlVideoHandle* h, vlDisplay* display, int32_t x, int32_t y, const char* prefix,
              int32_t format, const char* extension) {
    vlVideoEngine* e = VideoEngineOf(h);
    if (e == nullptr) return ERR_WRONGUSAGE;
    if (e->display != nullptr) return ERR_WRONGUSAGE;
    const int32_t w = e->sourceWidth, ht = e->sourceHeight;
    // The part of the picture the display shows.
    int32_t sx = 0, sy = 0, dx = x, dy = y, vw = w, vh = ht;
    if (display != nullptr) {
        if (dx < 0) sx = -dx, vw += dx, dx = 0;
        if (dy < 0) sy = -dy, vh += dy, dy = 0;
        vw = std::min<int64_t>(vw, int64_t{display->width} - dx);
        vh = std::min<int64_t>(vh, int64_t{display->height} - dy);
    }
    const bool visible = display != nullptr && vw > 0 && vh > 0;
    DumpBuffers buffers;
    buffers.bitmap = AllocVLBitMapPlain(w, ht);
    buffers.argb = static_cast<uint32_t*>(AllocMemoryArray(PictureWords(w, ht), 4, 1));
    if (buffers.bitmap == nullptr || buffers.argb == nullptr) return ERR_MEM;
    e->streamMoved = 1;
    e->grabRewind = 1;
    const bool saving = prefix != nullptr;
    WaveWriter wave;
    if (saving) {
        if (const int err = wave.Open(std::string(prefix) + ".wav", e->audioChannels, e->audioRate); err != 0)
            return err;
    }
    int firstError = 0;
    int32_t counter = 0;
    vlVideoPacket packet{};
    while (NextPacket(e, &packet, true)) {
        if (packet.audio != 0) {
            if (saving && e->audioBuffer != nullptr) WriteSound(e, packet.data, &wave);
        } else if (int32_t row = 0; DecodeInto(e, packet.data, buffers.argb, &row)) {
            WriteARGBToVLBitMap(buffers.argb, 0, 0, row * 4, buffers.bitmap, 0, 0, w, ht);
            if (visible) BlitToDisplay(buffers.bitmap, sx, sy, display, dx, dy, vw, vh, 0, 0, 0);
            if (saving) {
                // The image writers take rows of exactly the width.
                for (int32_t r = 1; row != w && r < ht; ++r)
                    std::memmove(buffers.argb + static_cast<size_t>(r) * w, buffers.argb + static_cast<size_t>(r) * row,
                                 static_cast<size_t>(w) * 4);
                char name[64];
                const std::string file =
                    std::string(prefix) + (std::snprintf(name, sizeof name, "%d.", counter), name) + extension;
                int32_t colors = 256;
                const int err = SaveImage(format, buffers.argb, w, ht, file.c_str(), 0, -1, 0, 90, &colors, 1);
                if (firstError == 0) firstError = err;
                counter++;
            }
        }
        e->driver.ops.freePacket(packet.data);
        int code = 0;
        PumpEvents(vm, nullptr, &code);
        if (code == 0 && AbortRequested.load() != 0) code = ERR_USERABORT;
        if (code != 0) {
            wave.Finish();
            return code;
        }
    }
    const int waveError = wave.Finish();
    return firstError != 0 ? firstError : waveError;
}
