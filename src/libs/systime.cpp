// The system library's stop-watch timers, waits and dates.
//
// A timer's clock is the host's monotonic clock (virtual in tests), read in
// 64-bit microseconds, so a reading never wraps.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/objects.h"
#include "core/textutil.h"
#include "host/timer.h"
#include "libs/syslib_internal.h"
#include "platform/envdate.h"
#include "platform/platform.h"
#include "platform/timers.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Stop-watch timers hang in one linked list headed here, and the commands for an existing timer
// find it through FindTimer. A running timer keeps the clock reading of its start plus the time
// gathered before it; ReadingMs joins the two, and pausing folds the first into the second. Waits
// go through WaitMs, which cuts long spans into steps that WaitTimeout can take. The date commands
// work on text from GetDateText, which ReadDateNow splits into numbers, while CompareDatesCommand
// parses dates handed in by the script.
vlObjectHeader* TimerList = nullptr;

namespace {
// The list links plain vlObjectHeader pointers and the code casts them back to vlTimer, so nothing
// but timers may be put in TimerList.
struct vlTimer : vlObjectHeader {
    uint64_t startUs;    // when the current running stretch began
    uint64_t elapsedUs;  // time before it (while paused: the whole time)
    int32_t paused;
};

}  // namespace

static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The sum is made in microseconds and cut to milliseconds last, so no fraction is lost between
// stretches. With startUs 5000000, elapsedUs 250000 and a clock at 6500900, the reading is 1750900
// us, or 1750 ms.
static uint64_t ReadingMs(const vlTimer* t) {
    const uint64_t us = t->paused ? t->elapsedUs : vlhost::NowUs() - t->startUs + t->elapsedUs;
    return us / 1000;
}

// Starts the timer afresh, running from now; identity, link and object
// data stay.
static void Restart(vlTimer* t) {
    t->startUs = vlhost::NowUs();
    t->elapsedUs = 0;
    t->paused = 0;
}

// The object data goes first, because its list head lies inside the timer's own memory.
static void FreeTimer(vlState* L, vlTimer* t) {
    FreeObjectDataList(L, &t->data);
    FreeMemory(t);
}

// Number and handle must both match, so an automatic timer is not found by a bare number. The
// error depends on which kind of id was given; a numeric one is also stored for the message.
static int FindTimer(vlState* L, int index, vlTimer** out) {
    const vlObjectId id = GetObjectIdArg(L, index);
    for (vlObjectHeader* o = TimerList; o != nullptr; o = o->next) {
        if (o->number == id.number && o->handle == id.handle) {
            *out = static_cast<vlTimer*>(o);
            return 0;
        }
    }
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDTIMER;
}

// WaitTimeout takes a signed 32-bit span, so longer waits run in steps of at most INT32_MAX ms. A
// nonzero code from a step ends the wait at once and goes to the caller.
static int WaitMs(vlState* L, uint64_t ms) {
    while (ms > 0) {
        const int32_t step = int32_t(std::min<uint64_t>(ms, INT32_MAX));
        if (const int code = WaitTimeout(L, step); code != 0) return code;
        ms -= uint64_t(step);
    }
    return 0;
}

int StartTimerCommand(vlState* L) {
    CheckArgs(L, 1, 2);
    const vlNewObjectId id = GetNewObjectIdArg(L, 1);
    // Walking with a pointer to the link leaves it at the empty tail when no timer matches, so the
    // new one is appended there without a special case for an empty list.
    vlObjectHeader** link = &TimerList;
    for (; *link != nullptr; link = &(*link)->next) {
        vlObjectHeader* o = *link;
        if (!id.automatic && o->handle == nullptr && o->number == id.number) {
            // A timer of that number starts again as a new one.
            FreeObjectDataList(L, &o->data);
            Restart(static_cast<vlTimer*>(o));
            return 0;
        }
    }
    auto* t = static_cast<vlTimer*>(AllocMemory(sizeof(vlTimer), 1));
    if (t == nullptr) return ERR_MEM;
    t->type = VL_OBJ_TIMER;
    t->number = id.number;
    t->handle = id.automatic ? NewObjectHandle() : nullptr;
    Restart(t);
    *link = t;
    if (!id.automatic) return 0;
    // With an automatic id the handle is the script's means of naming the timer later, so it is
    // returned as the one result.
    vmPushLightPointer(L, t->handle);
    return 1;
}

int StopTimerCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    vlTimer* t = nullptr;
    if (const int code = FindTimer(L, 1, &t); code != 0) return code;
    // The timer is unlinked before it is freed, so the list never leads to released memory.
    for (vlObjectHeader** link = &TimerList; *link != nullptr; link = &(*link)->next) {
        if (*link == t) {
            *link = t->next;
            break;
        }
    }
    FreeTimer(L, t);
    return 0;
}

int PauseTimerCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    vlTimer* t = nullptr;
    if (const int code = FindTimer(L, 1, &t); code != 0) return code;
    // A second pause must do nothing: startUs is 0 by then, and adding now - 0 would put the whole
    // clock reading into the elapsed time.
    if (!t->paused) {
        t->elapsedUs += vlhost::NowUs() - t->startUs;
        t->startUs = 0;
        t->paused = 1;
    }
    return 0;
}

int ResumeTimerCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    vlTimer* t = nullptr;
    if (const int code = FindTimer(L, 1, &t); code != 0) return code;
    // A running timer is left alone, since moving its startUs to now would lose the stretch
    // already run.
    if (t->paused) {
        t->paused = 0;
        t->startUs = vlhost::NowUs();
    }
    return 0;
}

int ResetTimerCommand(vlState* L) {
    CheckArgs(L, 1, 2);
    vlTimer* t = nullptr;
    if (const int code = FindTimer(L, 1, &t); code != 0) return code;
    const int32_t ms = TruncInt32NaNMin(OptNumber(L, 2, 0));
    Restart(t);
    // The preset goes into elapsedUs, so the reading begins at ms and runs on from there, even if
    // the timer was paused. The product is 64-bit because 3000000 ms is already 3000000000 us, too
    // much for 32 bits.
    t->elapsedUs = uint64_t(int64_t(ms) * 1000);
    if (ms < 0) t->elapsedUs = 0;
    return 0;
}

int GetTimerCommand(vlState* L) {
    CheckArgs(L, 1, 2);
    vlTimer* t = nullptr;
    if (const int code = FindTimer(L, 1, &t); code != 0) return code;
    vmPushNumber(L, double(ReadingMs(t)));
    return 1;
}

int WaitTimerCommand(vlState* L) {
    CheckArgs(L, 2, 3);
    vlTimer* t = nullptr;
    if (const int code = FindTimer(L, 1, &t); code != 0) return code;
    const int64_t ms = TruncInt32NaNMin(CheckNumber(L, 2));
    const int32_t reset = TruncInt32NaNMin(OptNumber(L, 3, 1));
    // A paused timer's reading stands still, so there is no moment at which it would reach the
    // target.
    if (t->paused) return ERR_WRONGUSAGE;
    // The wait covers just what is missing: a target of 100 with a reading of 40 waits 60 ms. A
    // target already passed waits not at all, but the restart below still happens.
    const int64_t left = ms - int64_t(ReadingMs(t));
    if (left > 0) {
        if (const int code = WaitMs(L, uint64_t(left)); code != 0) return code;
    }
    if (reset != 0) Restart(t);
    return 0;
}

int WaitCommand(vlState* L) {
    CheckArgs(L, 1, 2);
    const int64_t amount = TruncInt32NaNMin(CheckNumber(L, 1));
    const int32_t unit = TruncInt32NaNMin(OptNumber(L, 2, 2));
    if (amount < 1) return 0;
    // Unit 0 counts in 1000 ms, unit 2 (the default) in 20 ms, and other values in single
    // milliseconds, so an amount of 5 alone waits 100 ms. The 64-bit amount keeps the product from
    // overflowing.
    const int64_t factor = unit == 0 ? 1000 : unit == 2 ? 20 : 1;
    return WaitMs(L, uint64_t(amount * factor));
}

// The date and time now: day, month (1-12), year, hours, minutes, seconds.
namespace {
struct DateNow {
    long day, month, year, hours, minutes, seconds;
};
}  // namespace

// The fields are read at fixed offsets, and strtol stops at each separator: "03-09-2024" gives
// month 3, day 9 and year 2024. Base 10 is given so that a leading zero does not select octal.
static DateNow ReadDateNow() {
    char date[16] = {};
    char time[16] = {};
    GetDateText(1, date, time);  // "mm-dd-yyyy", "hh:mm:ss"
    DateNow d{};
    d.month = std::strtol(date, nullptr, 10);
    d.day = std::strtol(date + 3, nullptr, 10);
    d.year = std::strtol(date + 6, nullptr, 10);
    d.hours = std::strtol(time, nullptr, 10);
    d.minutes = std::strtol(time + 3, nullptr, 10);
    d.seconds = std::strtol(time + 6, nullptr, 10);
    return d;
}

