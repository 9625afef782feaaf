// Calls a display command the way a script does, for the display
// benchmarks: numbers as arguments and, when asked, the options table of a
// borderless navy width x height display. 0 or the error code.
#pragma once

#include <initializer_list>

#include "core/fields.h"
#include "vm/state.h"
#include "vm/vmapi.h"

inline int CallDisplayCommand(vlState* vm, const char* name, std::initializer_list<int32_t> numbers, bool options,
                              int32_t width, int32_t height) {
    vmPushString(vm, name);
    vmGetTable(vm, VL_GLOBALSINDEX);
    for (int32_t n : numbers) vmPushNumber(vm, n);
    if (options) {
        vmNewTable(vm);
        SetTableIntField(vm, "width", width);
        SetTableIntField(vm, "height", height);
        SetTableIntField(vm, "color", 0x000080);
        SetTableIntField(vm, "borderless", 1);
    }
    const int status = vmProtectedCall(vm, int(numbers.size()) + (options ? 1 : 0), 0, 0);
    vmSetTop(vm, 0);
    return status != 0 ? status : LastErrorCode;
}
