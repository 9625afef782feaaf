// The frame memory budget of anims loaded into memory: files of a few
// hundred KB that announce gigabytes of frames are refused with ERR_MEM
// before any frame is decoded, with a peak far below their budget.

#include <gtest/gtest.h>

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
        EXPECT_LT(uint64_t(peak), uint64_t(c.width) * uint64_t(c.height) * 4);
    }
}

}  // namespace
