// Asynchronous drawing jobs.

#include "display/asyncdraw.h"

#include <algorithm>

#include "core/errors.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

vlObjectHeader* AsyncDrawList = nullptr;

namespace {

// The innermost synchronous run that listens, or NULL.
vlSyncDrawWatch* gWatch = nullptr;

vlAsyncDraw* FirstJob() { return static_cast<vlAsyncDraw*>(AsyncDrawList); }
vlAsyncDraw* NextJob(const vlAsyncDraw* j) { return static_cast<vlAsyncDraw*>(j->next); }

bool InList(const vlAsyncDraw* job) {
    for (const vlAsyncDraw* j = FirstJob(); j != nullptr; j = NextJob(j)) {
        if (j == job) return true;
    }
    return false;
}


// While a job's finish or free callback runs, the job's own display is
// current, as when the script steps the job. Ended from another display
// (FinishAsyncDraw, CancelAsyncDraw, a new BGPic on another display), the
// job drew its last state and refreshed its areas into the current
// display's picture instead: its own window never showed them when
// composed at once. A display other than the current one has no
// selection (changing displays ends it); its double buffer, if any, is
// its current BGPic then.
class OnJobDisplay {
public:
    explicit OnJobDisplay(const vlAsyncDraw* job) : display_(CurrentDisplay), bgpic_(CurrentBGPic) {
        vlDisplay* const d = job->display;
        if (d == nullptr || d == CurrentDisplay) return;
        for (vlDisplay* listed = FirstDisplay(); listed != nullptr; listed = NextDisplay(listed)) {
            if (listed != d) continue;
            CurrentDisplay = d;
            CurrentBGPic = d->doubleBuffer ? d->doubleBufferBGPic : d->bgpic;
            moved_ = true;
            return;
        }
    }
    ~OnJobDisplay() {
        if (!moved_) return;
        CurrentDisplay = display_;
        CurrentBGPic = bgpic_;
    }
    OnJobDisplay(const OnJobDisplay&) = delete;
    OnJobDisplay& operator=(const OnJobDisplay&) = delete;

private:
    vlDisplay* display_;
    vlBGPic* bgpic_;
    bool moved_ = false;
};

int32_t Control(vlAsyncDraw* job, int32_t code, void* data) {
    return job->control != nullptr ? job->control(code, data, job->user) : 0;
}

// The layer the job draws into, added to the display's damage list.
void AddJobLayerDamage(vlState* vm, vlAsyncDraw* job, vlDisplay* d) {
    vlLayer* layer = nullptr;
    Control(job, ADC_LAYER, &layer);
    if (layer != nullptr) AddLayerDamage(vm, &d->damage, &d->damageCount, &d->damageCapacity, layer, layer->back);
}

// One frame; with a BGPic selected with its layers the frame is bracketed
// and the job's layer recorded as damage.
int PlainStep(vlState* vm, vlAsyncDraw* job, vlDisplay* d) {
    if (job->done) return 0;
    const bool layers = d != nullptr && d->outputKind == VL_OUTPUT_BGPIC;
    if (layers) Control(job, ADC_FRAMEBRACKET, reinterpret_cast<void*>(intptr_t{1}));
    const int err = job->frame != nullptr ? job->frame(job->user, &job->done) : 0;
    // The frame callback may have ended its own job.
    if (!InList(job)) return err;
    if (layers) {
        Control(job, ADC_FRAMEBRACKET, reinterpret_cast<void*>(intptr_t{0}));
        if (err == 0) AddJobLayerDamage(vm, job, d);
    }
    return err;
}

// The end of a job whose last frame was drawn.
void Complete(vlState* vm, vlAsyncDraw* job) {
    const OnJobDisplay own(job);
    if (job->finish != nullptr) job->finish(job->user, 1);
    RemoveAsyncDraw(vm, job, 1);
}

// AsyncDrawFrame with a frame to go to; *result is the command's boolean.
int Seek(vlState* vm, vlAsyncDraw* job, vlDisplay* d, double argument, int* result) {
    *result = 0;
    if (d == nullptr || !d->layersOn) return ERR_NOLAYERS;
    int32_t frame = std::max(TruncInt32NaNZero(argument), 0);
    const int32_t current = Control(job, ADC_CURRENTFRAME, nullptr);
    const int32_t count = Control(job, ADC_FRAMECOUNT, nullptr);
    if (frame == 0 || frame > count) {
        if (job->done) {
            Complete(vm, job);
            *result = 1;
            return 0;
        }
        if (frame > count) return ERR_ANIMFRAME;
        if (current != 0) return PlainStep(vm, job, d);
    }
    if (frame == current) return 0;
    if (frame == current + 1) return PlainStep(vm, job, d);
    if (const int32_t err = Control(job, ADC_SEEK, &frame); err != 0) return err;
    if (d->outputKind == VL_OUTPUT_BGPIC) {
        AddJobLayerDamage(vm, job, d);
    } else {
        Control(job, ADC_SHOW, nullptr);
    }
    job->done = frame == count ? 1 : 0;
    *result = job->done;
    return 0;
}

}  // namespace

int FindAsyncDraw(vlObjectId id, vlAsyncDraw** out) {
    for (vlAsyncDraw* j = FirstJob(); j != nullptr; j = NextJob(j)) {
        if (j->number == id.number && j->handle == id.handle) {
            *out = j;
            return 0;
        }
    }
    *out = nullptr;
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDASYNCDRAW;
}

