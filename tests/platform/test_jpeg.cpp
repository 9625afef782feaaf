// The JPEG codec: the encoder gives cjpeg's bytes for the same pixels, the
// decoder djpeg's pixels (baseline, progressive, greyscale, a stream cut
// short, progressive pictures whose coefficients go to the backing file),
// CMYK with and without Adobe's marker against the library's own samples,
// and the errors, a full disk among them.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <csetjmp>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/jpeg.h"
#include "platform/platform.h"
#include "support/netpbm.h"
#include "support/runcapture.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture with smooth areas and noise, so that every quality matters.
std::vector<uint32_t> Picture(int32_t w, int32_t h, uint32_t seed, bool noise) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            const uint32_t n = noise ? rng() & 0xFFFFFF : rng() & 0x0F0F0F;
            v[size_t(y * w + x)] = ((uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | 0x80) ^ n);
        }
    }
    return v;
}

// The colours' bytes in memory, A, R, G, B (or B, G, R, A), rows padded.
Bytes Memory(const std::vector<uint32_t>& colours, int32_t w, int32_t h, bool bgra, int32_t bytesPerRow) {
    Bytes b(size_t(bytesPerRow) * size_t(h), 0x5A);
    std::mt19937 rng(99);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            const uint32_t c = colours[size_t(y * w + x)];
            const uint8_t a = uint8_t(rng()), r = uint8_t(c >> 16), g = uint8_t(c >> 8), bl = uint8_t(c);
            uint8_t* p = b.data() + size_t(y) * size_t(bytesPerRow) + size_t(x) * 4;
            const uint8_t argb[4] = {a, r, g, bl}, bgra4[4] = {bl, g, r, a};
            std::memcpy(p, bgra ? bgra4 : argb, 4);
        }
    }
    return b;
}

// The library's own CMYK samples of a stream (the oracle of the CMYK
// conversion).
Bytes LibraryCMYK(const Bytes& jpeg, uint32_t* w, uint32_t* h) {
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), jpeg.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&c);
    *w = c.output_width;
    *h = c.output_height;
    Bytes samples(size_t(*w) * *h * 4);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = samples.data() + size_t(c.output_scanline) * *w * 4;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return samples;
}

// The names in a folder (without . and ..).
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

class JpegTest : public ::testing::Test {
protected:
    void TearDown() override { ShutdownFileLayer(); }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    Bytes Run(const std::vector<std::string>& args) const {
        std::string out;
        EXPECT_TRUE(vltest::RunCapture(args, &out)) << args[0];
        return Bytes(out.begin(), out.end());
    }

    void Write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // djpeg's colours of a file; a stream cut short makes djpeg warn (exit
    // status 2), so the status is not asked.
    vltest::Pnm Djpeg(const std::string& name) const {
        std::string out;
        vltest::RunCapture({"/usr/bin/djpeg", Path(name)}, &out);
        vltest::Pnm pnm;
        EXPECT_TRUE(vltest::ParsePnm(out, &pnm)) << name;
        return pnm;
    }

    // The decoder gives djpeg's pixels of the file, from memory and from
    // the file.
    void DecodesAsDjpeg(const std::string& name) const {
        const vltest::Pnm djpeg = Djpeg(name);
        std::ifstream file(Path(name), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(file)), {});
        for (bool fromFile : {false, true}) {
            uint32_t w = 0, h = 0;
            uint32_t* pixels = nullptr;
            ASSERT_EQ(fromFile ? DecodeJPEG(Path(name).c_str(), 0, &w, &h, &pixels)
                               : DecodeJPEG(bytes.data(), bytes.size(), &w, &h, &pixels),
                      0);
            ASSERT_EQ(int32_t(w), djpeg.width);
            ASSERT_EQ(int32_t(h), djpeg.height);
            for (size_t i = 0; i < djpeg.colours.size(); i++) ASSERT_EQ(pixels[i], djpeg.colours[i]) << i;
            FreeMemory(pixels);
        }
    }

    vltest::TempDir temp{"vljpegtest"};
    const std::string& dir = temp.path();
};

