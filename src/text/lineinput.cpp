// InKeyStr: the script waits while it takes the key presses from the event
// queue itself, echoes each accepted character at the text cursor as a
// Print layer of its own (so Backspace can take it away again) and, at
// Return, prints the whole line once in place of the echoes.

#include "text/lineinput.h"

#include <cstdint>

#include "core/errors.h"
#include "display/display.h"
#include "display/layeradd.h"
#include "display/safeblt.h"
#include "events/dispatch.h"
#include "events/eventqueue.h"
#include "host/video.h"
#include "platform/displayrec.h"
#include "platform/locale.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "text/textlayout.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

constexpr int32_t kMaxLine = 1024;

// Key codes of the key events.
constexpr uint32_t kBackspace = 271;
constexpr uint32_t kTab = 272;
constexpr uint32_t kEnter = 273;
constexpr uint32_t kReturn = 274;
constexpr uint32_t kSpace = 276;

// Filters.
constexpr int32_t kAll = 0;
constexpr int32_t kAlphanumerical = 1;
constexpr int32_t kAlphabetical = 2;
constexpr int32_t kNumerical = 3;
constexpr int32_t kHexNumerical = 4;

bool Accepts(int32_t filter, unsigned char c) {
    const bool digit = c >= '0' && c <= '9';
    switch (filter) {
        case kAll: return c == ' ' || IsGraphChar(c);
        case kAlphanumerical: return c == ' ' || IsAlNumChar(c);
        case kAlphabetical: return c == ' ' || IsAlphaChar(c);
        case kNumerical: return digit;
        case kHexNumerical: return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        default: return false;
    }
}

// What one call keeps: the typed text, its stars, and the cursor at which
// each character was typed.
struct LineBuffers {
    char text[kMaxLine + 1];
    char stars[kMaxLine + 1];
    int32_t cursorX[kMaxLine];
    int32_t cursorY[kMaxLine];
};

class LineInput {
public:
    LineInput(vlState* vm, vlDisplay* d, LineBuffers* b, int32_t filter, int32_t maxLength, bool hide)
        : vm_(vm), d_(d), b_(b), filter_(filter), maxLength_(maxLength), hide_(hide) {}

    // Reads until Return (or a quit); 0 or the first error of an echo.
    int Run() {
        while (!done_) {
            if (HandleOSMessages(vm_) != 0) done_ = true;
            PurgeOldEvents();
            // The presses are taken under the queue's semaphore and acted
            // on after it is free again, so that a task posting events
            // never waits for an echo.
            uint32_t codes[VL_EVENTQUEUE_SIZE];
            int32_t count = 0;
            LockEventQueue();
            for (int32_t i = 0; i < EventCount && count < VL_EVENTQUEUE_SIZE; i++) {
                const vlEvent& e = EventQueue[i];
                if (e.kind == VL_EVENT_KEY && e.args[0] == 1) codes[count++] = e.args[2];
            }
            RemoveEvents(nullptr, -1, 0);
            UnlockEventQueue();
            for (int32_t i = 0; i < count; i++) {
                if (const int err = Key(codes[i]); err != 0) return err;
            }
            if (!done_) {
                vlhost::HostWantTypedInput();
                WaitEvents(vm_, 0, nullptr);
            }
        }
        return 0;
    }

    // Takes the echoes away again.
    int RemoveEchoes() {
        int first = 0;
        for (; echoes_ > 0; echoes_--) {
            const int err = RemoveLayerOfObject(vm_, VL_OBJ_PRINT, {0, nullptr}, 1, 0, nullptr, nullptr, nullptr,
                                                nullptr);
            if (first == 0) first = err;
        }
        return first;
    }

    int32_t Length() const { return length_; }

private:
    int Key(uint32_t code) {
        switch (code) {
            case kBackspace: return Backspace();
            case kEnter:
            case kReturn: done_ = true; return 0;
            case kTab:
            case kSpace: return Character(' ');
            default: return code <= 255 ? Character(static_cast<unsigned char>(code)) : 0;
        }
    }

    int Backspace() {
        if (length_ == 0) return 0;
        length_--;
        if (echoes_ > 0) {
            if (const int err = RemoveLayerOfObject(vm_, VL_OBJ_PRINT, {0, nullptr}, 1, 0, nullptr, nullptr, nullptr,
                                                    nullptr);
                err != 0)
                return err;
            echoes_--;
        }
        d_->cursorX = b_->cursorX[length_];
        d_->cursorY = b_->cursorY[length_];
        return 0;
    }

    int Character(unsigned char c) {
        if (maxLength_ != 0 && length_ >= maxLength_) return 0;
        if (!Accepts(filter_, c)) return 0;
        if (length_ >= kMaxLine) {
            done_ = true;
            return 0;
        }
        b_->cursorX[length_] = d_->cursorX;
        b_->cursorY[length_] = d_->cursorY;
        b_->text[length_] = static_cast<char>(c);
        b_->stars[length_] = '*';
        length_++;
        const char shown = hide_ ? '*' : static_cast<char>(c);
        if (const int err = PrintString(vm_, &shown, 1, 1); err != 0) return err;
        echoes_++;
        return 0;
    }

    vlState* vm_;
    vlDisplay* d_;
    LineBuffers* b_;
    int32_t filter_, maxLength_;
    bool hide_;
    bool done_ = false;
    int32_t length_ = 0;
    int32_t echoes_ = 0;
};

}  // namespace

int InKeyStrCmd(vlState* vm) {
    CheckArgs(vm, 1, 3);
    const int n = vmGetTop(vm);
    const int32_t filter = TruncInt32NaNMin(CheckNumber(vm, 1));
    const int32_t maxLength = n >= 2 ? TruncInt32NaNMin(CheckNumber(vm, 2)) : 0;
    const bool hide = n >= 3 && TruncInt32NaNMin(CheckNumber(vm, 3)) != 0;
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) {
        // No display, no keyboard: nothing can be typed.
        vmPushString(vm, "");
        return 1;
    }
    if (const int err = SelectedOutputRefusal(d); err != 0) return err;
    if (d->outputKind == VL_OUTPUT_BGPIC) return ERR_SELECTBG;
    if (d->refreshSuspended) return ERR_BEGINREFRESH;
    auto* buffers = static_cast<LineBuffers*>(AllocMemory(sizeof(LineBuffers), 0));
    if (buffers == nullptr) return ERR_MEM;
    // Every echo becomes a Print layer of its own, so the layers are on for
    // the time of the input.
    const uint32_t layersWereOn = d->layersOn;
    d->layersOn = 1;
    const int32_t startX = d->cursorX, startY = d->cursorY;
    LineInput input(vm, d, buffers, filter, maxLength, hide);
    int err = input.Run();
    const int removed = input.RemoveEchoes();
    if (err == 0) err = removed;
    d->layersOn = layersWereOn;
    d->cursorX = startX;
    d->cursorY = startY;
    const int32_t length = input.Length();
    if (err == 0) err = PrintString(vm, hide ? buffers->stars : buffers->text, size_t(length), 1);
    if (err == 0) vmPushLString(vm, buffers->text, size_t(length));
    FreeMemory(buffers);
    return err != 0 ? err : 1;
}
