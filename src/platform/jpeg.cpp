// The JPEG codec. libjpeg reports errors by a jump out of its code, so each
// direction keeps its whole state in one plain record and the jump lands
// in a small function that owns nothing that needs a destructor; the
// caller then tears down what the record holds.
//
// Rows go to and from the library in their 32-bit form (libjpeg-turbo's
// extended colour spaces), so neither direction converts rows itself
// except CMYK, which the library gives as four samples.

#include "platform/jpeg.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "host/memory.h"
#include "pixel/byteorder.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

constexpr size_t kFileBlock = 4096;

// libjpeg's error manager with the jump buffer behind it; warnings and
// messages are dropped.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void JPEGErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 1); }
void JPEGIgnoreMessage(j_common_ptr, int) {}
void JPEGIgnoreOutput(j_common_ptr) {}
void JPEGIgnoreFormat(j_common_ptr, char*) {}
void JPEGResetErrors(j_common_ptr c) {
    c->err->msg_code = 0;
    c->err->num_warnings = 0;
}

jpeg_error_mgr* InitErrors(ErrorManager* e) {
    std::memset(&e->pub, 0, sizeof e->pub);
    e->pub.error_exit = JPEGErrorExit;
    e->pub.emit_message = JPEGIgnoreMessage;
    e->pub.output_message = JPEGIgnoreOutput;
    e->pub.format_message = JPEGIgnoreFormat;
    e->pub.reset_error_mgr = JPEGResetErrors;
    return &e->pub;
}

// ---------------------------------------------------------------------------
// The coefficient store. A progressive (or other multi-scan) stream is
// decoded in two steps: every scan adds to the coefficients of the whole
// picture, and only then are rows made. libjpeg keeps those coefficients
// in its virtual block arrays, which libjpeg-turbo always holds in memory
// (it is built without a backing store): 2 bytes for each of the 64
// coefficients of every 8 x 8 block of every component, 1.5 times the
// 32-bit picture at 4:4:4 and twice it for CMYK, beside the picture. The
// store takes the arrays over: while they fit in an allowance of a
// sixteenth of the picture (4 MB at least) they stay in memory as before;
// beyond it
// each array keeps a window of rows in memory (its share of the allowance,
// and never less than one access) and the rest in one file without a name
// in the run's private folder, whose room is reserved when the arrays are
// made, so that a full disk ends the decode before any scan is read. The
// window moves as libjpeg's own backing store moves it.
//
// The store is found from the library's memory manager, whose methods it
// replaces; several decoders may run at once in different tasks.

struct BlockArray;

struct CoefficientStore {
    jpeg_memory_mgr* mem = nullptr;
    // The library's own methods, which the store hands on to.
    void (*realize)(j_common_ptr) = nullptr;
    void (*freePool)(j_common_ptr, int) = nullptr;
    void (*selfDestruct)(j_common_ptr) = nullptr;
    BlockArray* arrays = nullptr;  // of the image pool
    int fd = -1;                   // the backing file, -1 none
};

struct BlockArray {
    BlockArray* next;
    CoefficientStore* store;
    JBLOCKARRAY window;  // rowsInMem row pointers into one block
    JDIMENSION rows;
    JDIMENSION blocksPerRow;
    JDIMENSION maxAccess;
    JDIMENSION rowsInMem;
    JDIMENSION firstRow;        // the array's row held in window[0]
    JDIMENSION firstUndefined;  // rows from here on were never written
    bool preZero;
    bool dirty;
    bool backed;     // part of it lives in the file
    uint64_t offset;  // of its row 0 in the file
};

std::mutex gStoresMutex;
std::vector<CoefficientStore*> gStores;

CoefficientStore* StoreOf(j_common_ptr c) {
    std::lock_guard<std::mutex> lock(gStoresMutex);
    for (CoefficientStore* s : gStores) {
        if (s->mem == c->mem) return s;
    }
    return nullptr;
}

uint64_t RowBytes(const BlockArray* a) { return uint64_t(a->blocksPerRow) * sizeof(JBLOCK); }

void CloseBackingFile(CoefficientStore* s) {
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
}

