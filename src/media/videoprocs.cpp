// The four processes of a playing video.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/engine.h"
#include "host/port.h"
#include "host/timer.h"
#include "media/videointernal.h"
#include "platform/platform.h"
#include "platform/timers.h"

using vlhost::MsgPort;
using vlhost::TimerRequest;

vlRestSleeper::vlRestSleeper() { sem_init(&sem_, 0, 0); }
vlRestSleeper::~vlRestSleeper() { sem_destroy(&sem_); }

void vlRestSleeper::Sleep() {
    sleeping_ = true;
    while (sem_wait(&sem_) != 0) {
    }
    sleeping_ = false;
    taken_++;
}

void vlRestSleeper::Wake() {
    wakes_++;
    sem_post(&sem_);
}

bool vlRestSleeper::Resting() { return sleeping_ && wakes_.load() == taken_.load(); }

namespace {

enum { kReader = 0, kDecoder = 1, kRefresh = 2, kFeeder = 3 };

// A process's own timer request and its reply port.
struct ProcTimer {
    MsgPort* port = nullptr;
    TimerRequest request{};
    bool deviceOpen = false;
};

bool OpenProcTimer(ProcTimer* t) {
    t->deviceOpen = vlhost::TimerDeviceOpen();
    t->port = t->deviceOpen ? MsgPort::Create() : nullptr;
    if (t->port == nullptr) return false;
    vlhost::TimerInit(&t->request, t->port);
    return true;
}

void CloseProcTimer(ProcTimer* t) {
    MsgPort::Delete(t->port);
    t->port = nullptr;
    if (t->deviceOpen) vlhost::TimerDeviceClose();
    t->deviceOpen = false;
}

// The main task asked the process to end: its quit message is queued.
bool QuitAsked(vlChildProcess* child) { return !child->commandPort->Empty(); }

struct Proc {
    vlVideoEngine* e;
    vlChildProcess* child;
    int index;
    ProcTimer timer;
    vlRestSleeper* sleeper = nullptr;

