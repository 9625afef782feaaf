// Brush records and the brush commands of pixels and creation: lookups and
// their refusals, freeing, copies, single pixels, the pixel table, blank,
// gradient and textured brushes, and the plug-in brush slots.

#include <cstdio>

#include "image/brush_fixture.h"
#include "image/fill.h"
#include "pixel/gradient.h"
#include "plugins/plugin.h"
#include "plugins/plugin_api.h"

namespace {

using vltest::Nil;
using vltest::Table;

// Plain numbers and handles fail differently: a missing number gives ERR_FINDBRUSH with the number
// in the message, a dead handle gives ERR_FINDARRAY with a text that names no id.
TEST_F(BrushTest, LookupAndFreeing) {
    vltest::Result r = h->Call("FreeBrush", {9});
    EXPECT_EQ(r.code, ERR_FINDBRUSH);
    EXPECT_EQ(r.message, "Could not find brush 9!");

    // An automatic id is found only by its handle, and stays dead once freed.
    r = Ok("CreateBrush", {Nil, 4, 4});
    // Kept in a variable of its own because r is overwritten by later calls, while the dead handle
    // is still tried after brush 1 exists.
    const vlObjectId handle = r[0].id();
    ASSERT_NE(handle.handle, nullptr);
    EXPECT_EQ(h->Call("ReadBrushPixel", {0, 0, 0}).code, ERR_FINDBRUSH);
    Ok("FreeBrush", {handle});
    r = h->Call("FreeBrush", {handle});
    EXPECT_EQ(r.code, ERR_FINDARRAY);
    EXPECT_EQ(r.message, "Requested object not found!");
    // A new brush at the same address is not the old handle's.
    Ok("CreateBrush", {1, 4, 4});
    EXPECT_EQ(h->Call("ReadBrushPixel", {handle, 0, 0}).code, ERR_FINDARRAY);

    // A locked brush refuses FreeBrush, also internally without reporting,
    // and every modifying command.
    Brush(1)->lock = 1;
    EXPECT_EQ(h->Call("FreeBrush", {1}).code, ERR_LOCKEDOBJ);
    EXPECT_EQ(FreeBrushById(vm, {1, nullptr}, 0), ERR_LOCKEDOBJ);
    EXPECT_EQ(h->Call("CreateBrush", {1, 2, 2}).code, ERR_LOCKEDOBJ);
    EXPECT_EQ(h->Call("WriteBrushPixel", {1, 0, 0, 0}).code, ERR_LOCKEDOBJ);
    // The lock has to come off before the FreeBrush below, which would otherwise be refused.
    // Reaching the record through Brush(1) here also relies on the refused CreateBrush having left
    // it in place.
    Brush(1)->lock = 0;
    EXPECT_EQ(FreeBrushById(vm, {5, nullptr}, 0), 0);  // missing, not reported
    Ok("FreeBrush", {1});
    // Zero covers both the automatic brush and brush 1, and shows that the refused calls left no
    // record behind.
    EXPECT_EQ(Count(), 0);
}

// One record is walked through the states by setting its fields directly, so no vector file or
// hardware support is needed. Each state is undone before the next one, so that a single condition
// explains each refusal.
TEST_F(BrushTest, LookupRefusals) {
    vlBrush* b = nullptr;
    vlObjectId two{2, nullptr};
    ASSERT_EQ(CreateBrushObject(&two, 3, 3, 0, 0, 0, 0, 0, &b), 0);
    b->imageType = VL_BRUSH_VECTOR;
    vlBrush* found = nullptr;
    // The flag belongs to the caller: the same vector brush is refused with VL_FINDBRUSH_NOVECTOR
    // and found with flags 0 on the next line.
    EXPECT_EQ(FindBrush(vm, {2, nullptr}, &found, VL_FINDBRUSH_NOVECTOR), ERR_BRUSHTYPE);
    EXPECT_EQ(FindBrush(vm, {2, nullptr}, &found, 0), 0);
    EXPECT_EQ(found, b);
    // A vector brush's pixels cannot be written; a hardware one is refused
    // unless the caller accepts it.
    EXPECT_EQ(h->Call("WriteBrushPixel", {2, 0, 0, 0}).code, ERR_BRUSHTYPE);
    b->imageType = VL_BRUSH_RASTER;
    b->hardware = 1;
    EXPECT_EQ(FindBrush(vm, {2, nullptr}, &found, 0), ERR_HWBRUSH);
    EXPECT_EQ(FindBrush(vm, {2, nullptr}, &found, VL_FINDBRUSH_HARDWARE), 0);
    EXPECT_EQ(h->Call("ReadBrushPixel", {2, 0, 0}).code, ERR_HWBRUSH);
    EXPECT_EQ(h->Call("BrushToRGBArray", {2}).code, ERR_HWBRUSH);
    // GetBrushBitmaps counts the other way from FindBrush: 0 means that no brush was delivered and
    // 1 means success, whereas FindBrush returns 0 on success and an error code otherwise.
    EXPECT_EQ(GetBrushBitmaps(vm, {2, nullptr}, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    b->hardware = 0;
    // Pending brushes are skipped unless asked for.
    b->pendingFree = 1;
    EXPECT_EQ(FindBrush(vm, {2, nullptr}, &found, 0), ERR_FINDBRUSH);
    EXPECT_EQ(FindBrush(vm, {2, nullptr}, &found, VL_FINDBRUSH_PENDING), 0);
    EXPECT_EQ(GetBrushBitmaps(vm, {2, nullptr}, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    b->pendingFree = 0;
    vlBitMap* bitmap = nullptr;
    int32_t w = 0, hgt = 0;
    // Outputs the caller does not want may be null, here the mask and the alpha. The bitmap handed
    // out is the brush's own and not a copy, as the pointer comparison below shows.
    EXPECT_EQ(GetBrushBitmaps(vm, {2, nullptr}, &bitmap, nullptr, nullptr, &w, &hgt), 1);
    EXPECT_EQ(bitmap, b->bitmap);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(hgt, 3);
}

// The guard depends on three things together: CurrentDisplay, the object named by that display's
// selectionBGPic, and its outputKind. The test builds this state by hand instead of running a
// select command.
TEST_F(BrushTest, SelectedBrushIsGuarded) {
    Ok("CreateBrush", {1, 4, 4});
    Ok("CreateDisplay", {1});
    vlDisplay* d = Display(1);
    vlBGPic selection{};
    selection.selectedType = VL_OBJ_BRUSH;
    selection.selectedObject = {1, nullptr};
    d->selectionBGPic = &selection;
    // With this kind the selected brush may not be changed. Further down only the kind is switched
    // to 21, and the same FreeBrush call then succeeds with the selection still in place.
    d->outputKind = 3;
    vlDisplay* previous = CurrentDisplay;
    CurrentDisplay = d;
    EXPECT_EQ(h->Call("FreeBrush", {1}).code, ERR_MODIFYABR);
    EXPECT_EQ(h->Call("CreateBrush", {1, 2, 2}).code, ERR_MODIFYABR);
    EXPECT_EQ(h->Call("WriteBrushPixel", {1, 0, 0, 0}).code, ERR_MODIFYABR);
    EXPECT_EQ(h->Call("ReplaceColors", {1, vltest::List{0, 1}}).code, ERR_MODIFYABR);
    // Reading is no change.
    Ok("ReadBrushPixel", {1, 0, 0});
    d->outputKind = 21;
    Ok("FreeBrush", {1});
    // The selection is a local variable, so the display must not keep its address once this test
    // returns. CurrentDisplay is global and gets its former value back for the same reason.
    d->selectionBGPic = nullptr;
    CurrentDisplay = previous;
}

TEST_F(BrushTest, ReadAndWritePixels) {
    // The three brushes cover the three forms a pixel's second value can take: -1 without mask or
    // alpha, a mask bit of 0 or 1, and an alpha byte.
    Ok("CreateBrush", {1, 4, 3, 0x102030});
    Ok("CreateBrush", {2, 4, 3, 0, Table{{"mask", 1}}});
    Ok("CreateBrush", {3, 4, 3, 0, Table{{"alphachannel", 1}, {"clear", 1}}});
    // On a 4 x 3 brush x = 4 and y = 3 are the first positions outside, and 3,2 is the last one
    // inside. Outside reads give 4294967295 (0xFFFFFFFF), which cannot be mistaken for a stored
    // colour of 24 bits. The VL_CENTER row proves only that the position falls inside, since brush
    // 1 has one colour throughout.
    struct Case {
        int id, x, y;
        double colour, second;
    } cases[] = {
        {1, -1, 0, 4294967295.0, -1},  // outside
        {1, 4, 0, 4294967295.0, -1},
        {1, 0, 3, 4294967295.0, -1},
        {1, 3, 2, 0x102030, -1},  // no mask, no alpha
        {2, 0, 0, 0, 1},          // a visible mask bit
        {3, 1, 1, 0, 0},          // a cleared alpha plane
        {1, VL_CENTER, VL_CENTER, 0x102030, -1},
    };
    for (const Case& c : cases) {
        const vltest::Result r = Ok("ReadBrushPixel", {c.id, c.x, c.y});
        EXPECT_EQ(r[0], c.colour) << c.id << " " << c.x << "," << c.y;
        EXPECT_EQ(r[1], c.second) << c.id << " " << c.x << "," << c.y;
    }

    // Only RRGGBB is stored; outside is no error.
    Ok("WriteBrushPixel", {1, 1, 1, 0xAB112233u});
    EXPECT_EQ(Ok("ReadBrushPixel", {1, 1, 1})[0], 0x112233);
    Ok("WriteBrushPixel", {1, 10, 10, 0});
    Ok("WriteBrushPixel", {1, -1, 0, 0, 0});
    // Alpha 0 hides a masked pixel, any other value shows it.
    Ok("WriteBrushPixel", {2, 2, 1, 0xFF, 0});
    EXPECT_EQ(Ok("ReadBrushPixel", {2, 2, 1})[1], 0);
    Ok("WriteBrushPixel", {2, 2, 1, 0xFF, 128});
    // The 128 comes back as 1 because a mask keeps one bit per pixel and not the level that was
    // written.
    EXPECT_EQ(Ok("ReadBrushPixel", {2, 2, 1})[1], 1);
    // An alpha plane takes the byte.
    Ok("WriteBrushPixel", {3, 0, 2, 0xFF, 0x1C8});
    // 0x1C8 does not fit in a byte. Its low byte 0xC8 (200) is stored, so the value is cut off and
    // not limited to 255.
    EXPECT_EQ(Ok("ReadBrushPixel", {3, 0, 2})[1], 0xC8);
    // A brush with neither ignores the alpha.
    Ok("WriteBrushPixel", {1, 0, 0, 0x445566, 0});
    EXPECT_EQ(Ok("ReadBrushPixel", {1, 0, 0})[1], -1);
}

TEST_F(BrushTest, BrushToRGBArray) {
    Ok("CreateBrush", {1, 2, 2, 0xFFFFFF});
    vltest::Result r = Ok("BrushToRGBArray", {1});
    // Here 4294967295 is opaque white, 0xFFFFFFFF: a brush with neither mask nor alpha is given
    // alpha 0xFF. The table starts at index 0, so the nil at index 4 confirms exactly 2 x 2
    // entries.
    for (int i = 0; i < 4; i++) EXPECT_EQ(r[0][i], 4294967295.0) << i;
    EXPECT_TRUE(r[0][4].IsNil());
    // Alpha from the alpha plane, else the mask, inverted on request.
    Ok("CreateBrush", {2, 3, 1, 0x123456, Table{{"mask", 1}}});
    Ok("WriteBrushPixel", {2, 1, 0, 0x123456, 0});
    r = Ok("BrushToRGBArray", {2, 1});
    // The second argument 1 inverts the alpha: the visible pixel 0 goes from 0xFF to 0x00, and the
    // hidden pixel 1 goes from 0x00 to 0xFF.
    EXPECT_EQ(r[0][0], double(0x00123456));
    EXPECT_EQ(r[0][1], double(0xFF123456u));
    Ok("CreateBrush", {3, 2, 1, 0x010203, Table{{"alphachannel", 1}}});
    Ok("WriteBrushPixel", {3, 1, 0, 0x010203, 0x40});
    r = Ok("BrushToRGBArray", {3});
    EXPECT_EQ(r[0][0], double(0xFF010203u));
    EXPECT_EQ(r[0][1], double(0x40010203u));
}

TEST_F(BrushTest, CreateBrush) {
    EXPECT_EQ(h->Call("CreateBrush", {Nil, 0, 10}).code, ERR_BADDIMENSIONS);
    EXPECT_EQ(h->Call("CreateBrush", {1, 10, -1}).code, ERR_BADDIMENSIONS);
    EXPECT_EQ(h->Call("CreateBrush", {1, 10, 10, 0, 5}).code, ERR_TABEXPECTED);
    Ok("CreateBrush", {1, 6, 5, 0xFF0000});
    // Kept to compare after the refused call. An equal pointer alone proves little, because a new
    // record may land at the same address, so the width is checked too: 6 and not 10.
    vlBrush* first = Brush(1);
    // Both planes asked for: refused before brush 1 is touched.
    EXPECT_EQ(h->Call("CreateBrush", {1, 10, 10, 0, Table{{"mask", 1}, {"alphachannel", 1}}}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(Brush(1), first);
    EXPECT_EQ(first->width, 6);
    EXPECT_EQ(first->keyColor, 0xFFFFFFFFu);
    EXPECT_EQ(Pixels(first), std::vector<uint32_t>(30, 0xFF0000));

    // Replacing the id; a mask brings the CreateBrush key colour.
    Ok("CreateBrush", {1, 3, 2, 0x00FF00, Table{{"mask", 1}, {"clear", 1}}});
    EXPECT_EQ(Count(), 1);
    vlBrush* b = Brush(1);
    EXPECT_EQ(b->keyColor, VL_BRUSH_CREATEDKEY);
    EXPECT_EQ(Ok("ReadBrushPixel", {1, 2, 1})[1], 0);
    // The row length equals the width of 3, so rows follow each other without padding.
    EXPECT_EQ(b->sourceRowLength, 3);
    const vltest::Result r = Ok("CreateBrush", {Nil, 1, 1});
    EXPECT_EQ(r.values.size(), 1u);
}

TEST_F(BrushTest, GradientAndTexturedBrushes) {
    // The gradient engine draws the same pixels.
    Ok("CreateGradientBrush", {1, 40, 30, LINEAR, 0xFF0000, 0x0000FF, 45});
    // The type and colours are set before InitGradientDefaults and must survive it, while the
    // angle is set afterwards so that no default can replace the 45.
    vlGradient g{};
    g.type = LINEAR;
    g.startColor = 0xFF0000;
    g.endColor = 0x0000FF;
    InitGradientDefaults(&g);
    g.angle = 45;
    std::vector<uint32_t> expected(40 * 30);
    DrawGradientARGB(expected.data(), 40, 30, &g);
    // Only RRGGBB is compared, as Pixels returns it, so the top byte of the engine's ARGB values
    // is dropped.
    for (uint32_t& p : expected) p &= 0xFFFFFF;
    EXPECT_EQ(Pixels(Brush(1)), expected);

    // RADIAL with a colour list in the options.
    Ok("CreateGradientBrush",
       {2, 21, 13, RADIAL, 0, 0, 0, Table{{"centerx", 0.25}, {"colors", vltest::List{0xFF00FF, 0, 0x00FF00, 1}}}});
    // The command above passes 0 for both the start and end colour, so a matching picture can come
    // only from the two-entry list at positions 0 and 1.
    vlGradient radial{};
    InitGradientDefaults(&radial);
    radial.type = RADIAL;
    radial.centerX = 0.25;
    radial.colorCount = 2;
    radial.colors[0] = {0xFF00FF, 0.0};
    radial.colors[1] = {0x00FF00, 1.0};
    expected.assign(21 * 13, 0);
    DrawGradientARGB(expected.data(), 21, 13, &radial);
    for (uint32_t& p : expected) p &= 0xFFFFFF;
    EXPECT_EQ(Pixels(Brush(2)), expected);
    EXPECT_EQ(h->Call("CreateGradientBrush", {3, 0, 5, LINEAR, 0, 0}).code, ERR_BADDIMENSIONS);
    EXPECT_EQ(h->Call("CreateGradientBrush", {3, 5, 5, RADIAL, 0, 0, 0, Table{{"centerx", 1.5}}}).code,
              ERR_WRONGUSAGE);

    // The tiler from the texture offsets.
    Ok("CreateBrush", {5, 5, 3});
    std::vector<uint32_t> texture(15);
    // Fills the array and brush 5 with the same pixels. Entry 7 goes to x = 2, y = 1 as 7 *
    // 0x0A0B0C = 0x464D54. Even entry 14 stays below 256 in each byte, so no colour carries into
    // its neighbour and all 15 differ, which makes a shifted tile visible.
    for (int i = 0; i < 15; i++) {
        texture[size_t(i)] = uint32_t(i * 0x0A0B0C);
        Ok("WriteBrushPixel", {5, i % 5, i / 5, texture[size_t(i)]});
    }
    // The last two arguments are the offsets into the texture. With 2 across a texture 5 wide,
    // each row starts at column 2 and runs 2, 3, 4, 0, 1, 2 and so on. The -1 covers a negative
    // offset.
    Ok("CreateTexturedBrush", {6, 5, 12, 7, 2, -1});
    expected.assign(12 * 7, 0);
    TileTexture(expected.data(), 0, 0, 12, 7, texture.data(), 2, -1, 5, 3, 1, 5);
    EXPECT_EQ(Pixels(Brush(6)), expected);
    // Brush 5 cannot be both texture and target, since creating under an existing id replaces the
    // brush that holds it.
    EXPECT_EQ(h->Call("CreateTexturedBrush", {5, 5, 12, 7}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("CreateTexturedBrush", {7, 8, 12, 7}).code, ERR_FINDBRUSH);
    EXPECT_EQ(h->Call("CreateTexturedBrush", {7, 5, 0, 7}).code, ERR_BADDIMENSIONS);
}

TEST_F(BrushTest, CopiesAndHardware) {
    Ok("CreateBrush", {1, 4, 2, 0x808080, Table{{"alphachannel", 1}}});
    Ok("WriteBrushPixel", {1, 3, 1, 0x010101, 7});
    EXPECT_EQ(h->Call("CopyBrush", {1, 1}).code, ERR_WRONGUSAGE);
    const vltest::Result r = Ok("CopyBrush", {1, Nil});
    vlBrush* copy = Brush(r[0].id());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->bitmap, Brush(1)->bitmap);
    EXPECT_EQ(Pixels(copy), Pixels(Brush(1)));
    // The single 7, written to the last pixel, tells a copied alpha plane from a freshly made one.
    EXPECT_EQ(AlphaAt(copy, 3, 1), 7);
    EXPECT_EQ(copy->hardware, 0u);

    // Without the capability "hardware" makes a plain copy; with it the
    // copy is hardware, and hardware brushes refuse what they cannot do.
    Ok("CopyBrush", {1, 2, Table{{"hardware", 1}}});
    EXPECT_EQ(Brush(2)->hardware, 0u);
    // This switch is global and takes effect at each copy, so the order matters: brush 2 was
    // copied with it off, brushes 3 and 4 are copied with it on, and brush 6 after it is off
    // again.
    BrushHardwareForTesting = true;
    Ok("CopyBrush", {1, 3, Table{{"hardware", 1}}});
    EXPECT_EQ(Brush(3)->hardware, 1u);
    EXPECT_EQ(Brush(3)->embeddedPlanes, 2u);
    // Asking for a software copy of a hardware brush is refused while the capability is on.
    // Leaving the option out, as in the next call, keeps the copy in hardware.
    EXPECT_EQ(h->Call("CopyBrush", {3, 4, Table{{"hardware", 0}}}).code, ERR_WRONGUSAGE);
    Ok("CopyBrush", {3, 4});
    EXPECT_EQ(Brush(4)->hardware, 1u);
    EXPECT_EQ(h->Call("WriteBrushPixel", {3, 0, 0, 0}).code, ERR_HWBRUSH);
    EXPECT_EQ(h->Call("CreateShadowBrush", {5, 3, 0}).code, ERR_HWBRUSH);
    // Without the capability a hardware source gives a software copy.
    BrushHardwareForTesting = false;
    Ok("CopyBrush", {3, 6});
    EXPECT_EQ(Brush(6)->hardware, 0u);
}

TEST_F(BrushTest, SaveBrush) {
    Ok("CreateBrush", {1, 3, 2, 0x112233, Table{{"mask", 1}}});
    Ok("WriteBrushPixel", {1, 1, 0, 0x112233, 0});
    const std::string path = temp.path() + "/saved.bmp";
    Ok("SaveBrush", {1, path, 0xFF00FF});
    // ImageMagick reads the file: the hidden pixel has the masked colour.
    const std::string command = "convert '" + path + "' -depth 8 rgb:- 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // 3 x 2 pixels at three bytes each make 18 bytes. The error output is discarded by the
    // command, so a failed conversion shows up as a short read or a non-zero pclose result.
    std::vector<uint8_t> rgb(18);
    EXPECT_EQ(std::fread(rgb.data(), 1, rgb.size(), pipe), rgb.size());
    EXPECT_EQ(pclose(pipe), 0);
    for (int i = 0; i < 6; i++) {
        const uint32_t colour = uint32_t(rgb[size_t(i) * 3]) << 16 | uint32_t(rgb[size_t(i) * 3 + 1]) << 8 |
                                rgb[size_t(i) * 3 + 2];
        // Index 1 is the pixel at x = 1, y = 0, whose mask bit was cleared above. The others keep
        // the brush colour.
        EXPECT_EQ(colour, i == 1 ? 0xFF00FFu : 0x112233u) << i;
    }
    EXPECT_EQ(h->Call("SaveBrush", {2, path}).code, ERR_FINDBRUSH);
    EXPECT_EQ(h->Call("SaveBrush", {1, path, 0, 7}).code, ERR_UNKNOWNIMGOUT);
    Brush(1)->hardware = 1;
    EXPECT_EQ(h->Call("SaveBrush", {1, path}).code, ERR_HWBRUSH);
    Brush(1)->hardware = 0;
}

TEST_F(BrushTest, PluginBrushSlots) {
    const vlPluginAPI* api = GetPluginAPI();
    Ok("CreateBrush", {1, 3, 2, 0x112233, Table{{"mask", 1}}});
    Ok("WriteBrushPixel", {1, 1, 0, 0x445566, 0});
    vlPluginBrushLock lock{};
    // A successful lock fills the structure with pointers into the brush's own memory, such as the
    // mask below, and leaves alpha null when there is no such plane. The returned handle is what
    // UnLockBitMapHandle needs.
    void* handle = api->images->LockBrushBitMap(1, nullptr, &lock);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(lock.width, 3u);
    EXPECT_EQ(lock.height, 2u);
    EXPECT_EQ(lock.mask, Brush(1)->mask->memory);
    EXPECT_EQ(lock.alpha, nullptr);
    api->images->UnLockBitMapHandle(handle);
    int32_t w = 0, hgt = 0, opaque = -1;
    // Each tag pairs a number with the address of the variable that receives the answer, and {0,
    // 0} ends the list. Since opaque starts at -1, the 0 found later must have been written by the
    // call.
    vlPluginTag tags[] = {{1, uintptr_t(&w)}, {2, uintptr_t(&hgt)}, {3, uintptr_t(&opaque)}, {0, 0}};
    uint32_t* argb = api->images->GetBrushARGB(1, tags);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(hgt, 2);
    EXPECT_EQ(opaque, 0);
    EXPECT_EQ(argb[0], 0xFF112233u);
    // The hidden pixel gets alpha 0 from the mask but keeps its colour 0x445566.
    EXPECT_EQ(argb[1], 0x00445566u);
    // The pixel block belongs to the caller and goes back through the API's own free function.
    api->images->PluginFreeMem2(argb);
    EXPECT_EQ(api->images->LockBrushBitMap(9, nullptr, &lock), nullptr);
    EXPECT_EQ(api->images->GetBrushARGB(9, nullptr), nullptr);
}

}  // namespace
