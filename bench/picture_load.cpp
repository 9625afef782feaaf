// picture_load FILE [size]: loads the picture as LoadBrush does (the
// platform's LoadPicture; with "size" only its size, as IsPicture asks)
// and prints the answer and the time it took. Peak memory is measured
// from outside, e.g. /usr/bin/time -v or tests/support/peakrss.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/picture.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: picture_load FILE [size]\n", stderr);
        return 2;
    }
    const bool sizeOnly = argc > 2 && std::strcmp(argv[2], "size") == 0;
    vlPictureData* picture = nullptr;
    int32_t width = 0, height = 0, alpha = 0;
    const auto start = std::chrono::steady_clock::now();
    const int code = LoadPicture(argv[1], nullptr, -1, 0, sizeOnly ? nullptr : &picture, nullptr, nullptr, &width,
                                 &height, &alpha);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("code %d, %d x %d, alpha %d, %.0f ms\n", code, width, height, alpha, ms);
    FreeImageData(picture);
    return code == 0 ? 0 : 1;
}
