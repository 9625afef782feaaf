// The frame memory budget of anims loaded into memory: files of a few
// hundred KB that announce gigabytes of frames are refused with ERR_MEM
// before any frame is decoded, with a peak far below their budget. And the
// budget of blank frames made at once: 1 GiB together, one frame as large
// as the picture limit allows.

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>

#include "anim_fixture.h"
#include "animbudget_fixture.h"
#include "support/deadline.h"
#include "support/peakmemory.h"
#include "vm/errcodes.h"

#ifdef __SANITIZE_ADDRESS__
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

class AnimBudget : public AnimTest {};

// Each file's frames need many times its budget: LoadAnim refuses it at
// once, having held less than a single frame, and nothing is kept (the
// deadline only catches a load that runs on for minutes).
TEST_F(AnimBudget, FilesAnnouncingMoreThanTheirBudgetAreRefusedFirst) {
    for (const animbudget::OversizedFile& c : animbudget::OversizedFiles()) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile("big", c.bytes);
        const uint64_t budget = AnimFrameMemoryBudget(c.bytes.size());
        int code = 0;
        int64_t peak = 0;
        vltest::FinishesWithin(std::chrono::seconds(120), c.name, [&] {
            peak = vltest::PeakMemoryGrowth([&] { code = h->Call("LoadAnim", {1, path}).code; });
        });
        EXPECT_EQ(code, ERR_MEM);
        EXPECT_EQ(Anim(1), nullptr);
        EXPECT_LT(uint64_t(peak), budget);
        // Far less than a frame of 2048 x 2048 or more, or the first
        // frame's planes (96 MB for the 16384 x 16384 one).
        EXPECT_LT(peak, 24 << 20);
    }
}

