// Image saving, snapshots and the picture probe.

#include "display/imagesave.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "display/compose.h"
#include "display/display.h"
#include "image/bgpic.h"
#include "pixel/byteorder.h"
#include "pixel/quantize.h"
#include "platform/attrs.h"
#include "platform/bitmap.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/gif.h"
#include "platform/ilbm.h"
#include "platform/jpeg.h"
#include "platform/pblit.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "plugins/imagehandle.h"
#include "plugins/plugin.h"
#include "vlplugin.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// Turns an array of ARGB words into an image file and obtains such arrays from bitmaps, screen
// grabs and display pictures. The script command for snapshots and the bitmap saver both convert
// through BitMapToARGB, then hand the words to SaveImage, which picks a writer by format number.
// BMP, JPEG, GIF and plug-in formats are prepared here, while PNG and ILBM go straight to the
// platform's writers. Pixel arrays are borrowed by the writers and freed by the function that had
// them made. A separate command probes a file and reports its size, alpha and vector flags.
constexpr int32_t kBMPHeaderSize = 54;

// Storing byte by byte makes the result independent of the host's byte order and of the alignment
// of p, which the header needs at odd places. Bits above 16 are dropped: 0x1234 is stored as 34
// 12.
void PutLE16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The low half goes first, so 0x00000036 is stored as 36 00 00 00.
void PutLE32(uint8_t* p, uint32_t v) {
    PutLE16(p, v & 0xFFFF);
    PutLE16(p + 2, v >> 16);
}

// Writes an uncompressed 24-bit BMP, one converted row at a time, so a single row buffer is enough
// for a picture of any height. Mask, key colour and alpha have no place in it, and the top byte of
// each word is lost.
int SaveBMP(const uint32_t* pixels, int32_t width, int32_t height, const char* file) {
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    // BMP rows are padded to a multiple of 4 bytes, and width % 4 happens to be exactly the
    // padding for 3-byte pixels: width 5 gives 15 + 1 = 16, width 6 gives 18 + 2 = 20, width 8
    // gives 24 + 0.
    const int64_t rowSize = int64_t{width} * 3 + width % 4;
    const int64_t fileSize = kBMPHeaderSize + rowSize * height;
    // Checked in 64 bits before the file is opened, so an oversized picture leaves the disk alone
    // and the later casts to 32 bits cannot cut anything off. A 30000 x 30000 picture needs about
    // 2.7 billion bytes and is refused.
    if (fileSize > INT32_MAX) return ERR_MEM;
    vlFile* f = FileOpenReplace(file);
    if (f == nullptr) {
        SetErrorString(file);
        return ERR_WRITEFILE;
    }
    auto* row = static_cast<uint8_t*>(AllocMemory(size_t(rowSize), 1));
    if (row == nullptr) {
        FileClose(f);
        return ERR_MEM;
    }
    // The bytes not set below stay zero by the initializer, which the format reads as no
    // compression and no colour table.
    uint8_t header[kBMPHeaderSize] = {'B', 'M'};
    PutLE32(header + 2, uint32_t(fileSize));
    PutLE32(header + 10, kBMPHeaderSize);
    PutLE32(header + 14, 40);
    PutLE32(header + 18, uint32_t(width));
    // A positive height declares the rows to be stored bottom-up; it has to agree with the
    // direction of the row loop, or the picture stands on its head.
    PutLE32(header + 22, uint32_t(height));
    PutLE16(header + 26, 1);
    PutLE16(header + 28, 24);
    bool ok = FileWrite(f, header, kBMPHeaderSize) == kBMPHeaderSize;
    // Starts at the last row to match the positive height, and stops at the first write that falls
    // short.
    for (int32_t y = height - 1; y >= 0 && ok; y--) {
        const uint32_t* from = pixels + int64_t{y} * width;
        for (int32_t x = 0; x < width; x++) {
            // Lowest byte first gives the blue, green, red order of BMP: 0xFF102030 becomes 30 20
            // 10. The loop fills width * 3 bytes and leaves the padding at the row's end alone.
            row[x * 3] = uint8_t(from[x]);
            row[x * 3 + 1] = uint8_t(from[x] >> 8);
            row[x * 3 + 2] = uint8_t(from[x] >> 16);
        }
        ok = FileWrite(f, row, int32_t(rowSize)) == int32_t(rowSize);
    }
    // Runs after failed writes too, since it also closes the file; ok tells it whether the new
    // file may take the old one's place.
    ok = FileCommit(f, ok) != 0;
    FreeMemory(row);
    return ok ? 0 : ERR_WRITE;
}