TEST_F(JpegTest, EncoderGivesCjpegsBytes) {
    struct Case {
        int32_t width, height, quality;
        bool noise;
    };
    // Odd sizes, noise at quality 100, and 8 x 8 at quality 100, whose
    // stream is larger than 3 bytes a pixel (the output area grows).
    for (const Case c : {Case{37, 21, 50, false}, Case{37, 21, 90, false}, Case{64, 48, 100, true},
                         Case{8, 8, 100, true}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " q" << c.quality);
        const std::vector<uint32_t> colours = Picture(c.width, c.height, 1, c.noise);
        ASSERT_TRUE(vltest::WritePPM(Path("in.ppm"), c.width, c.height, colours));
        const Bytes cjpeg = Run({"/usr/bin/cjpeg", "-quality", std::to_string(c.quality), Path("in.ppm")});
        if (c.width == 8) {
            EXPECT_GT(cjpeg.size(), size_t(c.width * c.height * 3));
        }
        for (bool bgra : {false, true}) {
            const int32_t bytesPerRow = c.width * 4 + 12;
            const Bytes memory = Memory(colours, c.width, c.height, bgra, bytesPerRow);
            vlJPEGEncodeJob job{};
            job.pixels = memory.data();
            job.bytesPerRow = uint32_t(bytesPerRow);
            job.width = uint32_t(c.width);
            job.height = uint32_t(c.height);
            job.quality = c.quality;
            job.bgra = bgra ? 1 : 0;
            ASSERT_EQ(EncodeJPEG(&job), 0);
            ASSERT_NE(job.buffer, nullptr);
            EXPECT_EQ(job.data, job.buffer->data);
            EXPECT_EQ(Bytes(job.data, job.data + job.length), cjpeg) << bgra;
            FreeJPEGBuffer(job.buffer);
        }
    }
}

TEST_F(JpegTest, DecoderGivesDjpegsPixels) {
    const std::vector<uint32_t> colours = Picture(45, 29, 2, false);
    ASSERT_TRUE(vltest::WritePPM(Path("in.ppm"), 45, 29, colours));
    Write("baseline.jpg", Run({"/usr/bin/cjpeg", "-quality", "85", Path("in.ppm")}));
    Write("progressive.jpg", Run({"/usr/bin/cjpeg", "-progressive", Path("in.ppm")}));
    Write("grey.jpg", Run({"/usr/bin/cjpeg", "-grayscale", Path("in.ppm")}));
    std::ifstream in(Path("baseline.jpg"), std::ios::binary);
    Bytes cut((std::istreambuf_iterator<char>(in)), {});
    // Cut halfway through the scan.
    const std::string text(cut.begin(), cut.end());
    const size_t scan = text.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    cut.resize(scan + (cut.size() - scan) / 2);
    Write("cut.jpg", cut);
    for (const char* name : {"baseline.jpg", "progressive.jpg", "grey.jpg", "cut.jpg"}) {
        SCOPED_TRACE(name);
        DecodesAsDjpeg(name);
    }
}

// Coefficients beyond the allowance (4 MB at these sizes) live in a file
// without a name, a window of rows at a time: the pixels are djpeg's, from
// memory and from a file, for every sampling and an odd size, and nothing
// is left open or in the run's folder.
TEST_F(JpegTest, ProgressiveCoefficientsThroughTheBackingFile) {
    ASSERT_TRUE(vltest::WritePPM(Path("in.ppm"), 1601, 1203, Picture(1601, 1203, 5, false)));
    const std::string folder = GetAssignDir("T");
    const size_t descriptors = Entries("/proc/self/fd").size();
    for (const char* sampling : {"1x1", "2x2", "2x1"}) {
        SCOPED_TRACE(sampling);
        Write("p.jpg", Run({"/usr/bin/cjpeg", "-progressive", "-sample", sampling, Path("in.ppm")}));
        DecodesAsDjpeg("p.jpg");
    }
    EXPECT_EQ(Entries("/proc/self/fd").size(), descriptors);
    EXPECT_TRUE(Entries(folder).empty());
}

