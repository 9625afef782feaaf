// The process's environment variables and the current date and time as
// text.
#pragma once

// A new text (FreeMemory) holding the variable's value, or NULL when it is
// not set or memory is short.
char* GetEnvVar(const char* name);
// 0 or ERR_SETENV.
int SetEnvVar(const char* name, const char* value);
// 0 or ERR_UNSETENV.
int UnsetEnvVar(const char* name);

// The current local date or time as text, into buffers of at least 16
// bytes: kind 0 the date as "dd-Mmm-yyyy" into buffer1; kind 1 the date as
// "mm-dd-yyyy" into buffer1 and the time "hh:mm:ss" into buffer2; kind 2
// the time into buffer1; kind 3 the weekday's name into buffer1. Other
// kinds write nothing.
void GetDateText(int kind, char* buffer1, char* buffer2);
// The same for a given point in time (seconds since 1970).
void FormatDateText(long long unixSeconds, int kind, char* buffer1, char* buffer2);
