// Helpers of the requester tests: the names of a file request's record,
// and giving the record's blocks back.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/requester.h"

inline std::vector<std::string> Names(const vlFileRequestResult& r) {
    std::vector<std::string> out;
    const char* p = r.names;
    for (int i = 0; i < r.count; i++) {
        out.emplace_back(p);
        p += std::strlen(p) + 1;
    }
    return out;
}

inline void FreeRecord(vlFileRequestResult* r) {
    FreeMemory(r->drawer);
    FreeMemory(r->names);
    *r = {};
}