// Writes count bytes at offset into the file, or reads them back, in
// calls of at most 1 GiB; false when the file takes or gives fewer.
bool TransferAll(int fd, uint8_t* data, uint64_t count, uint64_t offset, bool write) {
    while (count > 0) {
        const size_t chunk = size_t(std::min<uint64_t>(count, 1u << 30));
        const ssize_t n = write ? pwrite(fd, data, chunk, off_t(offset)) : pread(fd, data, chunk, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= uint64_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// Writes the window's defined rows to the file, or reads them back.
void WindowIO(j_common_ptr c, BlockArray* a, bool write) {
    const uint64_t end = std::min<uint64_t>({uint64_t(a->firstRow) + a->rowsInMem, a->rows, a->firstUndefined});
    if (end <= a->firstRow) return;
    const uint64_t bytes = (end - a->firstRow) * RowBytes(a);
    auto* data = reinterpret_cast<uint8_t*>(a->window[0]);
    const uint64_t offset = a->offset + uint64_t(a->firstRow) * RowBytes(a);
    const bool ok = TransferAll(a->store->fd, data, bytes, offset, write);
    if (!ok) ERREXIT(c, write ? JERR_TFILE_WRITE : JERR_TFILE_READ);
}

jvirt_barray_ptr RequestBlockArray(j_common_ptr c, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                   JDIMENSION rows, JDIMENSION maxAccess) {
    CoefficientStore* s = StoreOf(c);
    if (s == nullptr) ERREXIT(c, JERR_VIRTUAL_BUG);
    if (pool != JPOOL_IMAGE) ERREXIT1(c, JERR_BAD_POOL_ID, pool);
    auto* a = static_cast<BlockArray*>((*c->mem->alloc_small)(c, JPOOL_IMAGE, sizeof(BlockArray)));
    std::memset(a, 0, sizeof(BlockArray));
    a->store = s;
    a->rows = rows;
    a->blocksPerRow = blocksPerRow;
    a->maxAccess = maxAccess;
    a->preZero = preZero != 0;
    a->next = s->arrays;
    s->arrays = a;
    return reinterpret_cast<jvirt_barray_ptr>(a);
}

void RealizeArrays(j_common_ptr c) {
    CoefficientStore* s = StoreOf(c);
    if (s == nullptr) ERREXIT(c, JERR_VIRTUAL_BUG);
    uint64_t total = 0;
    for (BlockArray* a = s->arrays; a != nullptr; a = a->next) {
        if (a->window == nullptr) total += RowBytes(a) * a->rows;
    }
    if (total > 0) {
        uint64_t picture = 0;
        if (c->is_decompressor) {
            const auto* d = reinterpret_cast<j_decompress_ptr>(c);
            picture = uint64_t(d->output_width) * d->output_height * 4;
        }
        const uint64_t allowance = JPEGCoefficientAllowance(picture);
        const bool inMemory = total <= allowance;
        // The file is sized by the stream's header: never beyond what a
        // picture at the pixel limit needs (2 bytes a pixel for each of up
        // to 4 components; a plug-in's decoder knows no other limit).
        if (!inMemory && (picture / 4 > VL_MAX_PICTURE_PIXELS || total > VL_MAX_PICTURE_PIXELS * 8)) {
            ERREXIT(c, JERR_OUT_OF_MEMORY);
        }
        uint64_t fileBytes = 0;
        for (BlockArray* a = s->arrays; a != nullptr; a = a->next) {
            if (a->window != nullptr) continue;
            const uint64_t rowBytes = RowBytes(a);
            uint64_t rowsInMem = a->rows;
            if (!inMemory) {
                // Its share of the allowance, in whole rows.
                const uint64_t share = uint64_t(double(allowance) * double(rowBytes * a->rows) / double(total));
                const uint64_t rows = std::max<uint64_t>(share / std::max<uint64_t>(rowBytes, 1), a->maxAccess);
                rowsInMem = std::min<uint64_t>(rows, a->rows);
            }
            a->rowsInMem = JDIMENSION(rowsInMem);
            a->backed = rowsInMem < a->rows;
            if (a->backed) {
                a->offset = fileBytes;
                fileBytes += rowBytes * a->rows;
            }
            a->window = static_cast<JBLOCKARRAY>(
                (*c->mem->alloc_small)(c, JPOOL_IMAGE, size_t(std::max<uint64_t>(rowsInMem, 1)) * sizeof(JBLOCKROW)));
            auto* block = static_cast<JBLOCK*>(
                (*c->mem->alloc_large)(c, JPOOL_IMAGE, size_t(std::max<uint64_t>(rowsInMem * rowBytes, 1))));
            for (uint64_t i = 0; i < rowsInMem; i++) a->window[i] = block + i * a->blocksPerRow;
        }
        if (fileBytes > 0 && s->fd < 0) {
            s->fd = OpenNamelessTempFile();
            if (s->fd < 0) ERREXIT(c, JERR_TFILE_CREATE);
            // The room for every row at once: a full disk ends the decode
            // here rather than after scans of work.
            int r = 0;
            do {
                r = fallocate(s->fd, 0, 0, off_t(fileBytes));
            } while (r != 0 && errno == EINTR);
            if (r != 0 && errno != EOPNOTSUPP) ERREXIT(c, JERR_TFILE_WRITE);
        }
    }
    (*s->realize)(c);
}

JBLOCKARRAY AccessBlockArray(j_common_ptr c, jvirt_barray_ptr pointer, JDIMENSION start, JDIMENSION count,
                             boolean writable) {
    auto* a = reinterpret_cast<BlockArray*>(pointer);
    const uint64_t end = uint64_t(start) + count;
    if (end > a->rows || count > a->maxAccess || a->window == nullptr) ERREXIT(c, JERR_BAD_VIRTUAL_ACCESS);
    if (start < a->firstRow || end > uint64_t(a->firstRow) + a->rowsInMem) {
        if (!a->backed) ERREXIT(c, JERR_VIRTUAL_BUG);
        if (a->dirty) {
            WindowIO(c, a, true);
            a->dirty = false;
        }
        // Forward: the window starts at the rows asked for; backward: it
        // ends with them.
        a->firstRow = start > a->firstRow ? start : JDIMENSION(end > a->rowsInMem ? end - a->rowsInMem : 0);
        WindowIO(c, a, false);
    }
    if (a->firstUndefined < end) {
        JDIMENSION undefined = a->firstUndefined;
        if (a->firstUndefined < start) {
            if (writable) ERREXIT(c, JERR_BAD_VIRTUAL_ACCESS);
            undefined = start;
        }
        if (writable) a->firstUndefined = JDIMENSION(end);
        if (a->preZero) {
            std::memset(a->window[undefined - a->firstRow], 0, size_t((end - undefined) * RowBytes(a)));
        } else if (!writable) {
            ERREXIT(c, JERR_BAD_VIRTUAL_ACCESS);
        }
    }
    if (writable) a->dirty = true;
    return a->window + (start - a->firstRow);
}

void FreeStorePool(j_common_ptr c, int pool) {
    CoefficientStore* s = StoreOf(c);
    if (s == nullptr) ERREXIT(c, JERR_VIRTUAL_BUG);
    if (pool == JPOOL_IMAGE) {
        s->arrays = nullptr;
        CloseBackingFile(s);
    }
    (*s->freePool)(c, pool);
}

void DestroyStore(j_common_ptr c) {
    CoefficientStore* s = nullptr;
    {
        std::lock_guard<std::mutex> lock(gStoresMutex);
        for (auto it = gStores.begin(); it != gStores.end(); ++it) {
            if ((*it)->mem == c->mem) {
                s = *it;
                gStores.erase(it);
                break;
            }
        }
    }
    if (s == nullptr) return;  // (never: the store's own method)
    void (*selfDestruct)(j_common_ptr) = s->selfDestruct;
    CloseBackingFile(s);
    delete s;
    selfDestruct(c);
}

// ---------------------------------------------------------------------------
// Encoder: the library writes straight into the output area (3 bytes a
// pixel), which grows by its size (at least 4096 bytes) whenever it is
// full.

struct EncodeState {
    ErrorManager errors;
    jpeg_compress_struct cinfo;
    jpeg_destination_mgr dest;
    uint8_t* data;
    size_t capacity;
    size_t used;
};

EncodeState* EncoderOf(j_compress_ptr c) { return static_cast<EncodeState*>(c->client_data); }

void JPEGInitDestination(j_compress_ptr c) {
    EncodeState* s = EncoderOf(c);
    c->dest->next_output_byte = s->data;
    c->dest->free_in_buffer = s->capacity;
}

boolean JPEGEmptyOutputBuffer(j_compress_ptr c) {
    EncodeState* s = EncoderOf(c);
    size_t grown = 0;
    uint8_t* data = vlhost::AddSize(s->capacity, std::max<size_t>(s->capacity, kFileBlock), &grown)
                        ? static_cast<uint8_t*>(AllocMemory(grown, 0))
                        : nullptr;
    if (data == nullptr) ERREXIT(c, JERR_OUT_OF_MEMORY);
    std::memcpy(data, s->data, s->capacity);
    FreeMemory(s->data);
    s->data = data;
    c->dest->next_output_byte = data + s->capacity;
    c->dest->free_in_buffer = grown - s->capacity;
    s->capacity = grown;
    return TRUE;
}

void JPEGTermDestination(j_compress_ptr c) {
    EncodeState* s = EncoderOf(c);
    s->used = s->capacity - c->dest->free_in_buffer;
}

int EncodeSteps(EncodeState* s, const vlJPEGEncodeJob* job) {
    s->cinfo.err = InitErrors(&s->errors);
    if (setjmp(s->errors.jump) != 0) return ERR_MEM;
    jpeg_create_compress(&s->cinfo);
    s->cinfo.client_data = s;
    s->dest.init_destination = JPEGInitDestination;
    s->dest.empty_output_buffer = JPEGEmptyOutputBuffer;
    s->dest.term_destination = JPEGTermDestination;
    s->cinfo.dest = &s->dest;
    s->cinfo.image_width = job->width;
    s->cinfo.image_height = job->height;
    s->cinfo.input_components = 4;
    s->cinfo.in_color_space = job->bgra != 0 ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, job->quality, TRUE);
    jpeg_start_compress(&s->cinfo, TRUE);
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(job->pixels + size_t(s->cinfo.next_scanline) * job->bytesPerRow);
        jpeg_write_scanlines(&s->cinfo, &row, 1);
    }
    jpeg_finish_compress(&s->cinfo);
    return 0;
}

// ---------------------------------------------------------------------------
// Decoder: bytes from memory (all at once) or from a file (4096 at a time);
// when they run out after the start, an end-of-image marker is supplied,
// so a stream cut short gives the rows it has.

struct DecodeState {
    ErrorManager errors;
    jpeg_decompress_struct cinfo;
    jpeg_source_mgr src;
    vlFile* file;
    const uint8_t* data;
    size_t length;
    size_t position;
    JOCTET* buffer;  // file mode: kFileBlock bytes of the library's permanent pool
    bool startOfFile;
    uint32_t alpha;  // the alpha byte of every pixel, in place
    uint32_t* pixels;
};

DecodeState* DecoderOf(j_decompress_ptr c) { return static_cast<DecodeState*>(c->client_data); }

void JPEGInitSource(j_decompress_ptr c) { DecoderOf(c)->startOfFile = true; }

boolean JPEGFillInputBuffer(j_decompress_ptr c) {
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    DecodeState* s = DecoderOf(c);
    const JOCTET* at = s->buffer;
    size_t n = 0;
    if (s->file != nullptr) {
        const int32_t got = FileRead(s->file, s->buffer, int32_t(kFileBlock));
        n = got > 0 ? size_t(got) : 0;
    } else if (s->position < s->length) {
        at = s->data + s->position;
        n = s->length - s->position;
        s->position = s->length;
    }
    if (n == 0) {
        if (s->startOfFile) ERREXIT(c, JERR_INPUT_EMPTY);
        WARNMS(c, JWRN_JPEG_EOF);
        at = kEndOfImage;
        n = sizeof kEndOfImage;
    }
    c->src->next_input_byte = at;
    c->src->bytes_in_buffer = n;
    s->startOfFile = false;
    return TRUE;
}

void JPEGSkipInputData(j_decompress_ptr c, long count) {
    if (count <= 0) return;
    size_t left = size_t(count);
    while (left > c->src->bytes_in_buffer) {
        left -= c->src->bytes_in_buffer;
        JPEGFillInputBuffer(c);
    }
    c->src->next_input_byte += left;
    c->src->bytes_in_buffer -= left;
}

void JPEGTermSource(j_decompress_ptr) {}

// Whether the stream has Adobe's APP14 marker. (Any of them: libjpeg takes
// the colour transform from the last, and every one says the inks are
// stored inverted.)
bool AdobeMarker(j_decompress_ptr c) {
    for (jpeg_saved_marker_ptr m = c->marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 14 && m->data_length >= 12 && std::memcmp(m->data, "Adobe", 5) == 0) return true;
    }
    return false;
}