// The pixels encoded in memory, then written whole.
int SaveJPEG(const uint32_t* pixels, int32_t width, int32_t height, const char* file, int32_t quality) {
    // Rejected before the file is opened, because the casts to unsigned below would turn a
    // negative size into a huge one.
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    vlFile* f = FileOpenReplace(file);
    if (f == nullptr) {
        SetErrorString(file);
        return ERR_WRITEFILE;
    }
    vlJPEGEncodeJob job{};
    job.pixels = reinterpret_cast<const uint8_t*>(pixels);
    // The array has no gap between rows, so a row is exactly width words of 4 bytes.
    job.bytesPerRow = uint32_t(width) * 4;
    job.width = uint32_t(width);
    job.height = uint32_t(height);
    job.quality = quality;
    // ARGB host words are B, G, R, A in memory on a little-endian host.
    job.bgra = vlpixel::kHostLittleEndian ? 1 : 0;
    // The encoder reports its own code in job.error. Committing with 0 gives up the file just
    // opened, so an existing picture under that name stays.
    if (EncodeJPEG(&job) != 0) {
        FileCommit(f, 0);
        return job.error;
    }
    bool ok = true;
    for (size_t done = 0; done < job.length && ok;) {
        // FileWrite counts in int32_t, so pieces are capped at 2^30 bytes. A result of 2.5 * 2^30
        // bytes goes out as two full pieces and one of 2^29.
        const int32_t n = int32_t(std::min<size_t>(job.length - done, size_t(1) << 30));
        ok = FileWrite(f, job.data + done, n) == n;
        done += size_t(n);
    }
    // The encoded bytes belong to the encoder and are given back with its own routine, not
    // FreeMemory, once the last piece is written.
    FreeJPEGBuffer(job.buffer);
    return FileCommit(f, ok) ? 0 : ERR_WRITE;
}

// Looks through the loaded plug-ins for one that lists the format number. The first match decides
// the outcome: if it fails, no later plug-in is tried. ERR_UNKNOWNIMGOUT is returned when the
// whole list holds no match.
int SaveWithPlugin(int32_t format, const uint32_t* pixels, int32_t width, int32_t height, const char* file,
                   int32_t keyColour, int hasAlpha, int32_t quality, int32_t* colors, int32_t dither) {
    for (vlPluginInfo* p = FirstLoadedPlugin(); p != nullptr; p = NextLoadedPlugin(p)) {
        if ((p->self.capabilities & VL_PLUGCAP_IMAGESAVER) == 0 || p->imageSaverFormats == nullptr ||
            p->SaveImage == nullptr) {
            continue;
        }
        // The format list ends at an entry with neither name nor id; an entry with just one of the
        // two still counts.
        for (const vlPluginSaverFormat* f = p->imageSaverFormats; f->name != nullptr || f->id != 0; ++f) {
            if (int32_t(f->id) != format) continue;
            vlPluginImageSave request{};
            request.width = uint32_t(width);
            request.height = uint32_t(height);
            request.bytesPerRow = uint32_t(width) * 4;
            request.quality = uint32_t(quality);
            request.format = uint32_t(format);
            uint8_t* pens = nullptr;
            uint32_t palette[256] = {};
            // Bit 1 of the format's flags means the saver takes the ARGB words directly, and bit 4
            // that it can also use their alpha. Without bit 1 the picture is first reduced to
            // palette pens.
            if (f->flags & 1) {
                request.pixels = const_cast<uint32_t*>(pixels);
                if (hasAlpha && (f->flags & 4)) request.flags |= 1;
            } else {
                // One byte per pixel, as a pen indexes a palette of at most 256 entries.
                pens = static_cast<uint8_t*>(AllocMemory(size_t(width) * size_t(height), 0));
                if (pens == nullptr) return ERR_MEM;
                // The host's ARGB words are BGRA32 bytes in memory.
                if (!ReduceColors(pixels, PIXFMT_BGRA32, 4, width, height, width, pens, palette, colors, keyColour, 0,
                                  dither)) {
                    FreeMemory(pens);
                    return ERR_MEM;
                }
                request.pixels = pens;
                request.palette = palette;
                request.paletteFlag = 1;
                // Read after ReduceColors, which may have lowered *colors to the number of entries
                // in use.
                request.colorCount = uint32_t(*colors);
                if (keyColour != -1) {
                    request.flags |= 2;
                    // The key colour is taken to sit in the last palette entry: with *colors at 16
                    // after the reduction, the transparent pen is 15.
                    request.transparentPen = uint32_t(*colors - 1);
                }
            }
            // The saver writes a new file that replaces the old one only
            // when it reports success.
            vlFile* out;
            char target[VL_PATH_SIZE];
            const int ok = FileOpenForSaver(file, &out, target, sizeof target) &&
                           FileCommit(out, reinterpret_cast<vlSaveImageFunc>(p->SaveImage)(target, &request));
            FreeMemory(pens);
            return ok != 0 ? 0 : ERR_SAVEIMAGE;
        }
    }
    return ERR_UNKNOWNIMGOUT;
}

