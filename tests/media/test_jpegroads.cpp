// Every road that decodes a JPEG (the table in docs/ARCHITECTURE.md) holds
// a progressive picture to a quarter of its 32-bit picture beyond what the
// baseline stream of the same picture costs on the same road, and the
// decoder's roads that hand the picture over as it is (the picture loader
// behind LoadBrush, LoadBGPic, LoadAnim and LoadSprite; a Motion JPEG
// frame; the plug-ins' JPEG table) to 1.25 times the picture in all. The
// picture: 4096 x 4096 at 4:4:4, whose coefficients alone take 1.5 times
// it. The commands' own work after the decoder (making a brush, a BGPic or
// an anim of the pixels) is the same for both streams.

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "anim_fixture.h"
#include "avi_fixture.h"
#include "platform/file.h"
#include "platform/jpeg.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "plugins/plugin.h"
#include "support/peakmemory.h"
#include "vm/errcodes.h"

namespace jpegroads {
namespace {

constexpr int32_t kSide = 4096;
constexpr int64_t kPicture = int64_t(kSide) * kSide * 4;

using mediatest::Bytes;

// A picture with smooth areas and noise, as a PPM.
void WriteSource(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n%d %d\n255\n", kSide, kSide);
    std::vector<uint8_t> row(size_t(kSide) * 3);
    uint32_t seed = 1;
    for (int32_t y = 0; y < kSide; y++) {
        for (int32_t x = 0; x < kSide; x++) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t noise = uint8_t(seed >> 28);
            row[size_t(x) * 3] = uint8_t(x * 255 / kSide + noise);
            row[size_t(x) * 3 + 1] = uint8_t(y * 255 / kSide + noise);
            row[size_t(x) * 3 + 2] = uint8_t(((x / 64 + y / 64) & 1) * 160 + noise);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

// The stream without its JFIF segment, so that the header sniffer does not
// know it and a size query reaches the decoder's road.
Bytes WithoutJfif(const Bytes& jpeg) {
    if (jpeg.size() < 6 || jpeg[2] != 0xFF || jpeg[3] != 0xE0) return jpeg;
    const size_t length = size_t(jpeg[4]) << 8 | jpeg[5];
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), jpeg.begin() + long(4 + length), jpeg.end());
    return out;
}

// Decodes through the plug-ins' JPEG table as a plug-in does, a row at a
// time into a buffer of its own: 0 when every row came.
int DecodeThroughPluginTable(const Bytes& jpeg) {
    const vlPluginJpegTable* j = GetPluginAPI()->jpeg;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = reinterpret_cast<jpeg_error_mgr* (*)(jpeg_error_mgr*)>(j->jpeg_std_error)(&err);
    reinterpret_cast<void (*)(j_decompress_ptr, int, size_t)>(j->jpeg_CreateDecompress)(&cinfo, JPEG_LIB_VERSION,
                                                                                         sizeof(cinfo));
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    reinterpret_cast<int (*)(j_decompress_ptr, boolean)>(j->jpeg_read_header)(&cinfo, TRUE);
    reinterpret_cast<boolean (*)(j_decompress_ptr)>(j->jpeg_start_decompress)(&cinfo);
    std::vector<JSAMPLE> row(size_t(cinfo.output_width) * size_t(cinfo.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) {
        if (reinterpret_cast<JDIMENSION (*)(j_decompress_ptr, JSAMPARRAY, JDIMENSION)>(j->jpeg_read_scanlines)(
                &cinfo, rows, 1) != 1)
            break;
    }
    const int code = cinfo.output_scanline == cinfo.output_height ? 0 : 1;
    reinterpret_cast<boolean (*)(j_decompress_ptr)>(j->jpeg_finish_decompress)(&cinfo);
    reinterpret_cast<void (*)(j_decompress_ptr)>(j->jpeg_destroy_decompress)(&cinfo);
    return code;
}

class JpegRoads : public AnimTest {
protected:
    // The streams of one picture, baseline and progressive, as files, in
    // an AVI and (remuxed by ffmpeg) in a QuickTime file.
    struct Stream {
        Bytes jpeg;
        std::string path, avi, mov;
    };
    Stream Make(const std::string& ppm, const char* name, const char* options) {
        Stream s;
        const std::string made = temp.path() + "/" + name + "-jfif.jpg";
        const std::string cjpeg = "cjpeg " + std::string(options) + " -sample 1x1 -quality 90 " + ppm + " > " + made;
        EXPECT_EQ(std::system(cjpeg.c_str()), 0);
        s.jpeg = WithoutJfif(mediatest::ReadAll(made));
        s.path = temp.path() + "/" + name + ".jpg";
        mediatest::WriteAll(s.path, s.jpeg);
        avitest::BuiltAvi built;
        built.width = kSide;
        built.height = kSide;
        built.frames = {s.jpeg};
        s.avi = temp.path() + "/" + name + ".avi";
        mediatest::WriteAll(s.avi, avitest::BuildAvi(built));
        s.mov = temp.path() + "/" + name + ".mov";
        const std::string ffmpeg = "ffmpeg -loglevel error -f jpeg_pipe -i " + s.path + " -c copy -f mov " + s.mov;
        EXPECT_EQ(std::system(ffmpeg.c_str()), 0);
        return s;
    }
};

TEST_F(JpegRoads, ProgressivePicturesCostAtMostAQuarterOfThePictureMore) {
    const std::string ppm = temp.path() + "/source.ppm";
    WriteSource(ppm);
    const Stream baseline = Make(ppm, "baseline", "");
    const Stream progressive = Make(ppm, "progressive", "-progressive");
    std::remove(ppm.c_str());
    ASSERT_GT(progressive.jpeg.size(), 1000u);

    struct Road {
        const char* name;
        std::function<int(const Stream&)> load;
        int progressiveCode;  // what the load of the progressive stream gives
        bool wholeBound;      // held to 1.25 times the picture in all
    };
    const std::vector<Road> roads = {
        {"the picture loader (LoadBrush)", [&](const Stream& s) { return h->Call("LoadBrush", {7, s.path}).code; },
         0, false},
        {"LoadPicture itself",
         [&](const Stream& s) {
             vlPictureData* picture = nullptr;
             int32_t w = 0, hh = 0, a = 0;
             const int code = LoadPicture(s.path.c_str(), nullptr, -1, 0, &picture, nullptr, nullptr, &w, &hh, &a);
             FreeImageData(picture);
             return code;
         },
         0, true},
        {"a picture through LoadAnim", [&](const Stream& s) { return h->Call("LoadAnim", {7, s.path}).code; }, 0,
         false},
        {"the clipboard's bytes",
         [&](const Stream& s) {
             vlFile* clip = FileOpen(":::clipboard", VL_MODE_WRITE);
             if (clip == nullptr || FileWrite(clip, s.jpeg.data(), int32_t(s.jpeg.size())) != int32_t(s.jpeg.size()))
                 return -1;
             FileClose(clip);
             return h->Call("LoadBrush", {7, ":::clipboard"}).code;
         },
         0, false},
        {"IsPicture", [&](const Stream& s) { return h->Call("IsPicture", {s.path}).code; }, 0, true},
        {"DecodeJPEG from memory",
         [&](const Stream& s) {
             uint32_t w = 0, hh = 0;
             uint32_t* pixels = nullptr;
             const int code = DecodeJPEG(s.jpeg.data(), s.jpeg.size(), &w, &hh, &pixels);
             FreeMemory(pixels);
             return code;
         },
         0, true},
        {"an AVI's Motion JPEG frame", [&](const Stream& s) { return h->Call("LoadAnim", {7, s.avi}).code; }, 0,
         false},
        {"the plug-ins' JPEG table", [&](const Stream& s) { return DecodeThroughPluginTable(s.jpeg); }, 0, true},
        // libav keeps every coefficient: beyond what the player's decoder
        // would keep in memory its Motion JPEG is refused, and LoadAnim
        // then finds no picture in the file.
        {"libav's Motion JPEG", [&](const Stream& s) { return h->Call("LoadAnim", {7, s.mov}).code; },
         ERR_LOADPICTURE2, false},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        int64_t growth[2] = {};
        // A road held to the whole bound needs no baseline to compare with.
        for (int progressiveStream = road.wholeBound ? 1 : 0; progressiveStream < 2; progressiveStream++) {
            int code = -1;
            growth[progressiveStream] = vltest::PeakMemoryGrowth(
                [&] { code = road.load(progressiveStream != 0 ? progressive : baseline); });
            EXPECT_EQ(code, progressiveStream != 0 ? road.progressiveCode : 0) << progressiveStream;
            for (const char* freeing : {"FreeBrush", "FreeAnim"}) h->Call(freeing, {7});
        }
        if (road.wholeBound) {
            EXPECT_LT(growth[1], kPicture * 5 / 4) << (growth[1] >> 20) << " MB";
        } else {
            EXPECT_LT(growth[1] - growth[0], kPicture / 4) << (growth[1] >> 20) << " MB against " << (growth[0] >> 20);
        }
    }
}

}  // namespace
}  // namespace jpegroads