void CMYKRow(const JSAMPLE* in, uint32_t* out, uint32_t width, bool inverted, uint32_t alpha) {
    for (uint32_t x = 0; x < width; x++, in += 4) {
        uint32_t c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // Each colour is what its ink and the black leave of it, rounded.
        out[x] = alpha | (c * k + 127) / 255 << 16 | (m * k + 127) / 255 << 8 | (y * k + 127) / 255;
    }
}

// The alpha bytes of n words set to alpha's, eight words a step so that
// the compiler makes one vector operation of each step.
void SetAlpha(uint32_t* words, size_t n, uint32_t alpha) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (size_t k = 0; k < 8; k++) words[i + k] = (words[i + k] & 0x00FFFFFFu) | alpha;
    }
    for (; i < n; i++) words[i] = (words[i] & 0x00FFFFFFu) | alpha;
}

// A library error as the decoder's code: its memory and its backing file
// failing are ERR_MEM, anything else the stream's fault.
int DecodeError(const jpeg_error_mgr* e) {
    switch (e->msg_code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_TFILE_CREATE:
    case JERR_TFILE_READ:
    case JERR_TFILE_SEEK:
    case JERR_TFILE_WRITE: return ERR_MEM;
    default: return ERR_LOADPICTURE2;
    }
}

