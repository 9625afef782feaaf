/*
 * Runs effect 36 between two 40 x 30 pictures and expects success, 31 recorded piece lists and the
 * second picture's colours in the window.
 */
#include "fx_fixture.h"

namespace {

TEST_F(FXTest, Smoke) {
    vlDisplay* d = Scene(40, 30);
    PictureBGPic(2, 40, 30, 2);
    auto r = Effect("DisplayTransitionFX", {2, 36});
    EXPECT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(rec.pieces.size(), 31u);
    std::vector<uint32_t> want;
    for (int y = 0; y < 30; y++) for (int x = 0; x < 40; x++) want.push_back(Colour(2, x, y) & 0xFFFFFF);
    EXPECT_EQ(Window(d), want);
}

}  // namespace