// A disk without room for the coefficients (a file size limit stands in
// for it) is ERR_MEM before any scan is read, and a stream broken after
// the file was made is the stream's error: neither leaves the file open
// or anything in the run's folder.
TEST_F(JpegTest, AFullDiskAndABrokenScanLeaveNothing) {
    ASSERT_TRUE(vltest::WritePPM(Path("in.ppm"), 1601, 1203, Picture(1601, 1203, 6, false)));
    Bytes jpeg = Run({"/usr/bin/cjpeg", "-progressive", "-sample", "1x1", Path("in.ppm")});
    const std::string folder = GetAssignDir("T");
    const size_t descriptors = Entries("/proc/self/fd").size();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        uint32_t w = 0, h = 0;
        uint32_t* pixels = nullptr;
        const int code = DecodeJPEG(jpeg.data(), jpeg.size(), &w, &h, &pixels);
        _exit(code == ERR_MEM && pixels == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The last scan's header made to name no component.
    size_t last = 0;
    for (size_t i = 0; i + 4 < jpeg.size(); i++) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
    }
    ASSERT_NE(last, 0u);
    jpeg[last + 4] = 0;
    uint32_t w = 0, h = 0;
    uint32_t* pixels = nullptr;
    EXPECT_EQ(DecodeJPEG(jpeg.data(), jpeg.size(), &w, &h, &pixels), ERR_LOADPICTURE2);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(Entries("/proc/self/fd").size(), descriptors);
    EXPECT_TRUE(Entries(folder).empty());
}

// A decoder of the library's own under the store (as a plug-in's is) that
// reads a progressive header beyond the pixel limit, which nothing else
// refuses there, is out of memory when the arrays are made: no file of
// the size the header names is reserved.
struct JumpingErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
void JumpOut(j_common_ptr c) { longjmp(reinterpret_cast<JumpingErrors*>(c->err)->jump, 1); }

int StartBeyondTheLimit(const Bytes& jpeg) {
    jpeg_decompress_struct c{};
    JumpingErrors e{};
    c.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = JumpOut;
    if (setjmp(e.jump) != 0) {
        const int code = e.pub.msg_code;
        jpeg_destroy_decompress(&c);
        return code;
    }
    jpeg_create_decompress(&c);
    if (!BoundJPEGCoefficients(&c)) return -1;
    jpeg_mem_src(&c, jpeg.data(), jpeg.size());
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    jpeg_destroy_decompress(&c);
    return 0;
}

TEST_F(JpegTest, TheStoreReservesNoFileBeyondThePixelLimit) {
    ASSERT_TRUE(vltest::WritePPM(Path("in.ppm"), 16, 16, Picture(16, 16, 7, false)));
    Bytes jpeg = Run({"/usr/bin/cjpeg", "-progressive", "-sample", "1x1", Path("in.ppm")});
    // 20000 x 14000 pixels, beyond 2^28; their coefficients would take 1.6 GB.
    for (size_t i = 2; i + 9 <= jpeg.size(); i++) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) {
            jpeg[i + 5] = 14000 >> 8, jpeg[i + 6] = 14000 & 255, jpeg[i + 7] = 20000 >> 8, jpeg[i + 8] = 20000 & 255;
            break;
        }
    }
    EXPECT_EQ(StartBeyondTheLimit(jpeg), JERR_OUT_OF_MEMORY);
}