    uint32_t Wait(uint32_t mask) {
        vlVideoRest& r = e->rest[index];
        r.mask = mask | child->commandPort->sigMask();
        const uint32_t got = vlhost::CurrentTask()->Wait(mask | child->commandPort->sigMask());
        r.mask = 0;
        return got;
    }
    // Waits on the signal while the semaphore is released; false on quit.
    bool WaitUnlocked(vlSignal* signal, vlSemaphore* semaphore) {
        vlVideoRest& r = e->rest[index];
        r.mask = (1u << signal->bit) | child->commandPort->sigMask();
        const int got = WaitSignalUnlocked(signal, semaphore, child);
        r.mask = 0;
        return got == 0 && !QuitAsked(child);
    }
    // 1 quit, 2 the signal came, 0 the time ran out (or the other signal
    // came).
    int TimedWait(uint64_t us, vlSignal* signal, vlSignal* other = nullptr) {
        const uint32_t extra = signal != nullptr ? 1u << signal->bit : 0;
        const uint32_t more = other != nullptr ? 1u << other->bit : 0;
        vlhost::TimerSend(&timer.request, us);
        const uint32_t got = Wait(timer.port->sigMask() | extra | more);
        if (!vlhost::TimerCheck(&timer.request)) vlhost::TimerAbort(&timer.request);
        vlhost::TimerWait(&timer.request);
        vlhost::CurrentTask()->SetSignal(0, timer.port->sigMask());
        if (QuitAsked(child)) return 1;
        return (got & extra) != 0 ? 2 : 0;
    }
};

// Start-up: the child record, the engine, the sleeper the tests watch.
bool StartProc(Proc* p, int index) {
    p->child = ChildStartup(nullptr, 0);
    if (p->child == nullptr) return false;
    p->e = static_cast<vlVideoEngine*>(ChildGetUserData(p->child));
    p->index = index;
    auto sleeper = std::make_unique<vlRestSleeper>();
    p->sleeper = sleeper.get();
    vlhost::CurrentTask()->SetSleeper(std::move(sleeper));
    p->e->rest[index].task = vlhost::CurrentTask();
    p->e->rest[index].sleeper = p->sleeper;
    return true;
}

void EndProc(Proc* p) {
    vlVideoRest& r = p->e->rest[p->index];
    r.sleeper = nullptr;
    r.task = nullptr;
    r.mask = 0;
    CloseProcTimer(&p->timer);
    vlhost::CurrentTask()->SetSleeper(nullptr);
    ChildGetMsg(p->child);
    ChildExit(p->child, 0);
}

void Append(vlPacketQueue* q, vlPacketNode* n) {
    LockSemaphore(q->lock);
    if (q->tail != nullptr) q->tail->next = n;
    else q->head = n;
    q->tail = n;
    q->bytes += n->size;
    UnlockSemaphore(q->lock);
    if (q->signal != nullptr) SendSignal(q->signal);
}

void AppendMarker(vlPacketQueue* q) {
    auto* n = static_cast<vlPacketNode*>(AllocMemory(sizeof(vlPacketNode), 1));
    if (n != nullptr) Append(q, n);
}

// Takes the first node, waiting while the queue is empty; NULL on quit.
vlPacketNode* Take(Proc* p, vlPacketQueue* q) {
    LockSemaphore(q->lock);
    while (q->head == nullptr) {
        if (!p->WaitUnlocked(q->signal, q->lock)) {
            UnlockSemaphore(q->lock);
            return nullptr;
        }
    }
    vlPacketNode* n = q->head;
    q->head = n->next;
    if (q->head == nullptr) q->tail = nullptr;
    q->bytes -= n->size;
    UnlockSemaphore(q->lock);
    return n;
}

bool QueueEmpty(vlPacketQueue* q) {
    LockSemaphore(q->lock);
    const bool empty = q->head == nullptr;
    UnlockSemaphore(q->lock);
    return empty;
}

bool WithSound(const vlVideoEngine* e) { return e->playSound && !e->audioDead; }

double ByteRate(const vlVideoEngine* e) { return static_cast<double>(e->audioRate) * e->audioChannels * 2.0; }

// ---------------------------------------------------------------------------
// The audio feeder's decoding.

// kind 1: silence outside the stream, 2: silence that continues it.
void Silence(vlVideoEngine* e, int32_t length, int kind) {
    const int32_t n = std::min(length, kVideoAudioBufferBytes);
    e->silence = kind;
    std::memset(e->audioBuffer, 0, static_cast<size_t>(n));
    e->audioRead = 0;
    e->audioFill = n;
}

// Fills one half (length bytes). Besides the sound it records where in the
// stream the half starts and how many seconds of the stream it holds, so
// the clock follows what the channel plays: sound fed while paused is
// silence outside the stream, silence after the stream's end continues it.
int FillVideoAudio(Proc* p, uint8_t* dst, int32_t length, int half) {
    vlVideoEngine* e = p->e;
    const double rate = ByteRate(e);
    double seconds = 0.0;
    bool placed = false;
    e->halfMedia[half] = e->fedMedia;
    int emptyDecodes = 0;
    while (length > 0) {
        const int32_t read = e->audioRead, fill = e->audioFill;
        if (read < fill) {
            const int32_t n = std::min(fill - read, length);
            std::memcpy(dst, e->audioBuffer + read, static_cast<size_t>(n));
            e->audioRead = read + n;
            dst += n;
            length -= n;
            if (e->silence == 0) {
                const double start = e->audioClock - (fill - read) / rate;
                if (!placed) e->halfMedia[half] = start - seconds;
                placed = true;
                seconds += n / rate;
                e->fedMedia = start + n / rate;
            } else if (e->silence == 2) {
                seconds += n / rate;
                e->fedMedia += n / rate;
            }
            if (e->audioFlushState == 2) e->audioFlushState = 0;
            continue;
        }
        if (e->audioPacket == nullptr) {
            LockSemaphore(e->audioQueue.lock);
            const bool drained = e->audioQueue.head == nullptr && e->endOfStream;
            UnlockSemaphore(e->audioQueue.lock);
            if (e->paused || drained) {
                // Paused: silence outside the stream. At the end: the
                // stream goes on in silence until the video ends.
                Silence(e, length, drained ? 2 : 1);
                e->audioDrained = drained ? 1 : 0;
                continue;
            }
            vlPacketNode* n = Take(p, &e->audioQueue);
            if (n == nullptr) return -1;
            e->audioDrained = 0;
            if (n->data == nullptr) {
                e->driver.ops.flushAudio(e->driver.stream);
                e->audioFlushState = 2;
                FreeMemory(n);
                continue;
            }
            e->audioPacket = n->data;
            if (n->time != -1.0) e->audioClock = n->time;
            FreeMemory(n);
            emptyDecodes = 0;
        }
        vlAudioDecodeRequest req{e->audioBuffer, kVideoAudioBufferBytes, 0, 0};
        e->driver.ops.decodeAudio(e->driver.stream, e->audioPacket, &req);
        // A packet that keeps giving nothing without being used up is let go.
        if (req.usedUp != 0 || (req.produced == 0 && ++emptyDecodes >= 100)) {
            FreePacketData(e, e->audioPacket);
            e->audioPacket = nullptr;
        }
        if (req.produced > 0) {
            const int32_t produced = std::min(req.produced, kVideoAudioBufferBytes);
            e->audioClock = e->audioClock + produced / rate;
            e->silence = 0;
            e->audioRead = 0;
            e->audioFill = produced;
        } else if (req.produced == -1) {
            return -2;
        } else if (req.produced < 0) {
            Silence(e, length, 1);
        }
    }
    e->halfSeconds[half] = seconds;
    return 0;
}

// ---------------------------------------------------------------------------
// The refresh process's end of the video.

// The event goes last: its handler sees the video ended.
void EndVideo(vlVideoEngine* e) {
    if (WithSound(e)) SilenceVideoSound(e);
    e->endPosition = static_cast<uint32_t>(std::clamp(MasterClock(e) * 1000.0, 0.0, 4294967295.0));
    e->endedAtEndOfStream = 1;
    e->ended = 1;
    e->state = kVideoEnded;
    if (VideoEndHandlerInstalled()) {
        QueueSoundEvent(kSoundEventVideoEnd, e->owner, 0, 0, 0);
        SignalMainTask();
    }
}

}  // namespace

