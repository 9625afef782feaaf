/*
 * Copies, sets and removes environment variables, and turns a point in time into short local date,
 * time or weekday texts. GetDateText supplies the current wall clock, cut to whole seconds, and
 * FormatDateText does the formatting.
 */
#include "platform/envdate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/timer.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

char* GetEnvVar(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return nullptr;
    const size_t n = std::strlen(value);
    // The extra byte carries the terminator, and the caller owns a copy that later changes to the
    // environment cannot touch.
    auto* copy = static_cast<char*>(AllocMemory(n + 1, 0));
    if (copy) std::memcpy(copy, value, n + 1);
    return copy;
}

int SetEnvVar(const char* name, const char* value) { return setenv(name, value, 1) == 0 ? 0 : ERR_SETENV; }

int UnsetEnvVar(const char* name) {
    // unsetenv succeeds for a name that is not set, so the lookup comes first to report that case
    // as an error.
    if (!std::getenv(name)) return ERR_UNSETENV;
    return unsetenv(name) == 0 ? 0 : ERR_UNSETENV;
}

void FormatDateText(long long unixSeconds, int kind, char* buffer1, char* buffer2) {
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const kDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
    const time_t t = time_t(unixSeconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    // Years are written in full: texts stay right after 1999 and 2077.
    const int year = tm.tm_year + 1900;
    // The fields are formatted into a roomy buffer first: the callers'
    // buffers hold 16 bytes, and a text that does not fit is cut there.
    char text[64];
    // Copies at most 15 characters plus the terminator, which fills a 16-byte buffer exactly.
    auto put = [&text](char* out) {
        const size_t n = strnlen(text, 15);
        std::memcpy(out, text, n);
        out[n] = '\0';
    };
    switch (kind) {
        case 0:
            std::snprintf(text, sizeof text, "%.2d-%s-%.4d", tm.tm_mday, kMonths[tm.tm_mon], year);
            put(buffer1);
            break;
        case 1:
            // tm_mon counts from 0, so 5 March 2024 has tm_mon 2 and gives "03-05-2024".
            std::snprintf(text, sizeof text, "%.2d-%.2d-%.4d", tm.tm_mon + 1, tm.tm_mday, year);
            put(buffer1);
            std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
            put(buffer2);
            break;
        case 2:
            std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
            put(buffer1);
            break;
        case 3: std::snprintf(buffer1, 16, "%s", kDays[tm.tm_wday]); break;
        default: break;
    }
}

void GetDateText(int kind, char* buffer1, char* buffer2) {
    FormatDateText(static_cast<long long>(vlhost::WallClockUs() / 1000000), kind, buffer1, buffer2);
}