// One GIF image of the colours reduced to a palette. The writer declares
// the palette's last entry transparent: with a mask that entry is the key
// colour, which the hidden pixels have; without one it is kept free, so
// that no colour of the picture turns transparent.
int SaveGIF(const uint32_t* pixels, int32_t width, int32_t height, const char* file, int hasMask, int32_t keyColour,
            int32_t* colors, int32_t dither) {
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    auto* pens = static_cast<uint8_t*>(AllocMemoryArray(size_t(width), size_t(height), 0));
    if (pens == nullptr) return ERR_MEM;
    uint32_t palette[256] = {};
    // A key of -1 stands for no mask, whatever keyColour holds, and also makes the reduction below
    // keep one entry free.
    const int32_t key = hasMask ? keyColour : -1;
    // The host's ARGB words are BGRA32 bytes in memory.
    if (!ReduceColors(pixels, PIXFMT_BGRA32, 4, width, height, width, pens, palette, colors, key, key < 0 ? 1 : 0,
                      dither)) {
        FreeMemory(pens);
        return ERR_MEM;
    }
    vlGIFWriter* writer = nullptr;
    int err = BeginGIFFile(file, width, height, &writer);
    if (err == 0) {
        err = WriteGIFFrame(writer, pens, width, height, 0, palette, *colors, -1, 0);
        // Called even when the frame failed, because the writer must be closed in either case. The
        // frame's error takes precedence over the one from finishing.
        const int finished = FinishGIFFile(writer);
        if (err == 0) err = finished;
    }
    FreeMemory(pens);
    return err;
}

}  // namespace

// Each format uses just part of the arguments: BMP and ILBM the pixels alone, PNG also hasAlpha,
// JPEG quality, GIF the mask, key, colours and dither. A plug-in is not told hasMask; for it a
// keyColour other than -1 signals transparency.
int SaveImage(int32_t format, const uint32_t* pixels, int32_t width, int32_t height, const char* file, int hasMask,
              int32_t keyColour, int hasAlpha, int32_t quality, int32_t* colors, int32_t dither) {
    switch (format) {
        case IMGFMT_BMP: return SaveBMP(pixels, width, height, file);
        case IMGFMT_PNG: return SaveARGBAsPNG(file, pixels, width, height, hasAlpha ? 1 : 0);
        case IMGFMT_GIF: return SaveGIF(pixels, width, height, file, hasMask, keyColour, colors, dither);
        case IMGFMT_JPEG: return SaveJPEG(pixels, width, height, file, quality);
        case IMGFMT_ILBM: return WriteILBM(file, pixels, width, height);
        default: return SaveWithPlugin(format, pixels, width, height, file, keyColour, hasAlpha, quality, colors, dither);
    }
}