double MasterClock(vlVideoEngine* e) {
    if (WithSound(e)) {
        // What the channel plays now: the half that started last, at the
        // time since it started (no further than the sound it holds).
        const uint64_t started = e->halfStarted;
        if (started != 0) {
            const int half = static_cast<int>(started & 1);
            // The mixer stamps the frame of its block where the half starts,
            // up to a block ahead of now: a start still ahead is no time
            // since (in unsigned words it was nearly all of the half, a jump
            // of the clock that made pictures look late).
            const double since =
                (static_cast<double>(vlhost::NowUs()) - static_cast<double>(started >> 1)) / 1000000.0;
            return e->halfMedia[half] + std::clamp(since, 0.0, e->halfSeconds[half].load());
        }
        // Until the channel starts, the pictures keep the time.
    }
    if (e->paused) return e->timeOnScreen;
    return e->drift + TimeNowSeconds();
}

// ---------------------------------------------------------------------------
// The packet reader.

void VideoDecoderProcess() {
    Proc p{};
    if (!StartProc(&p, kReader)) return;
    vlVideoEngine* e = p.e;
    if (!OpenProcTimer(&p.timer)) {
        EndProc(&p);
        return;
    }
    ChildSignalReady(p.child);
    while (!QuitAsked(p.child)) {
        if (e->seekRequest && !e->paused) {
            LockSemaphore(e->driverLock);
            e->driver.ops.seek(e->driver.stream, e->seekTarget, e->byteSeeking);
            UnlockSemaphore(e->driverLock);
            if (e->playSound) {
                FlushPacketQueue(e, &e->audioQueue);
                AppendMarker(&e->audioQueue);
            }
            FlushPacketQueue(e, &e->videoQueue);
            AppendMarker(&e->videoQueue);
            e->seekRequest = 0;
            e->endOfStream = 0;
        }
        if (e->audioQueue.bytes <= kAudioQueueLimit && e->videoQueue.bytes <= kVideoQueueLimit && !e->endOfStream) {
            vlVideoPacket packet{};
            LockSemaphore(e->driverLock);
            const int32_t r = e->driver.ops.next(e->driver.stream, &packet);
            UnlockSemaphore(e->driverLock);
            if (r == -1) {
                e->endOfStream = 1;
            } else if (r == 0) {
                const bool sound = packet.audio != 0;
                // Sound of a stream without a channel (or whose decoding
                // failed for good) is let go unread.
                if (sound && !WithSound(e)) {
                    FreePacketData(e, packet.data);
                    continue;
                }
                auto* n = static_cast<vlPacketNode*>(AllocMemory(sizeof(vlPacketNode), 1));
                if (n == nullptr) {
                    FreePacketData(e, packet.data);
                    continue;
                }
                n->data = packet.data;
                n->size = packet.size;
                n->time = packet.time;
                Append(sound ? &e->audioQueue : &e->videoQueue, n);
            }
            continue;
        }
        SendSignal(e->videoQueue.signal);
        if (e->playSound) SendSignal(e->audioQueue.signal);
        if (p.TimedWait(20000, nullptr) == 1) break;
    }
    EndProc(&p);
}