int DecodeSteps(DecodeState* s, bool headerOnly, uint32_t* width, uint32_t* height) {
    s->cinfo.err = InitErrors(&s->errors);
    if (setjmp(s->errors.jump) != 0) return DecodeError(&s->errors.pub);
    jpeg_create_decompress(&s->cinfo);
    if (!BoundJPEGCoefficients(&s->cinfo)) return ERR_MEM;
    s->cinfo.client_data = s;
    if (s->file != nullptr) {
        s->buffer = static_cast<JOCTET*>(
            (*s->cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&s->cinfo), JPOOL_PERMANENT, kFileBlock));
    }
    s->src.init_source = JPEGInitSource;
    s->src.fill_input_buffer = JPEGFillInputBuffer;
    s->src.skip_input_data = JPEGSkipInputData;
    s->src.resync_to_restart = jpeg_resync_to_restart;
    s->src.term_source = JPEGTermSource;
    s->cinfo.src = &s->src;
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 14, 256);
    jpeg_read_header(&s->cinfo, TRUE);
    *width = s->cinfo.image_width;
    *height = s->cinfo.image_height;
    if (headerOnly) return 0;
    if (uint64_t(*width) * uint64_t(*height) > VL_MAX_PICTURE_PIXELS) return ERR_MEM;

    const bool cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
    // Host words 0x..RRGGBB: B, G, R, X in memory on a little-endian host.
    s->cinfo.out_color_space = cmyk ? JCS_CMYK : vlpixel::kHostLittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    jpeg_start_decompress(&s->cinfo);
    if (s->cinfo.output_components != 4 || s->cinfo.output_width != *width || s->cinfo.output_height != *height) {
        return ERR_LOADPICTURE2;
    }
    const bool inverted = cmyk && AdobeMarker(&s->cinfo);
    JSAMPARRAY samples = nullptr;
    if (cmyk) {
        samples = (*s->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->cinfo), JPOOL_IMAGE, *width * 4, 1);
    }
    s->pixels = static_cast<uint32_t*>(AllocMemoryArray(size_t(*width) * size_t(*height), 4, 0));
    if (s->pixels == nullptr) return ERR_MEM;
    // 32-bit rows straight into the pixels, several at a time; CMYK rows
    // one at a time through the samples.
    constexpr uint32_t kRows = 16;
    JSAMPROW rows[kRows];
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        uint32_t* out = s->pixels + size_t(s->cinfo.output_scanline) * *width;
        const uint32_t want = cmyk ? 1 : std::min(kRows, s->cinfo.output_height - s->cinfo.output_scanline);
        for (uint32_t i = 0; i < want; i++) {
            rows[i] = cmyk ? samples[0] : reinterpret_cast<JSAMPROW>(out + size_t(i) * *width);
        }
        const JDIMENSION got = jpeg_read_scanlines(&s->cinfo, rows, want);
        if (got == 0) return ERR_LOADPICTURE2;
        if (cmyk) {
            CMYKRow(samples[0], out, *width, inverted, s->alpha);
        } else {
            SetAlpha(out, size_t(got) * *width, s->alpha);
        }
    }
    jpeg_finish_decompress(&s->cinfo);
    return 0;
}

}  // namespace

