// Fuzz target of the module replayer: any input carrying "M.K." at byte
// 1080 (what the music opener takes for a module) is set up and rendered
// for a few seconds in each output form, with position requests between
// blocks, without an access outside the image or the record and with the
// song always inside its order list.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/modplayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1084 || std::memcmp(data + 1080, "M.K.", 4) != 0) return 0;
    // An exact-size, writable copy: the funk effect writes into the image.
    std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
    std::memcpy(image.get(), data, size);
    const size_t need = InitModulePlayer(nullptr, image.get(), size, 48000);
    if (need == 0) return 0;
    std::unique_ptr<uint64_t[]> storage(new uint64_t[(need + 7) / 8]);
    vlModule* m = reinterpret_cast<vlModule*>(storage.get());
    if (InitModulePlayer(m, image.get(), size, 48000) != 1) std::abort();

    int16_t stereo[2400 * 2];
    int8_t mono[2400];
    for (int block = 0; block < 60; block++) {  // 3 seconds
        switch (block % 4) {
        case 0: MixModule(m, stereo, stereo + 1, 4, 2400, 16, 2); break;
        case 1: MixModule(m, stereo, nullptr, 2, 2400, 16, 1); break;
        case 2: MixModule(m, mono, nullptr, 1, 2400, 8, 1); break;
        default: MixModule(m, nullptr, nullptr, 0, 2400, 16, 2); break;
        }
        if (m->position >= m->songLength || m->row > 63) std::abort();
        if (block == 30) {
            // A position request taken from the input's last bytes.
            m->jumpPending = 1;
            m->jumpPosition = data[size - 2];
            m->jumpRow = data[size - 1];
        }
    }
    return 0;
}
