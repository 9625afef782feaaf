// Fuzz target of the CDXL video driver: any bytes either fail to open or
// give a stream whose packets all read, decode and seek without reading
// outside the file or writing past the picture and sound buffers the video
// engine hands over.

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "media/cdxl.h"

namespace {

void ReadAll(vlCDXLReader* r, int limit) {
    std::vector<uint32_t> picture(static_cast<size_t>(r->height) * (static_cast<size_t>(r->width) + 64));
    std::vector<int16_t> sound(262144 / 2);
    for (int i = 0; i < limit; ++i) {
        vlVideoPacket packet{};
        const int32_t result = ReadCDXLPacket(r, &packet);
        if (result == -1) return;
        if (result != 0) std::abort();
        if (packet.audio == 0) {
            uint8_t* planes[3] = {reinterpret_cast<uint8_t*>(picture.data()), nullptr, nullptr};
            int32_t pitches[3] = {};
            vlVideoFrameInfo info{planes, pitches, 0, 0, -1.0, -1.0};
            DecodeCDXLFrame(r, packet.data, &info);
        } else {
            vlAudioDecodeRequest request{sound.data(), 262144, 0, 0};
            DecodeCDXLAudio(r, packet.data, &request);
            if (request.produced < 0 || request.produced > 262144) std::abort();
        }
        FreeCDXLPacket(packet.data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzfile::WriteInput("video.cdxl", data, size);
    vlVideoStreamInfo info{};
    auto* r = static_cast<vlCDXLReader*>(OpenCDXLFile(path.c_str(), &info));
    if (r == nullptr) return 0;
    if (info.width < 1 || info.height < 1 || r->frames < 1) std::abort();
    ReadAll(r, 64);
    SeekCDXL(r, info.duration / 2, 0);
    ReadAll(r, 4);
    SeekCDXL(r, int64_t{info.duration} * 4, 0);
    ReadAll(r, 4);
    // The chunk after the last whole one, which the end may have cut.
    if (SeekCDXLKeyFrame(r, INT32_MAX, 0) != static_cast<int32_t>(r->frames)) std::abort();
    ReadAll(r, 4);
    CloseCDXL(r);
    return 0;
}