// A budget of exactly what the load takes by the count loads the file (the
// reader's buffers, the padded bitmaps and the frame being converted
// included), a byte less refuses it; an IFF ANIM's loop frames left out by
// "skiploopframes" are not counted. The peak stays within the count
// (AddressSanitizer's quarantine keeps freed frames, so only without it).
TEST_F(AnimBudget, TheCountIsWhatTheLoadHolds) {
    struct Case {
        const char* name;
        mediatest::Bytes file;
        int32_t frames;  // loaded
        vltest::Table options;
    };
    const Case cases[] = {
        {"GIF", animbudget::TinyFramesGif(259, 256, 16, 0), 16, {}},
        {"IFF ANIM", animbudget::IffAnim(1027, 1024, 8, 0), 8, {}},
        {"IFF ANIM, loop frames left out", animbudget::IffAnim(1027, 1024, 8, 0), 6, {{"skiploopframes", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile("counted", c.file);
        vlAnimHandle* handle = nullptr;
        int32_t w = 0, hh = 0, n = 0, alpha = 0;
        ASSERT_EQ(OpenAnimFile(path.c_str(), 0, &handle, &w, &hh, &n, &alpha), 0);
        const uint64_t need = AnimFileLoadBytes(w, hh, c.frames, -1, 0, 0, 1, AnimFileWorkBytes(handle));
        CloseAnimFile(handle);
        const uint64_t fileShare = c.file.size() * kAnimFrameBytesPerFileByte;
        ASSERT_GT(need, fileShare);
        AnimFrameMemoryBase = need - fileShare - 1;
        EXPECT_EQ(h->Call("LoadAnim", {1, path, c.options}).code, ERR_MEM);
        EXPECT_EQ(Anim(1), nullptr);
        AnimFrameMemoryBase++;
        // Freed blocks that the allocator keeps would make the load's own
        // pages look old.
        malloc_trim(0);
        const int64_t peak = vltest::PeakMemoryGrowth([&] { Ok("LoadAnim", {1, path, c.options}); });
        ASSERT_NE(Anim(1), nullptr);
        EXPECT_EQ(Anim(1)->frameCount, c.frames);
        EXPECT_EQ(AnimPixel(1, c.frames, w - 1, hh - 1), 0u);
#ifndef __SANITIZE_ADDRESS__
        EXPECT_LT(uint64_t(peak), need);
#else
        (void)peak;
#endif
        Ok("FreeAnim", {1});
    }
}

// What the memory in use grows by: the allocator's count of the bytes
// its blocks hold (AddressSanitizer's own allocator counts what was asked
// for, without its red zones).
size_t BytesInUse() {
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Blank frames made at once (CreateLayer's frames, ModifyAnimFrames,
// ModifyLayerFrames) fit 1 GiB together with all that each holds, and one
// frame fits whenever the picture limit admits its size, however much its
// records and planes add.
TEST_F(AnimBudget, BlankFramesKeepToTheirBudgetAndOneFrameToThePictureLimit) {
    constexpr int64_t kBudget = int64_t(1) << 30;
    struct Single {
        const char* name;
        int32_t w, h;
        bool mask, alpha, fits;
    } singles[] = {
        {"one 16384 x 16384 frame", 16384, 16384, false, false, true},
        {"one 16384 x 16384 frame with a mask", 16384, 16384, true, false, true},
        {"one 16384 x 16384 frame with an alpha plane", 16384, 16384, false, true, true},
        {"one 65536 x 4096 frame", 65536, 4096, false, true, true},
        {"one frame past the picture limit", 16385, 16384, false, false, false},
    };
    for (const Single& c : singles) EXPECT_EQ(BlankFramesFit(1, c.w, c.h, c.mask, c.alpha), c.fits) << c.name;
    EXPECT_FALSE(BlankFramesFit(2, 16384, 8192, false, false)) << "two 16384 x 8192 frames";
    EXPECT_TRUE(BlankFramesFit(0, 10, 10, false, false)) << "no frame";
    EXPECT_FALSE(BlankFramesFit(2147483647, 1, 1, false, false)) << "2^31 - 1 frames of 1 x 1";

    // The frames the budget admits at most, against what a frame made by
    // ModifyAnimFrames really holds (its bitmap, mask or alpha plane and
    // its records, measured over a thousand of them): together they hold
    // no more than the budget (within 1 %: the call's own small blocks are
    // in the measure), and the budget turns away no more than a fifth of
    // what would fit.
    struct Kind {
        const char* name;
        vltest::Table options;
        bool mask, alpha;
    } kinds[] = {
        {"10 x 10 frames", {}, false, false},
        {"10 x 10 frames with masks", {{"mask", 1}}, true, false},
        {"10 x 10 frames with alpha planes", {{"alphachannel", 1}}, false, true},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        int64_t lo = 1, hi = kBudget;  // BlankFramesFit(lo) holds, BlankFramesFit(hi) does not
        while (hi - lo > 1) {
            const int64_t mid = lo + (hi - lo) / 2;
            (BlankFramesFit(mid, 10, 10, k.mask, k.alpha) ? lo : hi) = mid;
        }
        Ok("CreateBrush", {5, 10, 10, 0xFF0000, k.options});
        Ok("CreateAnim", {1, 5, 10, 10, 1, 1});
        ASSERT_EQ(Anim(1)->frameMasks[0] != nullptr, k.mask);
        ASSERT_EQ(Anim(1)->frameAlphas[0] != nullptr, k.alpha);
        // The frame arrays grow with the count: they are measured beside
        // the frames, and counted in the budget by the frame too.
        Ok("ModifyAnimFrames", {1, 999});
        const size_t before = BytesInUse();
        Ok("ModifyAnimFrames", {1, 1000});
        const double each = double(BytesInUse() - before) / 1000;
        EXPECT_EQ(Anim(1)->frameCount, 2000);
        EXPECT_LE(double(lo) * each, 1.01 * double(kBudget)) << lo << " frames of " << each << " bytes";
        EXPECT_GE(double(lo) * each, 0.8 * double(kBudget)) << lo << " frames of " << each << " bytes";
        EXPECT_EQ(h->Call("ModifyAnimFrames", {1, double(hi)}).code, ERR_MEM);
        EXPECT_EQ(Anim(1)->frameCount, 2000);
        Ok("FreeAnim", {1});
        Ok("FreeBrush", {5});
    }
    // ModifyAnimFrames keeps to it before it makes a frame.
    Ok("CreateBrush", {5, 10, 10, 0xFF0000});
    Ok("CreateAnim", {1, 5, 10, 10, 1, 1});
    EXPECT_EQ(h->Call("ModifyAnimFrames", {1, 2147483646.0}).code, ERR_MEM);
    EXPECT_EQ(Anim(1)->frameCount, 1);
}

}  // namespace
