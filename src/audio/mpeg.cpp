// MPEG audio through libmpg123, reading through the player's file layer so
// linked (":::chunk") files stream like plain ones. Gapless decoding is off
// and the output is 16-bit at the stream's own rate and channels.
#include <mpg123.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio/engine.h"
#include "audio/stream.h"
#include "host/lazylibs.h"
#include "platform/file.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

// State of one open stream, owned through s->mpeg. It is allocated zeroed, so FreeState can
// release it at whatever point an open stopped.
struct vlMPEGState {
    mpg123_handle* handle;
    vlFile* file;
    int errors;  // failed decodes in a row
};

namespace {

// libmpg123 may ask for more than FileRead's 32-bit count can hold, so the request is clamped. A
// short read is a normal answer here.
ssize_t ReadHook(void* handle, void* buffer, size_t bytes) {
    auto n = static_cast<int32_t>(std::min<size_t>(bytes, INT32_MAX));
    return FileRead(static_cast<vlFile*>(handle), buffer, n);
}

// Maps the C whence values to the file layer's origins: SEEK_SET to 1, SEEK_END to 2, SEEK_CUR to
// 0. libmpg123 expects the new absolute offset back, which the second, zero-length seek supplies.
off_t SeekHook(void* handle, off_t offset, int whence) {
    auto* f = static_cast<vlFile*>(handle);
    int origin = whence == SEEK_SET ? 1 : whence == SEEK_END ? 2 : 0;
    if (origin == 1 && offset < 0) return -1;
    FileSeek(f, offset, origin);
    return static_cast<off_t>(FileSeek(f, 0, 0));
}

// A run of this many failed decodes ends the stream.
constexpr int kDecodeErrorLimit = 100;

// The decoder goes before the file because it reads through it. libmpg123 does not close the file
// itself: the reader was installed without a cleanup hook.
void FreeState(vlMPEGState* m) {
    if (m == nullptr) return;
    if (m->handle != nullptr) {
        mpg123_close(m->handle);
        mpg123_delete(m->handle);
    }
    if (m->file != nullptr) FileClose(m->file);
    std::free(m);
}

}  // namespace

