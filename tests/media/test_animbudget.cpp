// The frame memory budget of anims loaded into memory: files of a few
// hundred KB that announce gigabytes of frames are refused with ERR_MEM
// before any frame is decoded, with a peak far below their budget.

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>

#include "anim_fixture.h"
#include "animbudget_fixture.h"
#include "support/deadline.h"
#include "support/peakmemory.h"
#include "vm/errcodes.h"

namespace {

class AnimBudget : public AnimTest {};

// Each file's frames need many times its budget: LoadAnim refuses it at
// once, having held less than a single frame, and nothing is kept. The
// time and peak of each load are printed (the deadline only catches a
// load that runs on for minutes).
TEST_F(AnimBudget, FilesAnnouncingMoreThanTheirBudgetAreRefusedFirst) {
    struct Case {
        const char* name;
        int32_t width, height;
        mediatest::Bytes file;
    };
    const Case cases[] = {
        {"IFF ANIM, a 16384 x 16384 first frame", 16384, 16384, animbudget::IffAnim(16384, 16384, 4, 525000)},
        {"IFF ANIM, 3000 frames of 1024 x 1024", 1024, 1024, animbudget::IffAnim(1024, 1024, 3000, 398000)},
        {"GIF, 2048 x 2048 and 10000 images", 2048, 2048, animbudget::TinyFramesGif(2048, 2048, 10000, 234000)},
        {"GIF, 4096 x 4096 and 27000 images", 4096, 4096, animbudget::TinyFramesGif(4096, 4096, 27000, 621000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile("big", c.file);
        const uint64_t budget = AnimFrameMemoryBudget(c.file.size());
        int code = 0;
        int64_t peak = 0;
        const auto start = std::chrono::steady_clock::now();
        vltest::FinishesWithin(std::chrono::seconds(120), c.name, [&] {
            peak = vltest::PeakMemoryGrowth([&] { code = h->Call("LoadAnim", {1, path}).code; });
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %zu bytes, budget %llu MB, %.2f s, peak %lld KB\n", c.name, c.file.size(),
                    static_cast<unsigned long long>(budget >> 20), seconds, static_cast<long long>(peak >> 10));
        EXPECT_EQ(code, ERR_MEM);
        EXPECT_EQ(Anim(1), nullptr);
        EXPECT_LT(uint64_t(peak), budget);
        // Far less than a frame, or the first frame's planes (32 MB here).
        EXPECT_LT(peak, 8 << 20);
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

}  // namespace