TEST_F(JpegTest, CMYKWithAndWithoutAdobesMarker) {
    ASSERT_TRUE(vltest::WritePPM(Path("in.ppm"), 23, 11, Picture(23, 11, 3, false)));
    std::string out;
    ASSERT_TRUE(vltest::RunCapture({"/usr/bin/convert", Path("in.ppm"), "-colorspace", "CMYK", "jpeg:-"}, &out));
    const Bytes adobe(out.begin(), out.end());
    // The same stream without its APP14 segment.
    Bytes plain;
    for (size_t i = 2; i + 4 <= adobe.size();) {
        if (adobe[i] == 0xFF && adobe[i + 1] == 0xEE) {
            const size_t length = size_t(adobe[i + 2]) << 8 | adobe[i + 3];
            plain.assign(adobe.begin(), adobe.begin() + long(i));
            plain.insert(plain.end(), adobe.begin() + long(i + 2 + length), adobe.end());
            break;
        }
        i += 2 + (size_t(adobe[i + 2]) << 8 | adobe[i + 3]);
    }
    ASSERT_FALSE(plain.empty());
    for (bool marker : {true, false}) {
        SCOPED_TRACE(marker);
        const Bytes& jpeg = marker ? adobe : plain;
        uint32_t lw = 0, lh = 0, w = 0, h = 0;
        const Bytes cmyk = LibraryCMYK(jpeg, &lw, &lh);
        uint32_t* pixels = nullptr;
        ASSERT_EQ(DecodeJPEG(jpeg.data(), jpeg.size(), &w, &h, &pixels), 0);
        ASSERT_EQ(w, lw);
        ASSERT_EQ(h, lh);
        for (size_t i = 0; i < size_t(w) * h; i++) {
            uint32_t s[4];
            for (int k = 0; k < 4; k++) s[k] = marker ? cmyk[i * 4 + size_t(k)] : 255 - cmyk[i * 4 + size_t(k)];
            // Rounded to the nearest, as other readers (Pillow) convert.
            const uint32_t want = (s[0] * s[3] + 127) / 255 << 16 | (s[1] * s[3] + 127) / 255 << 8 |
                                  (s[2] * s[3] + 127) / 255;
            ASSERT_EQ(pixels[i], want) << i;
        }
        FreeMemory(pixels);
    }
}

TEST_F(JpegTest, HeaderOnlyAndErrors) {
    ASSERT_TRUE(vltest::WritePPM(Path("in.ppm"), 16, 16, Picture(16, 16, 4, false)));
    Bytes jpeg = Run({"/usr/bin/cjpeg", Path("in.ppm")});
    // The frame header made to announce 65500 x 65500, beyond the picture
    // limit: the header alone reads, the pixels are refused unallocated.
    for (size_t i = 2; i + 9 <= jpeg.size(); i++) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            for (size_t k : {i + 5, i + 7}) jpeg[k] = 0xFF, jpeg[k + 1] = 0xDC;
            break;
        }
    }
    uint32_t w = 0, h = 0;
    ASSERT_EQ(DecodeJPEG(jpeg.data(), jpeg.size(), &w, &h, nullptr), 0);
    EXPECT_EQ(w, 65500u);
    EXPECT_EQ(h, 65500u);
    uint32_t* pixels = nullptr;
    EXPECT_EQ(DecodeJPEG(jpeg.data(), jpeg.size(), &w, &h, &pixels), ERR_MEM);
    EXPECT_EQ(pixels, nullptr);

    // Empty and broken streams; a missing file.
    Write("empty.jpg", {});
    EXPECT_EQ(DecodeJPEG(Path("empty.jpg").c_str(), 0, &w, &h, &pixels), ERR_LOADPICTURE2);
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    EXPECT_EQ(DecodeJPEG(text.data(), text.size(), &w, &h, &pixels), ERR_LOADPICTURE2);
    EXPECT_EQ(DecodeJPEG(jpeg.data(), 300, &w, &h, nullptr), ERR_LOADPICTURE2);  // cut inside the tables
    const std::string missing = Path("missing.jpg");
    EXPECT_EQ(DecodeJPEG(missing.c_str(), 0, &w, &h, &pixels), ERR_READFILE);
    EXPECT_EQ(std::string(ErrorStringBuffer), missing);
    EXPECT_EQ(pixels, nullptr);

    // A job the library refuses (no rows) leaves nothing behind.
    const uint32_t one = 0;
    vlJPEGEncodeJob job{};
    job.pixels = reinterpret_cast<const uint8_t*>(&one);
    job.bytesPerRow = 4;
    job.width = 1;
    job.height = 0;
    EXPECT_EQ(EncodeJPEG(&job), ERR_MEM);
    EXPECT_EQ(job.buffer, nullptr);
}

}  // namespace
