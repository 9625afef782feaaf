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

// Blank frames made at once (CreateLayer's frames, ModifyAnimFrames,
// ModifyLayerFrames) fit 1 GiB together with all that each holds (10 x 10
// frames hold 580 bytes, 644 with a mask, 740 with an alpha plane), and one
// frame fits whenever the picture limit admits its size, however much its
// records and planes add.
TEST_F(AnimBudget, BlankFramesKeepToTheirBudgetAndOneFrameToThePictureLimit) {
    constexpr int64_t kBudget = int64_t(1) << 30;
    struct Case {
        const char* name;
        int64_t frames;
        int32_t w, h;
        bool mask, alpha, fits;
    } cases[] = {
        {"one 16384 x 16384 frame", 1, 16384, 16384, false, false, true},
        {"one 16384 x 16384 frame with a mask", 1, 16384, 16384, true, false, true},
        {"one 16384 x 16384 frame with an alpha plane", 1, 16384, 16384, false, true, true},
        {"one 65536 x 4096 frame", 1, 65536, 4096, false, true, true},
        {"one frame past the picture limit", 1, 16385, 16384, false, false, false},
        {"two 16384 x 8192 frames", 2, 16384, 8192, false, false, false},
        {"no frame", 0, 10, 10, false, false, true},
        {"10 x 10 frames at the budget", kBudget / 580, 10, 10, false, false, true},
        {"one more", kBudget / 580 + 1, 10, 10, false, false, false},
        {"10 x 10 frames with masks at the budget", kBudget / 644, 10, 10, true, false, true},
        {"one more with masks", kBudget / 644 + 1, 10, 10, true, false, false},
        {"10 x 10 frames with alpha planes at the budget", kBudget / 740, 10, 10, false, true, true},
        {"one more with alpha planes", kBudget / 740 + 1, 10, 10, false, true, false},
        {"2^31 - 1 frames of 1 x 1", 2147483647, 1, 1, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BlankFramesFit(c.frames, c.w, c.h, c.mask, c.alpha), c.fits) << c.name;
    }
    // ModifyAnimFrames keeps to it before it makes a frame; an anim of
    // frames made from a brush grows within it.
    Ok("CreateBrush", {5, 10, 10, 0xFF0000});
    Ok("CreateAnim", {1, 5, 10, 10, 1, 1});
    for (double frames : {double(kBudget / 580 + 1), 2147483646.0}) {
        EXPECT_EQ(h->Call("ModifyAnimFrames", {1, frames}).code, ERR_MEM) << frames;
        EXPECT_EQ(Anim(1)->frameCount, 1);
    }
    Ok("ModifyAnimFrames", {1, 1000});
    EXPECT_EQ(Anim(1)->frameCount, 1001);
}

}  // namespace
