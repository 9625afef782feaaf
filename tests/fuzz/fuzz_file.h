// Hands a fuzz input to a reader of files: the input is written to one file
// in a private directory, made on first use and removed at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzfile {

inline std::string gDir;
inline std::string gPath;

inline void RemoveDir() {
    std::remove(gPath.c_str());
    rmdir(gDir.c_str());
}

// Writes the input to the file named `name` and returns its path.
inline const std::string& WriteInput(const char* name, const uint8_t* data, size_t size) {
    if (gDir.empty()) {
        char dir[] = "/tmp/vlfuzzXXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        gDir = dir;
        gPath = gDir + "/" + name;
        std::atexit(RemoveDir);
    }
    FILE* out = std::fopen(gPath.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);
    return gPath;
}

}  // namespace fuzzfile