// ---------------------------------------------------------------------------
// The video decoder.

void VideoServerProcess() {
    Proc p{};
    if (!StartProc(&p, kDecoder)) return;
    vlVideoEngine* e = p.e;
    e->videoQueue.signal = CreateSignalObject();
    e->ringSignal = CreateSignalObject();
    if (e->videoQueue.signal == nullptr || e->ringSignal == nullptr || !OpenProcTimer(&p.timer)) {
        DeleteSignalObject(e->videoQueue.signal);
        DeleteSignalObject(e->ringSignal);
        e->videoQueue.signal = e->ringSignal = nullptr;
        EndProc(&p);
        return;
    }
    ChildSignalReady(p.child);
    bool quit = false;
    while (!quit) {
        while (e->paused && !quit) quit = p.TimedWait(20000, nullptr) == 1;
        if (quit) break;
        vlPacketNode* n = Take(&p, &e->videoQueue);
        if (n == nullptr) break;
        void* data = n->data;
        FreeMemory(n);
        if (data == nullptr) {
            // A seek: what is in the ring becomes due at once, then the
            // clocks start again.
            e->driver.ops.flushVideo(e->driver.stream);
            LockSemaphore(e->ringLock);
            e->slots[0].target = 0.0;
            e->slots[1].target = 0.0;
            if (e->dueSignal != nullptr) SendSignal(e->dueSignal);
            while (e->ready > 0 && !quit) quit = !p.WaitUnlocked(e->ringSignal, e->ringLock);
            UnlockSemaphore(e->ringLock);
            e->positionOnScreen = -1;
            e->lastDtsGuess = e->lastPtsGuess = -1.0;
            e->lastPts = -10000.0;
            e->lastDelay = 0.0;
            e->frameTimer = TimeNowSeconds();
            e->skipThreshold = 1.0f;
            e->skipAccumulator = 0.0f;
            e->seekState = 2;
            continue;
        }
        // A seek the reader has yet to make: what was read before it goes
        // undecoded.
        if (e->seekRequest) {
            FreePacketData(e, data);
            continue;
        }
        // The planes are the main task's too while it shows the picture at
        // a seek's target (of a paused or ended video): decoded under the
        // picture lock, and let go when such a seek came before the store.
        LockSemaphore(e->pictureLock);
        vlVideoFrameInfo fi{};
        const int decodeError = DecodeVideoPicture(e, data, e->rgbBuffer, &fi);
        const uint32_t shownAtSeeks = e->picturesShownAtSeeks;
        UnlockSemaphore(e->pictureLock);
        if (decodeError != 0) {
            FreePacketData(e, data);
            continue;
        }
        // The time stamp: the presentation stamp unless it proved less
        // reliable than the decoding stamp.
        const double P = fi.pts, D = fi.dts;
        if (P != -1.0) {
            e->faultyPts += P <= e->lastPtsGuess;
            e->lastPtsGuess = P;
        }
        if (D != -1.0) {
            e->faultyDts += D <= e->lastDtsGuess;
            e->lastDtsGuess = D;
        }
        double stamp = 0.0;
        if (P != -1.0 && (e->faultyPts <= e->faultyDts || D == -1.0)) stamp = P;
        else if (D != -1.0) stamp = D;
        // Skipping while behind: decoded, never shown.
        e->skipAccumulator += 1.0f;
        const float threshold = e->skipThreshold;
        if (e->skipAccumulator < threshold) {
            FreePacketData(e, data);
            continue;
        }
        e->skipAccumulator -= std::max(threshold, 1.0f);

        // A free slot first, then the picture lock: waiting for the slot
        // with the lock held would keep a resize (which takes the lock to
        // empty the ring) waiting as long as pictures come. Once the lock is
        // held the ring only shrinks, so the slot stays free.
        LockSemaphore(e->ringLock);
        if (e->ready == 2 && !e->showing) e->skipThreshold = std::max(e->skipThreshold * 0.95f, 0.95f);
        while (e->ready == 2 && !quit) quit = !p.WaitUnlocked(e->ringSignal, e->ringLock);
        UnlockSemaphore(e->ringLock);
        if (quit) {
            FreePacketData(e, data);
            break;
        }
        LockSemaphore(e->pictureLock);
        if (e->picturesShownAtSeeks != shownAtSeeks) {
            UnlockSemaphore(e->pictureLock);
            FreePacketData(e, data);
            continue;
        }
        if (stamp == 0.0) stamp = e->videoClock;
        e->videoClock = stamp + e->frameDuration + fi.repeat * e->frameDuration * 0.5;
        vlFrameSlot* slot = &e->slots[e->writeIndex];
        if (slot->argb != nullptr || slot->bitmap != nullptr) StoreVideoFrame(slot, e, 1);
        if (e->pauseRequest) {
            int32_t row = 0;
            if (e->rgb) {
                row = std::max(1, e->pitches[0] / 4);
                std::memcpy(e->pauseSnapshot, e->planes[0],
                            static_cast<size_t>(e->sourceHeight) * static_cast<size_t>(row) * 4);
            } else {
                SnapshotPicture(e, e->pauseSnapshot, &row);
            }
            e->pauseRowLength = row;
            e->pauseRequest = 0;
            e->paused = 1;
        }
        slot->position = fi.position;
        slot->pts = stamp;
        e->writeIndex = (e->writeIndex + 1) % 2;

        LockSemaphore(e->ringLock);
        double delay = stamp - e->lastPts;
        if (delay <= 0.0 || delay >= 10.0) delay = e->lastDelay;
        else e->lastDelay = delay;
        e->lastPts = stamp;
        // A stream that states no frame duration (CDXL): the next picture is
        // expected one frame delay after this one, so this one, shown before
        // its successor is decoded, is not taken for late.
        if (e->frameDuration <= 0.0) e->videoClock = stamp + e->lastDelay * (1.0 + fi.repeat * 0.5);
        if (WithSound(e)) {
            const double shown = e->paused ? e->timeOnScreen.load() : e->drift + TimeNowSeconds();
            const double diff = shown - MasterClock(e);
            const double limit = std::max(delay, 0.01);
            if (std::fabs(diff) < 10.0) {
                if (diff <= -limit) delay = 0.0;
                else if (diff >= limit) delay = 2.0 * delay;
            }
        }
        e->frameTimer += delay;
        slot->target = e->frameTimer;
        e->ready = e->ready + 1;
        UnlockSemaphore(e->ringLock);
        if (e->seekState == 2) e->seekState = 3;
        UnlockSemaphore(e->pictureLock);
        FreePacketData(e, data);
    }
    EndProc(&p);
}