// A mask with memory takes precedence: the alpha plane is then ignored, even if both are given.
// The caller owns a newly made array and frees it with FreeMemory.
uint32_t* BitMapToARGB(vlBitMap* bitmap, int32_t width, int32_t height, vlPlane* mask, vlPlane* alpha,
                       int32_t keyColour, int mode, uint32_t* into) {
    const bool hasMask = mask != nullptr && mask->memory != nullptr;
    // An alpha plane's bytes go in as the pixels are read.
    if (!hasMask && alpha != nullptr && alpha->memory != nullptr)
        return ReadBitMapARGBWithAlpha(bitmap, width, height, alpha, uint32_t(keyColour) & 0xFFFFFFu, into);
    uint32_t* argb = ReadBitMapARGB(bitmap, width, height, into);
    if (argb == nullptr) return nullptr;
    // The mask may be smaller than the area. Rows past its end, and columns past its row bytes,
    // count as invisible instead of being read outside the plane.
    const int64_t maskRows = hasMask && mask->rows > 0 ? mask->rows : height;
    // The plane's kind is decided once a picture and its row's reach once a
    // row, so the pixel loops stay plain.
    for (int32_t y = 0; y < height; y++) {
        uint32_t* row = argb + int64_t{y} * width;
        if (hasMask) {
            const uint8_t* bits = y < maskRows ? mask->memory + int64_t{y} * mask->bytesPerRow : nullptr;
            // The number of columns the mask row can answer for: 8 bytes per row reach 64 pixels,
            // so in a picture 100 wide columns 64 to 99 are hidden.
            const int32_t reach = bits != nullptr ? int32_t(std::min<int64_t>(width, int64_t{mask->bytesPerRow} * 8)) : 0;
            for (int32_t x = 0; x < width; x++) {
                // The leftmost pixel is the highest bit: x = 10 tests byte 1 with 0x80 >> 2 =
                // 0x20. Testing x against reach first also guards the case where bits is NULL.
                const bool set = x < reach && (bits[x >> 3] & (0x80 >> (x & 7))) != 0;
                if (mode == 0) {
                    if (!set) row[x] = uint32_t(keyColour);
                } else {
                    row[x] = (row[x] & 0xFFFFFFu) | (set ? 0xFF000000u : 0u);
                }
            }
        } else {
            for (int32_t x = 0; x < width; x++) row[x] |= 0xFF000000u;
        }
    }
    return argb;
}

// The ARGB copy lives just for this call and is freed whether or not the save succeeded.
int SaveBitMapImage(int32_t format, vlBitMap* bitmap, int32_t width, int32_t height, const char* file, vlPlane* mask,
                    int32_t keyColour, vlPlane* alpha, int32_t quality, int32_t* colors, int32_t dither) {
    uint32_t* argb = BitMapToARGB(bitmap, width, height, mask, alpha, keyColour, 0);
    if (argb == nullptr) return ERR_MEM;
    const int err = SaveImage(format, argb, width, height, file, mask != nullptr, keyColour, alpha != nullptr, quality,
                              colors, dither);
    FreeMemory(argb);
    return err;
}

void GetImageSaveOptions(vlState* vm, int index, int32_t* quality, int32_t* colors, int32_t* dither) {
    // Options count only as the last argument. With any other number of arguments the caller's
    // defaults stand, so they must be set beforehand.
    if (vmGetTop(vm) != index) return;
    if (vmType(vm, index) == VL_TTABLE) {
        GetTableIntField(vm, index, "quality", quality, nullptr);
        GetTableIntField(vm, index, "colors", colors, nullptr);
        GetTableIntField(vm, index, "dither", dither, nullptr);
        return;
    }
    *quality = vmType(vm, index) == VL_TNIL ? 90 : TruncInt32NaNMin(CheckNumber(vm, index));
}