int CreateAsyncDraw(int32_t kind, vlAsyncFrameFunc frame, void* second, vlAsyncFinishFunc finish,
                    vlAsyncFreeFunc free, vlAsyncControlFunc control, void* user, vlAsyncDraw** out) {
    auto* job = static_cast<vlAsyncDraw*>(AllocMemory(sizeof(vlAsyncDraw), 1));
    if (job == nullptr) return ERR_MEM;
    job->type = VL_OBJ_ASYNCDRAW;
    job->number = 0;
    job->handle = NewObjectHandle();
    job->display = CurrentDisplay;
    job->kind = kind;
    job->frame = frame;
    job->second = second;
    job->finish = finish;
    job->free = free;
    job->control = control;
    job->user = user;
    vlObjectHeader** link = &AsyncDrawList;
    while (*link != nullptr) link = &(*link)->next;
    *link = job;
    if (out != nullptr) *out = job;
    return 0;
}

void RemoveAsyncDraw(vlState* vm, vlAsyncDraw* job, int32_t how) {
    for (vlObjectHeader** link = &AsyncDrawList; *link != nullptr; link = &(*link)->next) {
        if (*link != job) continue;
        *link = job->next;
        if (job->free != nullptr) {
            const OnJobDisplay own(job);
            job->free(job->user, how);
        }
        FreeObjectDataList(vm, &job->data);
        FreeMemory(job);
        return;
    }
}

void FreeAllAsyncDraws(vlState* vm) {
    while (vlAsyncDraw* job = FirstJob()) RemoveAsyncDraw(vm, job, 0);
}

int CountAsyncDrawJobs(const vlDisplay* display) {
    int n = 0;
    for (const vlAsyncDraw* j = FirstJob(); j != nullptr; j = NextJob(j)) n += j->display == display ? 1 : 0;
    return n;
}

vlBGPic* FindPendingAsyncDraw() {
    for (vlAsyncDraw* j = FirstJob(); j != nullptr; j = NextJob(j)) {
        if (j->kind != ADF_FX) continue;
        vlBGPic* incoming = nullptr;
        Control(j, ADC_INCOMINGBGPIC, &incoming);
        if (incoming != nullptr) return incoming;
    }
    return nullptr;
}

int32_t BroadcastAsyncDraw(int32_t code, void* data) {
    int32_t first = 0;
    for (vlAsyncDraw* j = FirstJob(); j != nullptr;) {
        // A callback may end its own job: step on first.
        vlAsyncDraw* next = NextJob(j);
        const int32_t answer = Control(j, code, data);
        if (first == 0) first = answer;
        j = next;
    }
    for (vlSyncDrawWatch* w = gWatch; w != nullptr; w = w->outer) {
        const int32_t answer = w->control(code, data, w->user);
        if (first == 0) first = answer;
    }
    return first;
}

int IsAsyncDrawSource(const vlLayer* layer) {
    for (vlAsyncDraw* j = FirstJob(); j != nullptr; j = NextJob(j)) {
        vlLayer* drawn = nullptr;
        Control(j, ADC_LAYER, &drawn);
        if (drawn != nullptr && drawn == layer) return 1;
    }
    for (vlSyncDrawWatch* w = gWatch; w != nullptr; w = w->outer) {
        vlLayer* drawn = nullptr;
        w->control(ADC_LAYER, &drawn, w->user);
        if (drawn != nullptr && drawn == layer) return 1;
    }
    return 0;
}

void PushSyncDrawWatch(vlSyncDrawWatch* watch) {
    watch->outer = gWatch;
    gWatch = watch;
}

void PopSyncDrawWatch(vlSyncDrawWatch* watch) {
    if (gWatch == watch) gWatch = watch->outer;
}

void CancelOtherLayerJobs(vlState* vm, const vlLayer* layer, const void* user) {
    for (bool cancelled = true; cancelled;) {
        cancelled = false;
        for (vlAsyncDraw* j = FirstJob(); j != nullptr; j = NextJob(j)) {
            vlLayer* drawn = nullptr;
            Control(j, ADC_LAYER, &drawn);
            if (j->user == user || drawn == nullptr || drawn != layer) continue;
            // Its free callback may end other jobs: the walk starts over.
            RemoveAsyncDraw(vm, j, 0);
            cancelled = true;
            break;
        }
    }
}

int AsyncDrawFrameCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    vlDisplay* const d = CurrentDisplay;
    // Not while drawing goes into a selected object or the double buffer.
    if (d != nullptr) {
        if (const int err = SelectedOutputRefusal(d); err != 0) return err;
    }
    vlAsyncDraw* job = nullptr;
    if (const int err = FindAsyncDraw(GetObjectIdArg(vm, 1), &job); err != 0) return err;
    if (job->display != d) return ERR_ADFWRONGDISP;
    int result = 0;
    if (vmGetTop(vm) >= 2) {
        if (const int err = Seek(vm, job, d, CheckNumber(vm, 2), &result); err != 0) return err;
    } else if (job->done) {
        Complete(vm, job);
        result = 1;
    } else if (const int err = PlainStep(vm, job, d); err != 0) {
        return err;
    }
    vmPushBoolean(vm, result);
    return 1;
}

int FinishAsyncDrawCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlAsyncDraw* job = nullptr;
    if (const int err = FindAsyncDraw(GetObjectIdArg(vm, 1), &job); err != 0) return err;
    const int32_t done = job->done;
    const OnJobDisplay own(job);
    if (job->finish != nullptr) job->finish(job->user, done);
    RemoveAsyncDraw(vm, job, done);
    return 0;
}

int CancelAsyncDrawCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlAsyncDraw* job = nullptr;
    if (const int err = FindAsyncDraw(GetObjectIdArg(vm, 1), &job); err != 0) return err;
    RemoveAsyncDraw(vm, job, 0);
    return 0;
}