// ---------------------------------------------------------------------------
// The audio feeder.

void AudioServerProcess() {
    Proc p{};
    if (!StartProc(&p, kFeeder)) return;
    vlVideoEngine* e = p.e;
    BoostTaskPriority();
    e->audioQueue.signal = CreateSignalObject();
    e->audioSignal = CreateSignalObject();
    if (e->audioQueue.signal == nullptr || e->audioSignal == nullptr) {
        DeleteSignalObject(e->audioQueue.signal);
        DeleteSignalObject(e->audioSignal);
        e->audioQueue.signal = e->audioSignal = nullptr;
        EndProc(&p);
        return;
    }
    e->feederTask = vlhost::CurrentTask();
    ChildSignalReady(p.child);
    for (;;) {
        const uint32_t got = p.Wait(e->audioDead ? 0 : 1u << e->audioSignal->bit);
        if (QuitAsked(p.child)) break;
        if ((got & (1u << e->audioSignal->bit)) == 0 || e->audioDead) continue;
        const int half = e->half;
        const int r = FillVideoAudio(&p, static_cast<uint8_t*>(e->halves[half]), e->framesPerHalf * e->bytesPerFrame,
                                     half);
        if (r == -1) break;
        if (r < 0) {
            // The sound cannot be decoded any more: the channel goes quiet,
            // sound packets are let go and the clock follows the system time.
            e->drift = MasterClock(e) - TimeNowSeconds();
            e->audioDead = 1;
            SilenceVideoSound(e);
            FlushPacketQueue(e, &e->audioQueue);
            continue;
        }
        // Only a filled half goes to the channel: the first one starts it,
        // every later one is queued behind the half playing.
        if (!e->soundStarted) {
            StartVideoSound(e);
            e->soundStarted = 1;
        } else {
            QueueVideoSound(e, half);
        }
    }
    e->feederTask = nullptr;
    EndProc(&p);
}