// Fills s only after the last check has passed, so a failed open leaves the stream as it was.
int OpenMP3Stream(const char* file, vlMusicStream* s) {
    // libmpg123 is loaded at its first use.
    if (!vlhost::LoadLazyLibrary(&vlLazyMpg123)) {
        SetErrorString(vlLazyMpg123.soname);
        return ERR_OPENLIB;
    }
    // This has to follow LoadLazyLibrary, since the library's functions can be called only once it
    // is loaded.
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    if (!AudioTasksRunning()) {
        SetErrorString("mpega task");
        return ERR_TASKSETUP;
    }
    auto* m = static_cast<vlMPEGState*>(std::calloc(1, sizeof(vlMPEGState)));
    if (m == nullptr) return ERR_MEM;
    m->file = FileOpen(file, 0);
    if (m->file == nullptr) {
        FreeState(m);
        return ERR_UNKNOWNMUSFMT;
    }
    int err = MPG123_OK;
    m->handle = mpg123_new(nullptr, &err);
    if (m->handle == nullptr) {
        FreeState(m);
        return ERR_MEM;
    }
    mpg123_param(m->handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(m->handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    long rate = 0;
    int channels = 0, encoding = 0;
    // The order matters: the hooks must be in place before the handle is opened, and the format is
    // known only after the first frame is parsed. A negative rate becomes 0 before the unsigned
    // cast, which would otherwise make it huge.
    if (mpg123_replace_reader_handle(m->handle, ReadHook, SeekHook, nullptr) != MPG123_OK ||
        mpg123_open_handle(m->handle, m->file) != MPG123_OK ||
        mpg123_getformat(m->handle, &rate, &channels, &encoding) != MPG123_OK ||
        !SoundRateUsable(uint64_t(std::max(rate, 0L))) ||
        (channels != 1 && channels != 2)) {
        FreeState(m);
        return ERR_UNKNOWNMUSFMT;
    }
    // With all formats cleared and one allowed, the decoder cannot switch to a layout that
    // disagrees with bytesPerFrame.
    mpg123_format_none(m->handle);
    mpg123_format(m->handle, rate, channels, MPG123_ENC_SIGNED_16);
    // Walks the whole file for an exact length; without it mpg123_length may only estimate.
    mpg123_scan(m->handle);
    off_t length = mpg123_length(m->handle);
    int spf = mpg123_spf(m->handle);
    if (length <= 0 || spf <= 0) {
        FreeState(m);
        return ERR_UNKNOWNMUSFMT;
    }
    s->mpeg = m;
    s->rate = static_cast<uint32_t>(rate);
    s->channels = static_cast<uint32_t>(channels);
    s->bits = 16;
    s->flags |= kPCMSigned | kPCMNative;
    s->bytesPerFrame = s->channels * 2;
    // Capped so that dataBytes fits in 32 bits: stereo has 4 bytes per frame, so at most
    // 1073741823 frames and 4294967292 bytes.
    s->frames = static_cast<uint32_t>(std::min<off_t>(length, UINT32_MAX / s->bytesPerFrame));
    s->dataBytes = s->frames * s->bytesPerFrame;
    s->blockFrames = static_cast<uint32_t>(spf);
    return 0;
}

void CloseMP3Stream(vlMusicStream* s) {
    FreeState(s->mpeg);
    s->mpeg = nullptr;
}

void Mp3Seek(vlMusicStream* s, uint32_t frame) {
    if (s->mpeg == nullptr) return;
    mpg123_seek(s->mpeg->handle, static_cast<off_t>(frame), SEEK_SET);
    s->position = frame;
}

void Mp3Rewind(vlMusicStream* s) { Mp3Seek(s, 0); }

// Decodes until the frames granted by FramesToDeliver are filled, the stream ends or too many
// decodes fail in a row. Returns the frames written.
int32_t ReadMP3Stream(vlMusicStream* s, void* buffer, int32_t frames, int* end) {
    vlMPEGState* m = s->mpeg;
    if (m == nullptr || frames <= 0) return 0;
    uint32_t n = FramesToDeliver(s, frames, end);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t want = static_cast<size_t>(n) * s->bytesPerFrame;
    size_t got = 0;
    while (got < want) {
        size_t done = 0;
        int r = mpg123_read(m->handle, out + got, want - got, &done);
        got += done;
        // What was decoded before the end is still delivered below.
        if (r == MPG123_DONE) {
            if (end != nullptr) *end = 1;
            break;
        }
        if ((r == MPG123_OK || r == MPG123_NEW_FORMAT) && done > 0) {
            m->errors = 0;
            continue;
        }
        // Nothing decoded (an empty result included) counts as a failure,
        // so a decoder that keeps returning nothing cannot hold the stream.
        if (++m->errors >= kDecodeErrorLimit) {
            m->errors = 0;
            if (end != nullptr) *end = 1;
            return 0;
        }
    }
    auto delivered = static_cast<uint32_t>(got / s->bytesPerFrame);
    s->position += delivered;
    return static_cast<int32_t>(delivered);
}

// Prefers the decoder's own position and falls back on the stream's count. 22050 frames at 44100
// Hz give 500 ms.
int32_t Mp3TimeMs(vlMusicStream* s) {
    if (s->mpeg == nullptr || s->rate == 0) return 0;
    off_t at = mpg123_tell(s->mpeg->handle);
    if (at < 0) at = s->position;
    return static_cast<int32_t>(static_cast<double>(at) / s->rate * 1000.0);
}

uint32_t GetMP3Bitrate(vlMusicStream* s) {
    if (s->mpeg == nullptr) return 0;
    mpg123_frameinfo info{};
    if (mpg123_info(s->mpeg->handle, &info) != MPG123_OK) return 0;
    return static_cast<uint32_t>(std::max(info.bitrate, 0));
}