int GetDateCommand(vlState* L) {
    CheckArgs(L, 0, 1);
    const int32_t kind = TruncInt32NaNMin(OptNumber(L, 1, 0));
    char text[64] = {};
    if (kind == 0) {
        char unused[16];
        GetDateText(0, text, unused);
    } else {
        const DateNow d = ReadDateNow();
        const char* month = d.month >= 1 && d.month <= 12 ? kMonths[d.month - 1] : "???";
        // This gives 20 characters, such as "09-Mar-2024 07:05:02", the form CompareDatesCommand
        // accepts.
        std::snprintf(text, sizeof text, "%.2ld-%s-%.4ld %.2ld:%.2ld:%.2ld", d.day, month, d.year, d.hours,
                      d.minutes, d.seconds);
    }
    vmPushString(L, text);
    return 1;
}

int GetTimeCommand(vlState* L) {
    CheckArgs(L, 0, 1);
    const double withSeconds = OptNumber(L, 1, 0);
    char text[16] = {};
    char unused[16];
    GetDateText(2, text, unused);
    // Without seconds the last three characters are cut, so "07:05:02" becomes "07:05".
    if (withSeconds == 0 && std::strlen(text) >= 3) text[std::strlen(text) - 3] = '\0';
    vmPushString(L, text);
    return 1;
}

int GetWeekdayCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    char text[16] = {};
    char unused[16];
    GetDateText(3, text, unused);
    vmPushString(L, text);
    return 1;
}

int GetDateNumCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const int32_t kind = TruncInt32NaNMin(CheckNumber(L, 1));
    const DateNow d = ReadDateNow();
    long value = 0;
    switch (kind) {
        case 0: value = d.year; break;
        case 1: value = d.month; break;
        case 2: value = d.day; break;
        // The time is packed into decimal digits, so 07:05:02 gives 70502 and later times of a day
        // give larger numbers.
        case 3: value = d.hours * 10000 + d.minutes * 100 + d.seconds; break;
        default: break;
    }
    vmPushNumber(L, double(value));
    return 1;
}

// The six fields of "DD-Mon-YYYY hh:mm:ss" (or of its first 11 characters);
// false for a month name that is none.
static bool SplitDate(const char* text, bool dateOnly, long fields[6]) {
    int month = -1;
    for (int m = 0; m < 12; m++) {
        if (Strnicmp(text + 3, kMonths[m], 3) == 0) month = m + 1;
    }
    if (month < 0) return false;
    auto number = [text](size_t at, size_t n) {
        char part[8] = {};
        std::memcpy(part, text + at, n);
        return std::strtol(part, nullptr, 10);
    };
    fields[0] = number(7, 4);
    fields[1] = month;
    fields[2] = number(0, 2);
    if (!dateOnly) {
        fields[3] = number(12, 2);
        fields[4] = number(15, 2);
        fields[5] = number(18, 2);
    }
    return true;
}

int CompareDatesCommand(vlState* L) {
    CheckArgs(L, 2, 3);
    size_t length1 = 0;
    size_t length2 = 0;
    const char* date1 = CheckString(L, 1, &length1);
    const char* date2 = CheckString(L, 2, &length2);
    const bool dateOnly = OptNumber(L, 3, 0) != 0;
    const size_t wanted = dateOnly ? 11 : 20;
    if (length1 != wanted || length2 != wanted) return ERR_INVALIDDATE;
    long a[6] = {};
    long b[6] = {};
    if (!SplitDate(date1, dateOnly, a) || !SplitDate(date2, dateOnly, b)) return ERR_INVALIDDATE;
    int result = 0;
    // The first differing field decides: "31-Dec-2023" against "01-Jan-2024" gives 2 on the year
    // alone. A result of 1 means the first date is later, and 0 that they are equal.
    for (int i = 0; i < (dateOnly ? 3 : 6) && result == 0; i++) {
        if (a[i] > b[i]) result = 1;
        if (a[i] < b[i]) result = 2;
    }
    vmPushNumber(L, result);
    return 1;
}

void FreeAllTimers(vlState* L) {
    while (TimerList != nullptr) {
        auto* t = static_cast<vlTimer*>(TimerList);
        // The head moves on before the free, because next lies in the memory being released.
        TimerList = t->next;
        FreeTimer(L, t);
    }
}