// ---------------------------------------------------------------------------
// Pacing.

void VideoRefreshProcess() {
    Proc p{};
    if (!StartProc(&p, kRefresh)) return;
    vlVideoEngine* e = p.e;
    e->refreshSignal = CreateSignalObject();
    e->dueSignal = CreateSignalObject();
    if (e->refreshSignal == nullptr || e->dueSignal == nullptr || !OpenProcTimer(&p.timer)) {
        DeleteSignalObject(e->refreshSignal);
        DeleteSignalObject(e->dueSignal);
        e->refreshSignal = e->dueSignal = nullptr;
        EndProc(&p);
        return;
    }
    ChildSignalReady(p.child);
    e->lastShownTime = TimeNowSeconds();
    // One wait: 1 quit; the refresh signal empties the ring for a resize.
    auto wait = [&](uint64_t us) {
        // A seek makes the ring's pictures due at once: the decoder wakes
        // the wait then.
        const int r = p.TimedWait(us, e->refreshSignal, e->dueSignal);
        if (e->refreshWaits < 10) e->refreshWaits = e->refreshWaits + 1;
        if (r == 2) {
            e->ready = 0;
            e->readIndex = e->writeIndex = 0;
            SendSignal(e->ringSignal);  // the decoder may wait for a slot
            if (e->mainPort != nullptr) e->mainPort->owner()->Signal(e->mainPort->sigMask());
        }
        return r == 1;
    };
    for (;;) {
        if (e->ready == 0) {
            // The end: every picture shown, and with sound all of it played.
            if (e->endOfStream && !e->ended && QueueEmpty(&e->videoQueue) &&
                (!WithSound(e) || (e->audioDrained && MasterClock(e) >= e->audioClock)))
                EndVideo(e);
            if (wait(1000)) break;
            continue;
        }
        const double now = TimeNowSeconds();
        vlFrameSlot* slot = &e->slots[e->readIndex];
        if (slot->target > now) {
            if (wait(static_cast<uint64_t>(std::ceil((slot->target - now) * 1000000.0)))) break;
            continue;
        }
        e->showing = 1;
        e->positionOnScreen = slot->position;
        e->timeOnScreen = slot->pts;
        e->drift = slot->pts - now;
        if (e->seekState == 3) e->seekState = 0;
        // When the next picture is due: the next slot's time, else this
        // one's plus the time to the next stamp. Without either (the first
        // picture of a stream that states no frame duration) it is unknown,
        // and the picture is not late: counting it late would skip the next.
        const double toNext = e->videoClock - slot->pts;
        const bool nextKnown = e->ready == 2 || toNext > 0.0;
        const double next = e->ready == 2 ? e->slots[1 - e->readIndex].target.load() : slot->target + toNext;
        bool drop = false;
        if (nextKnown && next < now) {
            e->skipThreshold = e->skipThreshold * 1.05f;
            // The stream's last picture is never dropped, however late:
            // none follows to take its place, and it stays on the display
            // after the end.
            const bool last = e->ready == 1 && e->endOfStream && QueueEmpty(&e->videoQueue);
            drop = !last && (e->ready == 2 || next + 0.5 < now) && now - e->lastShownTime < 1.0;
        }
        if (!drop) {
            e->lastShownTime = now;
            LockSemaphore(e->outputLock);
            VideoShowFrame(slot, e, 1);
            UnlockSemaphore(e->outputLock);
            e->lastShown = e->readIndex;
        }
        e->readIndex = (e->readIndex + 1) % 2;
        LockSemaphore(e->ringLock);
        e->ready = e->ready - 1;
        UnlockSemaphore(e->ringLock);
        SendSignal(e->ringSignal);
        e->showing = 0;
    }
    EndProc(&p);
}