int EncodeJPEG(vlJPEGEncodeJob* job) {
    if (job == nullptr) return ERR_MEM;
    size_t capacity = 0;
    if (job->pixels == nullptr || job->bytesPerRow / 4 < job->width ||
        !vlhost::MulSize(size_t(job->width) * size_t(job->height), 3, &capacity)) {
        return job->error = ERR_MEM;
    }
    auto* record = static_cast<vlJPEGBuffer*>(AllocMemory(sizeof(vlJPEGBuffer), 1));
    auto* s = static_cast<EncodeState*>(AllocMemory(sizeof(EncodeState), 1));
    uint8_t* data = record != nullptr && s != nullptr ? static_cast<uint8_t*>(AllocMemory(capacity, 0)) : nullptr;
    if (data == nullptr) {
        FreeMemory(record);
        FreeMemory(s);
        return job->error = ERR_MEM;
    }
    s->data = data;
    s->capacity = capacity;
    const int code = EncodeSteps(s, job);
    jpeg_destroy_compress(&s->cinfo);
    if (code != 0) {
        FreeMemory(s->data);
        FreeMemory(record);
    } else {
        record->data = s->data;
        record->length = s->used;
        job->buffer = record;
        job->data = record->data;
        job->length = record->length;
    }
    FreeMemory(s);
    return job->error = code;
}