int SaveSnapshotCmd(vlState* vm) {
    CheckArgs(vm, 1, 4);
    const char* file = CheckString(vm, 1, nullptr);
    const int32_t type = OptInteger(vm, 2, SNAPWINDOW);
    const int32_t format = OptInteger(vm, 3, IMGFMT_BMP);
    int32_t quality = 90, colors = 256, dither = 0;
    if (vmGetTop(vm) == 4) GetImageSaveOptions(vm, 4, &quality, &colors, &dither);

    // A snapshot reads the pictures as they are seen.
    ComposeAllDisplays(vm, 0);
    // A NULL current display is tolerated here, as a desktop snapshot needs none; the other two
    // kinds check it themselves.
    vlDisplay* const d = CurrentDisplay;
    vlBitMap* bitmap = nullptr;
    // True when the bitmap was made for this snapshot and must be freed here. Bitmaps belonging to
    // a display leave it false, and freeing one would pull it from under the display.
    bool owned = false;
    int32_t width = 0, height = 0;
    switch (type) {
        case SNAPWINDOW:
            if (d == nullptr || d->state != DISPSTATE_OPEN) return ERR_CLOSEDDISPDRAW;
            // The grab covers the frame as well: a display 640 wide with borderWidth 8 and
            // borderLeft 4 is taken 648 wide, starting 4 pixels left of d->x.
            width = d->width + d->borderWidth;
            height = d->height + d->borderHeight;
            bitmap = GrabScreenBitMap(d->x - d->borderLeft, d->y - d->borderTop, width, height, 0,
                                      d->pubScreen[0] != 0 ? d->pubScreen : nullptr);
            owned = true;
            break;
        case SNAPDISPLAY: {
            if (d == nullptr || d->bgpic == nullptr) return ERR_CLOSEDDISPDRAW;
            // Tested before layer scaling, so a double-buffered display takes this road even if it
            // is scaled as well.
            if (d->doubleBuffer && d->workBitmap != nullptr) {
                // What the display shows while double buffering: the work
                // bitmap, the last Flip (black before the first), whole at
                // its own size (the scale size on an auto-scaled display);
                // drawing not flipped yet is not in it.
                bitmap = d->workBitmap;
                width = bitmap->width;
                height = bitmap->height;
                break;
            }
            width = d->bgpic->secondWidth;
            height = d->bgpic->secondHeight;
            if (d->layerScale && DisplayIsScaled(d)) {
                // The window shows the layers rendered at the scale size;
                // the display's picture is the BGPic at its own size with
                // its layers as they are unscaled.
                int composed = 0;
                if (GetBGPicTargetBitmaps(vm, d->bgpic, 0, 0, width, height, &bitmap, &composed) != 0) return ERR_MEM;
                // The call may hand out an existing bitmap or compose a new one; composed tells
                // which, and so who frees it.
                owned = composed != 0;
                break;
            }
            bitmap = GetBGPicComposite(vm, d, d->bgpic);
            break;
        }
        case SNAPDESKTOP:
            width = GetPlatformAttr(nullptr, PATTR_SCREEN_WIDTH);
            height = GetPlatformAttr(nullptr, PATTR_SCREEN_HEIGHT);
            bitmap = GrabScreenBitMap(0, 0, width, height, 0, nullptr);
            owned = true;
            break;
        default: return ERR_WRONGUSAGE;
    }
    if (bitmap == nullptr) return ERR_MEM;
    uint32_t* argb = BitMapToARGB(bitmap, width, height, nullptr, nullptr, -1, 0);
    // Freed before the NULL test, so a failed conversion does not leak the grabbed bitmap.
    if (owned) FreeVLBitMap(bitmap);
    if (argb == nullptr) return ERR_MEM;
    const int err = SaveImage(format, argb, width, height, file, 0, -1, 0, quality, &colors, dither);
    FreeMemory(argb);
    return err;
}

// Returns two values, a boolean and a table. The table is filled in even when the probe fails,
// with every field 0, so a script can read the fields without testing the boolean first.
int IsPictureCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const char* file = ResolveFileArg(vm, 1, 0, nullptr);
    int32_t vector = 0, width = 0, height = 0, alpha = 0;
    const int ok = ProbeImageFile(file, &vector, &width, &height, &alpha);
    vmPushBoolean(vm, ok);
    vmNewTable(vm);
    SetTableIntField(vm, "width", ok ? width : 0);
    SetTableIntField(vm, "height", ok ? height : 0);
    SetTableIntField(vm, "alpha", ok ? alpha : 0);
    // Any nonzero vector value is reported as 1.
    SetTableIntField(vm, "vector", ok && vector ? 1 : 0);
    return 2;
}