void FreeJPEGBuffer(vlJPEGBuffer* buffer) {
    if (buffer == nullptr) return;
    FreeMemory(buffer->data);
    FreeMemory(buffer);
}

namespace {

// Decodes from the file (when not NULL, left open) or the memory.
int Decode(vlFile* file, const void* memory, size_t length, uint32_t alpha, uint32_t* widthOut, uint32_t* heightOut,
           uint32_t** pixelsOut) {
    if (pixelsOut != nullptr) *pixelsOut = nullptr;
    if (file == nullptr && (memory == nullptr || length == 0)) return ERR_LOADPICTURE2;
    auto* s = static_cast<DecodeState*>(AllocMemory(sizeof(DecodeState), 1));
    if (s == nullptr) return ERR_MEM;
    s->file = file;
    s->data = static_cast<const uint8_t*>(memory);
    s->length = length;
    s->alpha = alpha;
    uint32_t width = 0, height = 0;
    const int code = DecodeSteps(s, pixelsOut == nullptr, &width, &height);
    jpeg_destroy_decompress(&s->cinfo);
    uint32_t* pixels = s->pixels;
    FreeMemory(s);
    if (code != 0) {
        FreeMemory(pixels);
        return code;
    }
    if (pixelsOut != nullptr) *pixelsOut = pixels;
    if (widthOut != nullptr) *widthOut = width;
    if (heightOut != nullptr) *heightOut = height;
    return 0;
}

}  // namespace

int DecodeJPEG(const void* source, size_t length, uint32_t* widthOut, uint32_t* heightOut, uint32_t** pixelsOut) {
    if (pixelsOut != nullptr) *pixelsOut = nullptr;
    if (length != 0) return Decode(nullptr, source, length, 0, widthOut, heightOut, pixelsOut);
    const char* name = source != nullptr ? static_cast<const char*>(source) : "";
    vlFile* file = FileOpen(name, VL_MODE_READ);
    if (file == nullptr) {
        SetErrorString(name);
        return ERR_READFILE;
    }
    const int code = Decode(file, nullptr, 0, 0, widthOut, heightOut, pixelsOut);
    FileClose(file);
    return code;
}

int DecodeJPEGPicture(vlFile* file, const void* memory, size_t length, uint32_t* widthOut, uint32_t* heightOut,
                      uint32_t** pixelsOut) {
    return Decode(file, memory, length, 0xFF000000u, widthOut, heightOut, pixelsOut);
}

uint64_t JPEGCoefficientAllowance(uint64_t pictureBytes) { return std::max(pictureBytes / 16, uint64_t(4) << 20); }

bool BoundJPEGCoefficients(jpeg_decompress_struct* cinfo) {
    if (cinfo == nullptr || cinfo->mem == nullptr) return false;
    auto* s = new (std::nothrow) CoefficientStore;
    if (s == nullptr) return false;
    jpeg_memory_mgr* mem = cinfo->mem;
    s->mem = mem;
    s->realize = mem->realize_virt_arrays;
    s->freePool = mem->free_pool;
    s->selfDestruct = mem->self_destruct;
    try {
        std::lock_guard<std::mutex> lock(gStoresMutex);
        gStores.push_back(s);
    } catch (...) {
        delete s;
        return false;
    }
    mem->request_virt_barray = RequestBlockArray;
    mem->realize_virt_arrays = RealizeArrays;
    mem->access_virt_barray = AccessBlockArray;
    mem->free_pool = FreeStorePool;
    mem->self_destruct = DestroyStore;
    return true;
}
