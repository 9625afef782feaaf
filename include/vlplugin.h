/*
 * The Vantaloom plug-in interface (C).
 *
 * A plug-in is a Linux x86_64 shared object whose name ends in ".vlp". The
 * player opens it with dlopen(RTLD_NOW | RTLD_LOCAL) and reads one exported
 * data symbol, VL_PLUGIN_HEADER_SYMBOL, of type vlPluginHeader: the eight
 * bytes "VANTALOM", the architecture word VL_PLUGIN_ARCH and the plug-in's
 * name-lookup function. Every other entry point (InitPlugin, ClosePlugin and
 * the functions of each capability) is found through that lookup function,
 * never through the dynamic symbol table.
 *
 * InitPlugin(self, api, path) fills the plug-in's own block (capabilities,
 * versions, names), may register hooks, object types, events, error texts
 * and formats through the api tables, and returns non-zero on success. The
 * player then checks the block and looks up the functions of every
 * capability. When any later step fails, everything the plug-in registered
 * during InitPlugin is removed again before its code is unloaded.
 *
 * Records that carry pointers have pointer-sized fields; plain records keep
 * their 32-bit words. The function tables keep their slot order forever:
 * plug-ins address them by table and slot. Slots whose service the player
 * does not have yet hold small functions that fail (NULL, 0 or an error
 * code, as the slot describes), so a slot is never a null pointer.
 *
 * How a plug-in must be built. Script errors are C++ exceptions: an
 * argument checker of the VM table that refuses an argument and an error
 * raised through the api tables unwind through the plug-in's own frames to
 * the player's protected call. (The standard JPEG error exit of table 11
 * ends the program with exit code 1, on whatever task it runs.)
 * So every frame of the plug-in must carry unwind tables:
 *   - C: compile with -fexceptions (gcc -fPIC -shared -fexceptions ...);
 *     a frame without unwind tables ends the program on the first such
 *     error. Whatever a function holds when an error can pass through it
 *     (memory, open files) is not freed on the way: take it only after the
 *     arguments are checked, or free it with __attribute__((cleanup)).
 *   - C++: the default flags; objects are destroyed on the way as usual.
 *     Never catch (...) an error of the player without throwing it again.
 */
#ifndef VLPLUGIN_H
#define VLPLUGIN_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* File header                                                               */

#define VL_PLUGIN_MAGIC "VANTALOM"
/* The architecture word of this 64-bit Linux interface. The word 1 of the
 * 32-bit interface is refused (ERR_PLUGINARCH). */
#define VL_PLUGIN_ARCH 2u
#define VL_PLUGIN_ARCH_OLD 1u
#define VL_PLUGIN_HEADER_SYMBOL "VantaloomPluginHeader"

/* The host's version as plug-ins see it and require it. */
#define VL_PLUGIN_HOST_VERSION 5
#define VL_PLUGIN_HOST_REVISION 3

typedef void (*vlPluginFunc)(void);
/* Returns the address of the named entry point, or NULL. */
typedef void* (*vlPluginLookup)(const char* name);

typedef struct vlPluginHeader {
    char magic[8];          /* "VANTALOM", no terminator */
    uint32_t architecture;  /* VL_PLUGIN_ARCH */
    uint32_t reserved;      /* 0 */
    vlPluginLookup lookup;  /* non-NULL */
} vlPluginHeader;

/* ------------------------------------------------------------------------ */
/* Capabilities                                                              */

#define VL_PLUGCAP_SCRIPT 0x01u
#define VL_PLUGCAP_LIBRARY 0x02u
#define VL_PLUGCAP_IMAGE 0x04u
#define VL_PLUGCAP_ANIM 0x08u
#define VL_PLUGCAP_SOUND 0x10u
#define VL_PLUGCAP_VECTOR 0x20u
#define VL_PLUGCAP_VIDEO 0x40u
#define VL_PLUGCAP_IMAGESAVER 0x80u
#define VL_PLUGCAP_ANIMSAVER 0x100u
#define VL_PLUGCAP_SAMPLESAVER 0x200u

/* ------------------------------------------------------------------------ */
/* Records                                                                   */

typedef struct vlState vlState;
typedef int (*vlPluginCommandFunc)(vlState* vm);

/* A script command of a library plug-in; tables end with a NULL name. */
typedef struct vlPluginCommand {
    const char* name;
    vlPluginCommandFunc handler;
} vlPluginCommand;

/* A constant of a library plug-in: text NULL makes a number constant. */
typedef struct vlPluginConstant {
    const char* name;
    const char* text;
    double number;
} vlPluginConstant;

/* A format that a plug-in announces with PluginAddFormat. */
typedef struct vlPluginFormat {
    struct vlPluginFormat* next;
    uint32_t id;
    const char* name;
    const char* extension;    /* may be NULL */
    const char* description;
    uint32_t value;   /* stored only when bit 0 of flags is set */
    uint32_t flags;
    /* the three texts are stored after the record */
} vlPluginFormat;

/* One saver format, as a saver's Register function returns it. flags bit
 * (8 for images, 0x10 for anims, 1 for samples) asks to be called again. */
typedef struct vlPluginSaverFormat {
    uint32_t flags;
    uint32_t id;
    const char* name;
} vlPluginSaverFormat;

/* The record exchanged with image loaders: twelve 32-bit words. */
typedef struct vlPluginImageRecord {
    int32_t width, height;
    int32_t rowLength;        /* pixels per row of the pixel buffer */
    int32_t alpha;            /* the alpha bytes are meaningful */
    int32_t alphaRequired;
    int32_t type;             /* 1: vector image */
    int32_t flags;            /* bit 0: already rendered at the requested size */
    int32_t requestedWidth;   /* as asked: negative for percentages */
    int32_t requestedHeight;
    int32_t renderedWidth, renderedHeight;
    int32_t smooth;
} vlPluginImageRecord;

/* The transform handed to TransformImage: the 2x2 matrix, then x and y. */
typedef struct vlPluginTransform {
    double sx, rx, ry, sy;
    double x, y;
} vlPluginTransform;

/* The part of the information block that the plug-in fills in InitPlugin. */
typedef struct vlPluginBlock {
    uint32_t capabilities;
    int32_t version, revision;
    int32_t requiredVersion, requiredRevision;  /* preset to 5 and 3 */
    const char* name;        /* descriptive name */
    const char* moduleName;  /* the file name without ".vlp" */
    /* seven free descriptive texts, each may be NULL */
    const char* author;
    const char* description;
    const char* copyright;
    const char* url;
    const char* date;
    const char* settings;
    const char* filters;
} vlPluginBlock;

struct vlPluginAPI;

typedef int (*vlInitPluginFunc)(vlPluginBlock* self, const struct vlPluginAPI* api, const char* path);
typedef void (*vlClosePluginFunc)(void);

typedef int (*vlIsImageFunc)(const char* path, vlPluginImageRecord* record);
typedef void* (*vlLoadImageFunc)(const char* path, vlPluginImageRecord* record);
typedef uint32_t* (*vlGetImageFunc)(void* image, vlPluginImageRecord* record);
typedef void (*vlFreeImageFunc)(void* image);
typedef int (*vlTransformImageFunc)(void* image, vlPluginTransform* transform, int32_t width, int32_t height);

typedef const char* (*vlGetBaseTableFunc)(void);
typedef const vlPluginCommand* (*vlGetCommandsFunc)(void);
typedef const vlPluginConstant* (*vlGetConstantsFunc)(void);
typedef int (*vlInitLibraryFunc)(vlState* vm);
typedef void (*vlFreeLibraryFunc)(vlState* vm);

typedef void (*vlRegisterSaverFunc)(vlPluginSaverFormat* format);

/* The information block: allocated zero-filled by the player. The
 * functions of a capability are filled only when the plug-in has it. The
 * anim, sound, vector, video, script and saving functions keep the generic
 * type here; their callers cast them to the signatures of their families. */
typedef struct vlPluginInfo {
    uint32_t architecture;
    vlPluginBlock self;
    vlPluginFormat* formats;

    vlInitPluginFunc InitPlugin;
    vlClosePluginFunc ClosePlugin;

    vlIsImageFunc IsImage;
    vlLoadImageFunc LoadImage;
    vlGetImageFunc GetImage;
    vlFreeImageFunc FreeImage;
    vlTransformImageFunc TransformImage;

    vlPluginFunc OpenAnim, LoadFrame, FreeFrame, GetFrameDelay, CloseAnim;

    vlPluginFunc OpenStream, CloseStream, SeekStream, StreamSamples, GetFormatName;

    vlPluginFunc GetPathExtents, DrawPath, TranslatePath, GetCurrentPoint, CreateVectorFont, FreeVectorFont,
        OpenFont, CloseFont;

    vlPluginFunc OpenVideo, CloseVideo, NextPacket, FreePacket, DecodeVideoFrame, DecodeAudioFrame, SeekVideo,
        FlushAudio, FlushVideo, GetVideoFrames, GetVideoFormat;
    vlPluginFunc SeekKeyFrame; /* optional: NULL when the driver has none */

    vlGetBaseTableFunc GetBaseTable;
    vlGetCommandsFunc GetCommands;
    vlGetConstantsFunc GetConstants;
    vlInitLibraryFunc InitLibrary;
    vlFreeLibraryFunc FreeLibrary;

    vlPluginFunc GetScript, FreeScript;

    vlRegisterSaverFunc RegisterImageSaver;
    vlPluginFunc SaveImage;
    vlPluginSaverFormat* imageSaverFormats;

    vlRegisterSaverFunc RegisterAnimSaver;
    vlPluginFunc BeginAnimStream, WriteAnimFrame, FinishAnimStream;
    vlPluginSaverFormat* animSaverFormats;

    vlRegisterSaverFunc RegisterSampleSaver;
    vlPluginFunc SaveSample;
    vlPluginSaverFormat* sampleSaverFormats;
} vlPluginInfo;

/* {tag, value} pairs of GetPlatformTags and GetBrushARGB, ended by tag 0. */
typedef struct vlPluginTag {
    uintptr_t tag;
    uintptr_t value;
} vlPluginTag;

/* A directory entry (ReadFileRefEx, ExamineFileRefEx). */
typedef struct vlPluginFileEntry {
    uint32_t unused;
    const char* name;     /* NULL from ExamineFileRefEx */
    uint32_t directory;
    uint32_t size;        /* low 32 bits */
    uint32_t attributes;
} vlPluginFileEntry;

/* A sample handed to a plug-in (GetSampleForPlugin). */
typedef struct vlPluginSample {
    void* data;
    uint32_t length;    /* bytes */
    uint32_t frames;
    uint32_t channels;
    uint32_t bits;
    uint32_t rate;
    uint32_t flags;
} vlPluginSample;

/* What an image saver's SaveImage receives with the file name; it returns
 * non-zero on success. A saver whose format entry has flags bit 0 gets
 * ARGB words (0xAARRGGBB, width per row), else one byte per pixel (pens)
 * with a palette of colorCount 0x00RRGGBB words. flags: bit 0 the pixels
 * carry alpha (only for savers whose entry has flags bit 2), bit 1 the
 * transparent pen is valid. */
typedef struct vlPluginImageSave {
    void* pixels;
    uint32_t* palette;       /* palette savers only, else NULL */
    uint32_t width, height;
    uint32_t bytesPerRow;    /* width * 4 */
    uint32_t paletteFlag;    /* 1 for palette savers */
    uint32_t quality;
    uint32_t colorCount;     /* palette savers */
    uint32_t transparentPen;
    uint32_t flags;
    uint32_t format;         /* the saver's format number */
} vlPluginImageSave;
typedef int (*vlSaveImageFunc)(const char* file, vlPluginImageSave* record);

/* What a sample saver's SaveSample receives with the file name; it returns
 * non-zero on success. flags: bit 1 signed data, bit 0 16-bit values in
 * native order. */
typedef struct vlPluginSampleSave {
    void* data;
    uint32_t length;    /* bytes */
    uint32_t frames;
    uint32_t channels;
    uint32_t bits;
    uint32_t rate;
    uint32_t flags;
    uint32_t format;    /* the saver's format number */
} vlPluginSampleSave;
typedef int (*vlSaveSampleFunc)(const char* file, vlPluginSampleSave* record);

/* Sound loaders. OpenStream(file, info) returns the loader's handle, or
 * NULL when the file is not of its format; info is zeroed by the player
 * but for the subsong index to open. flags: bit 0 16-bit values in native
 * order, bit 1 signed, bit 2 the stream can seek. The player keeps one
 * subsong per stream whatever count the loader reports. */
typedef struct vlPluginSoundInfo {
    uint32_t frames;
    uint32_t channels;  /* 1 or 2 */
    uint32_t bits;      /* 8 or 16 */
    uint32_t rate;
    uint32_t flags;
    uint32_t subsong;   /* input, from 0 */
    uint32_t subsongs;  /* output */
} vlPluginSoundInfo;
/* StreamSamples(handle, record) delivers up to frames frames into buffer
 * and sets delivered, and end when the stream has no more. */
typedef struct vlPluginSoundRead {
    void* buffer;
    int32_t frames;
    int32_t delivered;
    int32_t end;
} vlPluginSoundRead;
typedef void* (*vlOpenStreamFunc)(const char* file, vlPluginSoundInfo* info);
typedef void (*vlCloseStreamFunc)(void* handle);
typedef void (*vlSeekStreamFunc)(void* handle, uint32_t frame);
typedef void (*vlStreamSamplesFunc)(void* handle, vlPluginSoundRead* record);
typedef const char* (*vlGetFormatNameFunc)(void* handle, void* argument);

/* Anim loaders. OpenAnim(file, info) returns the loader's handle, or NULL
 * when the file is not of its format (it is the loader's probe and its open
 * at once); info is zeroed by the player. LoadFrame(handle, frame from 0,
 * request) returns a new frame of width x height words 0xAARRGGBB, rows
 * top to bottom, or NULL; the player hands it back to FreeFrame.
 * GetFrameDelay gives a frame's delay in milliseconds. */
typedef struct vlPluginAnimInfo {
    int32_t width, height;
    int32_t reserved;  /* not read */
    int32_t frames;
    int32_t alpha;     /* non-zero: the frames carry alpha */
} vlPluginAnimInfo;
/* All zero but loadAlpha: the caller wants the alpha bytes filled. */
typedef struct vlPluginFrameRequest {
    int32_t reserved[4];
    int32_t loadAlpha;
    int32_t reserved2;
} vlPluginFrameRequest;
typedef void* (*vlOpenAnimFunc)(const char* file, vlPluginAnimInfo* info);
typedef uint32_t* (*vlLoadFrameFunc)(void* handle, int32_t frame, vlPluginFrameRequest* request);
typedef void (*vlFreeFrameFunc)(uint32_t* frame);
typedef int32_t (*vlGetFrameDelayFunc)(void* handle, int32_t frame);
typedef void (*vlCloseAnimFunc)(void* handle);

/* Anim savers (VL_PLUGCAP_ANIMSAVER). A format entry's flags: bit 0 the
 * saver takes ARGB frames (else 8-bit pens with a palette), bit 2 it can
 * store alpha. BeginAnimStream(file, width, height, mode, quality, fps)
 * returns the saver's handle, or NULL; mode bit 0: pen frames, bit 2: alpha
 * wanted (0, 1, 4 or 5). WriteAnimFrame(handle, frame, NULL) returns
 * non-zero on success; FinishAnimStream(handle) completes the file. */
typedef struct vlPluginAnimFrame {
    void* pixels;            /* width x height words 0xAARRGGBB, or pens */
    uint32_t* palette;       /* pen frames: 256 words 0x00RRGGBB, else NULL */
    int32_t bytesPerRow;     /* width x 4, or width */
    int32_t colourCount;     /* pen frames: entries used, else 0 */
    int32_t transparentIndex;
    int32_t delay;           /* milliseconds */
    uint32_t flags;          /* 1: the alpha bytes count; 2: transparentIndex is valid */
    uint32_t format;         /* the saver's format number */
} vlPluginAnimFrame;
typedef void* (*vlBeginAnimStreamFunc)(const char* file, int32_t width, int32_t height, uint32_t mode,
                                       int32_t quality, int32_t fps);
typedef int (*vlWriteAnimFrameFunc)(void* handle, vlPluginAnimFrame* frame, void* reserved);
typedef void (*vlFinishAnimStreamFunc)(void* handle);

/* ------------------------------------------------------------------------ */
/* Video drivers (VL_PLUGCAP_VIDEO): the eleven functions OpenVideo ...
 * GetVideoFormat of the information block, called with these records. A
 * stream's functions may be called from several threads of the player, one
 * family each: NextPacket and SeekVideo from one, DecodeVideoFrame and
 * FlushVideo from another, DecodeAudioFrame and FlushAudio from a third;
 * the player never calls NextPacket and SeekVideo of one stream at once.
 * A twelfth function, SeekKeyFrame, is optional (looked up by name, called
 * as NextPacket is); a driver without it has its pictures counted from the
 * start when one is wanted by number. */

/* Filled by OpenVideo (zeroed before). */
typedef struct vlVideoStreamInfo {
    int32_t width, height;
    int32_t duration;       /* milliseconds */
    int32_t audioRate;      /* Hz */
    int32_t audioChannels;  /* 0 no sound, 1 mono, 2 stereo (16-bit) */
    int32_t byteSeeking;    /* non-zero: SeekVideo targets are byte positions */
    int32_t bytesPerSecond;
    int32_t rgbPictures;    /* non-zero: ARGB words into plane 0, else YUV 4:2:0 */
    uint32_t flags;         /* bit 0: seekable */
    uint32_t reserved;
    double frameDuration;   /* seconds */
} vlVideoStreamInfo;
/* Filled by NextPacket; data stays valid until FreePacket(data). */
typedef struct vlVideoPacket {
    void* data;
    int32_t audio;  /* 0 picture, non-zero sound */
    int32_t size;   /* bytes, counted against the read-ahead limits */
    uint32_t reserved;
    double time;    /* seconds, -1.0 none */
} vlVideoPacket;
/* DecodeVideoFrame: planes and pitches point at the player's three plane
 * pointers and row pitches (bytes). A YUV driver stores its planes there;
 * for an RGB driver plane 0 is preset to the player's buffer of height rows
 * of (width + 64) words, and the driver sets pitch 0. A picture whose plane
 * 0 is not that buffer or whose pitch is not whole words from width to
 * width + 64, or a YUV picture with a NULL plane or a pitch below its row,
 * is refused as a failed decode. */
typedef struct vlVideoFrameInfo {
    uint8_t** planes;
    int32_t* pitches;
    int32_t repeat;    /* the picture lasts 1 + repeat / 2 frame durations */
    int32_t position;  /* the driver's position value (byte seeking) */
    double dts, pts;   /* seconds, -1.0 none */
} vlVideoFrameInfo;
/* DecodeAudioFrame: 16-bit samples in host order into buffer. */
typedef struct vlAudioDecodeRequest {
    void* buffer;
    int32_t capacity;  /* bytes */
    int32_t produced;  /* out: bytes; 0 nothing; -1 fatal; other negatives: a failed packet */
    int32_t usedUp;    /* out: non-zero when the packet may be freed */
} vlAudioDecodeRequest;
typedef void* (*vlOpenVideoFunc)(const char* file, vlVideoStreamInfo* info);
typedef void (*vlCloseVideoFunc)(void* stream);
/* 0 a packet, -1 the end, other negatives: none this time. */
typedef int32_t (*vlNextPacketFunc)(void* stream, vlVideoPacket* packet);
typedef void (*vlFreePacketFunc)(void* data);
/* 0 a picture, else none. */
typedef int32_t (*vlDecodeVideoFrameFunc)(void* stream, void* data, vlVideoFrameInfo* info);
typedef int32_t (*vlDecodeAudioFrameFunc)(void* stream, void* data, vlAudioDecodeRequest* request);
/* 0 done, else the target cannot be reached. */
typedef int32_t (*vlSeekVideoFunc)(void* stream, int64_t target, int32_t byteSeeking);
typedef void (*vlFlushVideoFunc)(void* stream);
typedef int32_t (*vlGetVideoFramesFunc)(void* stream);
typedef const char* (*vlGetVideoFormatFunc)(void* stream);
/* SeekKeyFrame: the player is about to read picture number `next` and wants
 * the later picture number `picture` (pictures counted from 0 in the order
 * DecodeVideoFrame gives them from the start of the stream). When a key
 * frame (a picture that decodes as it would after all those before it)
 * lies after `next` and at or before `picture`, the driver moves the stream
 * to the last such one, so that NextPacket gives that picture's packet
 * next, and answers its number; the player then calls FlushVideo and
 * FlushAudio, as after SeekVideo. Otherwise it answers `next` and leaves
 * the stream alone. */
typedef int32_t (*vlSeekKeyFrameFunc)(void* stream, int32_t picture, int32_t next);

/* ------------------------------------------------------------------------ */
/* Vector graphics                                                           */

/* A path buffer: segments one after another, then the end marker (a
 * uint32 0). Each segment is an opcode (uint32) followed by its fields
 * without padding, in the host's byte order: int32 fields take 4 bytes,
 * doubles 8 bytes aligned only to 4 (read and write them with memcpy),
 * pointers 8 bytes, and the text of a text segment its bytes, a zero byte
 * and padding up to 4 x (floor((length + 1) / 4) + 1) bytes. The records
 * below describe the layouts; their offsets are checked at the end of this
 * header. */
#define VL_PATH_END 0u
#define VL_PATH_MOVE 1u     /* vlPathPointSegment */
#define VL_PATH_LINE 2u     /* vlPathPointSegment */
#define VL_PATH_CURVE 3u    /* vlPathCurveSegment: two control points, then the end point */
#define VL_PATH_SUBPATH 5u  /* opcode alone: a new sub-path starts */
#define VL_PATH_CLOSE 6u    /* opcode alone: the current sub-path is closed */
#define VL_PATH_ARC 7u      /* vlPathArcSegment */
#define VL_PATH_BOX 8u      /* vlPathBoxSegment */
#define VL_PATH_TEXT 9u     /* vlPathTextSegment */

#pragma pack(push, 4)
/* Moves and lines; relative 1: x and y are added to the current point. */
typedef struct vlPathPointSegment {
    uint32_t opcode;
    int32_t relative;
    double x, y;
} vlPathPointSegment;
/* Relative 1: all three points are added to the current point. */
typedef struct vlPathCurveSegment {
    uint32_t opcode;
    int32_t relative;
    double x1, y1, x2, y2, x3, y3;
} vlPathCurveSegment;
/* An elliptical arc in degrees, measured clockwise on the screen from the
 * positive x axis; clockwise 1 runs from start to end clockwise, 0 the
 * other way round. */
typedef struct vlPathArcSegment {
    uint32_t opcode;
    double centreX, centreY, radiusX, radiusY;
    double start, end;
    int32_t clockwise;
} vlPathArcSegment;
/* corners: the round level of the top-left, bottom-left, bottom-right and
 * top-right corner, in percent (0..100) of half the shorter side. */
typedef struct vlPathBoxSegment {
    uint32_t opcode;
    double x, y, width, height;
    int32_t corners[4];
} vlPathBoxSegment;
/* font: the vector back end's handle (CreateVectorFont); size: the font's
 * size in pixels; text: UTF-8, zero-terminated, padded as said above. */
typedef struct vlPathTextSegment {
    uint32_t opcode;
    void* font;
    int32_t size;
    char text[];
} vlPathTextSegment;
#pragma pack(pop)

/* Line joins, caps and fill rules of the style block. */
#define VL_JOIN_MITER 0
#define VL_JOIN_ROUND 1
#define VL_JOIN_BEVEL 2
#define VL_CAP_BUTT 0
#define VL_CAP_ROUND 1
#define VL_CAP_SQUARE 2
#define VL_FILLRULE_WINDING 0
#define VL_FILLRULE_EVENODD 1

typedef struct vlPathStyleBlock {
    int32_t join;
    int32_t cap;
    int32_t fillRule;
    int32_t antialias;      /* 1: anti-aliased coverage */
    double dashOffset;
    const double* dashes;   /* dashCount lengths, or NULL */
    int32_t dashCount;      /* 0: solid */
    int32_t reserved;
} vlPathStyleBlock;

/* GetPathExtents: filled 1 measures the filled area, 0 the stroked
 * outline of lineWidth pixels; the offsets are added to every coordinate;
 * x1..y2 receive the box (four zeros for a path with nothing to draw). */
typedef struct vlPathExtentsCall {
    const void* path;
    const vlPathStyleBlock* style;
    int32_t filled;
    int32_t lineWidth;
    double offsetX, offsetY;
    double x1, y1, x2, y2;
} vlPathExtentsCall;

/* The transform of DrawPath: a point (dx, dy) maps to (m[0] dx + m[2] dy +
 * m[4], m[1] dx + m[3] dy + m[5]). */
typedef struct vlPathMatrixBlock {
    double m[6];
} vlPathMatrixBlock;

/* DrawPath writes the path's coverage into the zero-filled 8-bit plane of
 * width x height (bytesPerRow per row, 255 fully covered), filled with the
 * fill rule or stroked with lineWidth pixels. The point p of the path
 * lands on the plane at M (p - origin) - offset, M the matrix block. The
 * colour's top byte is a transparency (0 opaque) that scales the
 * coverage. */
typedef struct vlPathDrawCall {
    const void* path;
    const vlPathStyleBlock* style;
    int32_t filled;
    int32_t lineWidth;
    uint32_t colour;
    int32_t reserved0;
    uint8_t* plane;
    int32_t bytesPerRow;
    int32_t width;
    int32_t height;
    int32_t reserved1;
    double offsetX, offsetY;
    double originX, originY;
    const vlPathMatrixBlock* matrix;
} vlPathDrawCall;

/* TranslatePath moves every coordinate of the buffer by dx, dy in place. */
typedef struct vlPathTranslateCall {
    void* path;
    double dx, dy;
} vlPathTranslateCall;

/* The six functions of a vector plug-in (capability VL_PLUGCAP_VECTOR; its
 * OpenFont and CloseFont are looked up too but not called). DrawPath
 * returns non-zero on success; CreateVectorFont takes an FT_Face and
 * returns a handle, or NULL. */
typedef int32_t (*vlGetPathExtentsFunc)(vlPathExtentsCall* call);
typedef int32_t (*vlDrawPathFunc)(vlPathDrawCall* call);
typedef int32_t (*vlTranslatePathFunc)(vlPathTranslateCall* call);
typedef int32_t (*vlGetCurrentPointFunc)(const void* path, const vlPathStyleBlock* style, double* x, double* y);
typedef void* (*vlCreateVectorFontFunc)(void* face);
typedef void (*vlFreeVectorFontFunc)(void* font);

/* A locked brush (LockBrushBitMap). */
typedef struct vlPluginBrushLock {
    void* pixels;
    uint32_t rowLength;      /* pixels */
    void* alpha;
    uint32_t alphaBytesPerRow;
    void* mask;
    uint32_t maskBytesPerRow;
    uint32_t pixelFormat;
    uint32_t bytesPerPixel;
    uint32_t width, height;
} vlPluginBrushLock;

typedef uint32_t* (*vlImageGetHook)(void* decoder, vlPluginImageRecord* record);
typedef void (*vlImageFreeHook)(void* decoder);
typedef int (*vlImageTransformHook)(void* decoder, vlPluginTransform* transform, int32_t width, int32_t height);

/* A brush source (DrawBrushToDisplay). */
typedef struct vlPluginBrushSource {
    uint32_t* pixels;        /* 32-bit ARGB, or NULL for an empty brush */
    uint32_t rowLength;
    uint32_t keyColour;
    uint32_t flags;          /* bit 0 alpha, bit 1 key colour, bit 2 vector */
    uint32_t reserved;
    void* decoder;
    vlImageGetHook getImage;
    vlImageFreeHook freeImage;
    vlImageTransformHook transformImage;
} vlPluginBrushSource;

/* An object id (slots 56 and 69 of the script VM table). */
typedef struct vlPluginObjectId {
    int32_t number;
    void* handle;   /* slot 69 stores the automatic flag here (0 or 1) */
} vlPluginObjectId;

typedef struct vlPluginTimeVal {
    uint32_t seconds;
    uint32_t microseconds;
} vlPluginTimeVal;

typedef struct vlPluginFile vlPluginFile;        /* a buffered file */
typedef struct vlPluginFileRef vlPluginFileRef;  /* a file reference */
typedef struct vlPluginFileInfo vlPluginFileInfo;
typedef struct vlPluginDirScan vlPluginDirScan;  /* a directory scan */

typedef void (*vlPluginHookFunc)(void* data);
/* Adds the plug-in's own fields to the event table on the stack top. */
typedef void (*vlPluginEventFieldsFunc)(vlState* vm, uint32_t kind, void* data);
typedef int (*vlPluginObjectHook)(vlState* vm, int32_t attribute, const vlPluginObjectId* id);

/* ------------------------------------------------------------------------ */
/* Table 0: standard runtime library (32 slots)                              */

typedef struct vlPluginStdTable {
    void* (*malloc)(size_t size);
    void* (*calloc)(size_t count, size_t size);
    void* (*realloc)(void* block, size_t size);
    void (*free)(void* block);
    char* (*strdup)(const char* text);
    FILE* (*fopen)(const char* path, const char* mode);
    int (*fclose)(FILE* file);
    int (*fseek)(FILE* file, long offset, int origin);
    long (*ftell)(FILE* file);
    size_t (*fread)(void* buffer, size_t size, size_t count, FILE* file);
    size_t (*fwrite)(const void* buffer, size_t size, size_t count, FILE* file);
    int (*fgetc)(FILE* file);
    int (*fputc)(int c, FILE* file);
    int (*ferror)(FILE* file);
    int (*feof)(FILE* file);
    int (*vfprintf)(FILE* file, const char* format, va_list args);
    int (*vsnprintf)(char* buffer, size_t size, const char* format, va_list args);
    int (*vprintf)(const char* format, va_list args);
    void (*qsort)(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));
    int (*vsscanf)(const char* text, const char* format, va_list args);
    double (*strtod)(const char* text, char** end);
    long (*strtol)(const char* text, char** end, int base);
    unsigned long (*strtoul)(const char* text, char** end, int base);
    int (*stricmp)(const char* a, const char* b);
    int (*strnicmp)(const char* a, const char* b, size_t n);
    int (*tolower)(int c);
    int (*toupper)(int c);
    char* (*strlwr)(char* text);
    char* (*strupr)(char* text);
    int (*gettimeofday)(struct timeval* tv, void* tz);
    time_t (*time)(time_t* out);
    long (*lrint)(double x);
} vlPluginStdTable;

/* ------------------------------------------------------------------------ */
/* Table 1: system services (20 slots)                                       */

typedef struct vlPluginSysTable {
    int (*GetPlatformTags)(vlPluginTag* tags);
    int (*RegisterCustomError)(const char* text);
    void (*SetErrorString)(const char* text);
    void (*SetErrorArg)(int32_t number);
    char* (*GetErrorText)(int code, char* buffer, size_t size);
    void (*TimerGetSysTime)(vlPluginTimeVal* out);
    void (*TimerSubTime)(vlPluginTimeVal* a, const vlPluginTimeVal* b);
    void (*TimerAddTime)(vlPluginTimeVal* a, const vlPluginTimeVal* b);
    int (*TimerCmpTime)(const vlPluginTimeVal* a, const vlPluginTimeVal* b);
    void (*DelayMs)(int32_t milliseconds);
    void (*GetDateTimeText)(char* buffer);  /* at least 32 bytes */
    void* (*PluginAllocMem)(size_t size, uint32_t flags);
    void (*PluginFreeMem)(void* block);
    int (*PluginAddHook)(int32_t kind, vlPluginHookFunc function, void* data);
    int32_t (*PluginRegisterEvent)(const char* name, vlPluginEventFieldsFunc fieldCallback);
    void (*PluginPostEvent)(uint32_t kind, void* data);  /* any thread */
    int (*PostSatelliteInput)(void* node, int32_t action, void* data);
    int32_t (*PluginRegisterObjectType)(void* ignored, const char* name, void* listHeadAddress,
                                        vlPluginObjectHook callback);
    void (*PluginFreeObjectData)(vlState* vm, void* object);
    int (*PluginAddFormat)(vlPluginBlock* self, uint32_t id, const char* name, const char* extension,
                           const char* description, uint32_t value, uint32_t flags);
} vlPluginSysTable;

/* ------------------------------------------------------------------------ */
/* Table 2: files (24 slots)                                                 */

typedef struct vlPluginFileTable {
    vlPluginFile* (*FileOpen)(const char* name, int32_t mode);
    int (*FileClose)(vlPluginFile* file);
    uint32_t (*FileSeekFrom)(vlPluginFile* file, int32_t offset, int32_t mode);
    int32_t (*FileRead)(vlPluginFile* file, void* destination, int32_t count);
    int32_t (*FileWrite)(vlPluginFile* file, const void* source, int32_t count);
    int (*FileGetC)(vlPluginFile* file);
    int (*FilePutC)(vlPluginFile* file, int byte);
    int (*FileEOF)(vlPluginFile* file);
    int (*DeletePath)(const char* path);
    vlPluginFileRef* (*OpenFileRef)(const char* name, int32_t lockMode);
    void (*CloseFileRef)(vlPluginFileRef* ref);
    int (*NameFromFileRef)(vlPluginFileRef* ref, char* buffer, size_t size);
    int (*ExamineFileRefEx)(vlPluginFileRef* ref, vlPluginFileEntry* entry);
    int (*FileRefDirOp)(vlPluginFileRef* ref, vlPluginDirScan** scan);
    void (*FreeFileInfo)(vlPluginDirScan* scan);
    int (*ReadFileRefEx)(vlPluginFileRef* ref, vlPluginDirScan* scan, vlPluginFileEntry* entry);
    int (*CreateDirPath)(const char* path);
    int (*RenamePath)(const char* oldPath, const char* newPath);
    int (*GetCurrentDirName)(char* buffer, size_t size);
    int (*MakeTempFileName)(char* buffer, size_t size);
    int (*AddPart)(char* directory, const char* name, size_t size);
    const char* (*GetFilePart)(const char* path);
    const char* (*GetDisplayFileName)(const char* name);
    int (*ParseChunkName)(const char* name, char* path, size_t pathSize, int64_t* offset, int64_t* chunkSize);
} vlPluginFileTable;

/* ------------------------------------------------------------------------ */
/* Table 3: images, brushes and displays (13 slots)                          */

typedef struct vlPluginImageTable {
    int (*GetImageInfo)(const char* path, int32_t* width, int32_t* height, int32_t* alpha);
    void* (*LoadImageAsBitMap)(const char* path, void* ignored, int32_t* width, int32_t* height, int32_t* alpha);
    int32_t (*GetDisplayDepth)(void* display);
    void (*PluginFreeImage)(void* picture);
    void* (*LockBrushBitMap)(int32_t brushId, void* ignored, vlPluginBrushLock* lock);
    void (*UnLockBitMapHandle)(void* lockHandle);
    uint32_t* (*GetBrushARGB)(int32_t brushId, vlPluginTag* tags);
    void (*PluginFreeMem2)(void* block);
    void* (*PluginQueueDisplayObject)(void* a, void* b, void* c, void* d);
    void (*DetachDisplaySatellite)(void* satellite);
    void (*RefreshSatelliteDisplay)(void* satellite);
    int (*ResizeSatelliteDisplay)(void* satellite, int32_t width, int32_t height);
    int (*DrawBrushToDisplay)(vlState* vm, vlPluginObjectId* id, int32_t width, int32_t height,
                              vlPluginBrushSource* source);
} vlPluginImageTable;

/* Table 4: samples (2 slots) */
typedef struct vlPluginSampleTable {
    void* (*GetSampleForPlugin)(int32_t sampleId, int32_t direct, void* ignored, vlPluginSample* out);
    void (*FreeSampleHandle)(void* handle);
} vlPluginSampleTable;

/* Table 5: requesters (3 slots) */
typedef struct vlPluginRequesterTable {
    int (*PluginEasyRequest)(const char* title, const char* body, const char* buttons);
    int (*PluginFileRequest)(const char* title, char* pathOut);
    int (*PluginPathRequest)(const char* title, char* pathOut);
} vlPluginRequesterTable;

/* Table 6: fonts (1 slot). FindFontFile: the file of an installed outline
 * font. weight -1 matches the display name ("Family Style"), otherwise the
 * family with exactly that FONTWEIGHT_* weight and FONTSLANT_* slant;
 * plainOnly skips faces of collections and resource forks. Returns the path
 * (valid until the next call) with *offsetOut and *lengthOut the face's
 * window in the file (0 and 0 for the whole file) and *temporaryOut 1 when
 * the path is a temporary file holding one face of a collection, which the
 * caller deletes; NULL when no such font is installed. */
typedef struct vlPluginFontTable {
    const char* (*FindFontFile)(const char* name, int32_t weight, int32_t slant, int32_t plainOnly,
                                int64_t* offsetOut, int64_t* lengthOut, int32_t* temporaryOut);
} vlPluginFontTable;

/* ------------------------------------------------------------------------ */
/* Table 7: FreeType (38 slots) - the FreeType 2 functions of those names in
 * the system library the player links; cast to the FreeType prototypes.    */

typedef struct vlPluginFreeTypeTable {
    vlPluginFunc FT_Init_FreeType, FT_Done_FreeType, FT_New_Face, FT_New_Memory_Face, FT_Load_Glyph,
        FT_Render_Glyph, FT_Get_Glyph, FT_Done_Glyph, FT_Outline_Transform, FT_Outline_Translate,
        FT_Outline_Get_Bitmap, FT_Outline_Get_CBox, FT_Outline_Decompose, FT_Done_Face, FT_Get_Char_Index,
        FT_Get_First_Char, FT_Get_Next_Char, FT_Set_Transform, FT_Set_Charmap, FT_Set_Pixel_Sizes,
        FT_Set_Char_Size, FT_MulFix, FT_Vector_Transform, FT_Get_Kerning, FT_Get_Sfnt_Table, FT_Load_Sfnt_Table,
        FT_Get_X11_Font_Format, FT_Get_Name_Index, FT_Get_Glyph_Name, FT_Select_Charmap, FT_Get_Advance,
        FT_Library_Version, FT_Outline_Embolden, FT_Stroker_New, FT_Stroker_Set, FT_Stroker_Done,
        FT_Glyph_Stroke, FT_Glyph_To_Bitmap;
} vlPluginFreeTypeTable;

/* Table 8: the script VM (70 slots): the player's native interface and
 * argument checkers. Slot 44 raises an error code and does not return. */
typedef struct vlPluginBuffer {
    char* p;
    int32_t level;
    vlState* L;
    char area[1024];
} vlPluginBuffer;

typedef struct vlPluginVMTable {
    /* 0-5 */
    int (*vmGetTop)(vlState* L);
    void (*vmSetTop)(vlState* L, int index);
    void (*vmPushValue)(vlState* L, int index);
    void (*vmRemove)(vlState* L, int index);
    void (*vmInsert)(vlState* L, int index);
    void (*vmReplace)(vlState* L, int index);
    /* 6-10 */
    int (*vmIsNativeFunction)(vlState* L, int index);
    int (*vmIsNumber)(vlState* L, int index);
    int (*vmIsString)(vlState* L, int index);
    int (*vmIsUserdata)(vlState* L, int index);
    int (*vmType)(vlState* L, int index);
    /* 11-13 */
    int (*vmEqual)(vlState* L, int index1, int index2);
    int (*vmRawEqual)(vlState* L, int index1, int index2);
    int (*CompareValues)(vlState* L, int index1, int index2, int exact);
    /* 14-19 */
    double (*vmToNumber)(vlState* L, int index);
    const char* (*vmToString)(vlState* L, int index);
    uint32_t (*vmStrLen)(vlState* L, int index);
    vlPluginCommandFunc (*vmToNativeFunction)(vlState* L, int index);
    void* (*vmToUserdata)(vlState* L, int index);
    const void* (*vmToPointer)(vlState* L, int index);
    /* 20-25 */
    void (*vmPushNil)(vlState* L);
    void (*vmPushNumber)(vlState* L, double n);
    void (*vmPushLString)(vlState* L, const char* bytes, size_t len);
    void (*vmPushString)(vlState* L, const char* text);
    void (*vmPushLightPointer)(vlState* L, void* p);
    void (*vmPushNativeClosure)(vlState* L, vlPluginCommandFunc f, int n);
    /* 26-30 */
    void (*vmGetTable)(vlState* L, int index);
    void (*vmRawGet)(vlState* L, int index);
    void (*vmRawGetI)(vlState* L, int index, int n);
    void (*vmNewTable)(vlState* L);
    void (*vmGetFunctionGlobals)(vlState* L, int index);
    /* 31-34 */
    void (*vmSetTable)(vlState* L, int index);
    void (*vmRawSet)(vlState* L, int index);
    void (*vmRawSetI)(vlState* L, int index, int n);
    int (*vmSetFunctionGlobals)(vlState* L, int index);
    /* 35-37 */
    int (*vmProtectedCall)(vlState* L, int nargs, int nresults, int errfunc);
    int (*vmNext)(vlState* L, int index);
    void (*vmConcat)(vlState* L, int n);
    /* 38-40 */
    int (*vmPushUpvalues)(vlState* L);
    const char* (*vmGetUpvalue)(vlState* L, int funcindex, int n);
    const char* (*vmSetUpvalue)(vlState* L, int funcindex, int n);
    /* 41-43 */
    void* (*vmNewUserdata)(vlState* L, size_t size);
    int (*vmSetMetatable)(vlState* L, int index);
    int (*vmGetMetatable)(vlState* L, int index);
    /* 44: raises code; never returns */
    void (*PluginRaiseError)(vlState* L, int code);
    /* 45-50 */
    const char* (*CheckString)(vlState* L, int n, size_t* len);
    const char* (*OptString)(vlState* L, int n, const char* def, size_t* len);
    double (*CheckNumber)(vlState* L, int n);
    double (*OptNumber)(vlState* L, int n, double def);
    int32_t (*CheckInteger)(vlState* L, int n);
    int32_t (*OptInteger)(vlState* L, int n, int32_t def);
    /* 51-53 */
    int (*CheckTable)(vlState* L, int n);
    int (*CheckFunction)(vlState* L, int n);
    int (*CheckType)(vlState* L, int n, int type);
    /* 54-55 */
    int32_t (*MakeReference)(vlState* L, int t);
    void (*FreeReference)(vlState* L, int t, int32_t ref);
    /* 56: fills *idOut with {number, handle}; returns the number */
    int32_t (*PluginGetObjectId)(vlState* L, int index, vlPluginObjectId* idOut);
    /* 57-59 */
    int (*NewNamedMetatable)(vlState* L, const char* name);
    void (*GetNamedMetatable)(vlState* L, const char* name);
    void* (*CheckUserdataType)(vlState* L, int index, const char* name);
    /* 60-65 */
    void (*BufferInit)(vlState* L, vlPluginBuffer* B);
    char* (*BufferPrepare)(vlPluginBuffer* B);
    void (*BufferAddLString)(vlPluginBuffer* B, const char* bytes, size_t n);
    void (*BufferAddString)(vlPluginBuffer* B, const char* text);
    void (*BufferAddValue)(vlPluginBuffer* B);
    void (*BufferPushResult)(vlPluginBuffer* B);
    /* 66 */
    int (*FindStringInList)(const char* text, const char* const* list);
    /* 67 */
    int (*vmCheckStack)(vlState* L, int n);
    /* 68: the resolved path of a file argument */
    const char* (*PluginGetFileArg)(vlState* L, int index);
    /* 69: fills *idOut with {number, flag}; returns the number */
    int32_t (*PluginGetNewObjectId)(vlState* L, int index, vlPluginObjectId* idOut);
} vlPluginVMTable;

/* Table 9: built-in fonts (data): the TrueType files of Bitstream Vera
 * Sans, Sans Mono and Serif, and their sizes (65932, 49224, 60280). */
typedef struct vlPluginBuiltinFonts {
    const void* data[3];
    uint32_t size[3];
    uint32_t reserved;
} vlPluginBuiltinFonts;

/* Table 10: zlib (10 slots) - the functions of the system's zlib. Slots 6
 * to 9 are crc32, adler32, compress2 and uncompress. Cast to zlib.h's
 * prototypes. */
typedef struct vlPluginZlibTable {
    vlPluginFunc inflateInit_, inflate, inflateEnd, deflateInit_, deflate, deflateEnd, crc32, adler32, compress2,
        uncompress;
} vlPluginZlibTable;

/* Table 11: JPEG (25 slots) - the IJG functions of the system's libjpeg
 * (jpeg_std_error is the player's own error manager, whose error exit
 * prints the message and ends the program with exit code 1; a plug-in
 * that must survive JPEG errors installs its own). Cast to jpeglib.h's
 * prototypes. */
typedef struct vlPluginJpegTable {
    vlPluginFunc jpeg_CreateDecompress, jpeg_finish_decompress, jpeg_destroy_decompress, jpeg_std_error,
        jpeg_read_header, jpeg_read_scanlines, jpeg_start_decompress, jpeg_resync_to_restart, jpeg_CreateCompress,
        jpeg_finish_compress, jpeg_destroy_compress, jpeg_start_compress, jpeg_set_defaults, jpeg_write_scanlines,
        jpeg_set_quality, jpeg_set_colorspace, jpeg_default_colorspace, jpeg_destroy, jpeg_abort,
        jpeg_suppress_tables, jpeg_write_raw_data, jpeg_write_tables, jpeg_read_raw_data, jpeg_save_markers,
        jpeg_calc_output_dimensions;
} vlPluginJpegTable;

/* ------------------------------------------------------------------------ */
/* What InitPlugin receives                                                  */

typedef struct vlPluginAPI {
    uint32_t version;   /* 5 */
    uint32_t revision;  /* 3 */
    const vlPluginStdTable* std;
    const vlPluginSysTable* sys;
    const vlPluginFileTable* files;
    const vlPluginImageTable* images;
    const vlPluginSampleTable* samples;
    const vlPluginRequesterTable* requesters;
    const vlPluginFontTable* fonts;
    const vlPluginFreeTypeTable* freetype;
    const vlPluginVMTable* vm;
    const vlPluginBuiltinFonts* builtinFonts;
    const vlPluginZlibTable* zlib;
    const vlPluginJpegTable* jpeg;
} vlPluginAPI;

#define VL_PLUGIN_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#ifdef __cplusplus
#undef VL_PLUGIN_STATIC_ASSERT
#define VL_PLUGIN_STATIC_ASSERT(cond, text) static_assert(cond, text)
#endif

VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginStdTable) == 32 * sizeof(void*), "table 0 has 32 slots");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginSysTable) == 20 * sizeof(void*), "table 1 has 20 slots");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginFileTable) == 24 * sizeof(void*), "table 2 has 24 slots");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginImageTable) == 13 * sizeof(void*), "table 3 has 13 slots");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginSampleTable) == 2 * sizeof(void*), "table 4 has 2 slots");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginRequesterTable) == 3 * sizeof(void*), "table 5 has 3 slots");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginFontTable) == 1 * sizeof(void*), "table 6 has 1 slot");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginFreeTypeTable) == 38 * sizeof(void*), "table 7 has 38 slots");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginVMTable) == 70 * sizeof(void*), "table 8 has 70 slots");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginZlibTable) == 10 * sizeof(void*), "table 10 has 10 slots");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginJpegTable) == 25 * sizeof(void*), "table 11 has 25 slots");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginImageRecord) == 48, "the image record is twelve 32-bit words");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginHeader) == 24, "magic, word, padding, pointer");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginSoundInfo) == 28, "the sound loader's record is seven 32-bit words");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginAnimInfo) == 20, "the anim loader's record is five 32-bit words");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPluginFrameRequest) == 24, "the frame request is six 32-bit words");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlVideoStreamInfo) == 48 && offsetof(vlVideoStreamInfo, frameDuration) == 40,
                        "the video stream information is 48 bytes");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPathPointSegment) == 24 && offsetof(vlPathPointSegment, x) == 8 &&
                            offsetof(vlPathPointSegment, y) == 16,
                        "move and line: opcode, relative, x, y");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPathCurveSegment) == 56 && offsetof(vlPathCurveSegment, x1) == 8 &&
                            offsetof(vlPathCurveSegment, y3) == 48,
                        "curve: opcode, relative, three points");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPathArcSegment) == 56 && offsetof(vlPathArcSegment, centreX) == 4 &&
                            offsetof(vlPathArcSegment, end) == 44 && offsetof(vlPathArcSegment, clockwise) == 52,
                        "arc: opcode, six doubles, clockwise");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPathBoxSegment) == 52 && offsetof(vlPathBoxSegment, x) == 4 &&
                            offsetof(vlPathBoxSegment, corners) == 36,
                        "box: opcode, four doubles, four corners");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPathTextSegment) == 16 && offsetof(vlPathTextSegment, font) == 4 &&
                            offsetof(vlPathTextSegment, size) == 12 && offsetof(vlPathTextSegment, text) == 16,
                        "text: opcode, 8-byte font handle, size, then the text");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPathStyleBlock) == 40 && offsetof(vlPathStyleBlock, dashOffset) == 16 &&
                            offsetof(vlPathStyleBlock, dashes) == 24 && offsetof(vlPathStyleBlock, dashCount) == 32,
                        "the style block");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPathExtentsCall) == 72 && offsetof(vlPathExtentsCall, filled) == 16 &&
                            offsetof(vlPathExtentsCall, offsetX) == 24 && offsetof(vlPathExtentsCall, x1) == 40 &&
                            offsetof(vlPathExtentsCall, y2) == 64,
                        "the call block of GetPathExtents");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPathMatrixBlock) == 48, "the matrix block: six doubles");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPathDrawCall) == 96 && offsetof(vlPathDrawCall, colour) == 24 &&
                            offsetof(vlPathDrawCall, plane) == 32 && offsetof(vlPathDrawCall, bytesPerRow) == 40 &&
                            offsetof(vlPathDrawCall, height) == 48 && offsetof(vlPathDrawCall, offsetX) == 56 &&
                            offsetof(vlPathDrawCall, originX) == 72 && offsetof(vlPathDrawCall, matrix) == 88,
                        "the call block of DrawPath");
VL_PLUGIN_STATIC_ASSERT(sizeof(vlPathTranslateCall) == 24 && offsetof(vlPathTranslateCall, dx) == 8 &&
                            offsetof(vlPathTranslateCall, dy) == 16,
                        "the call block of TranslatePath");

#ifdef __cplusplus
}
#endif

#endif /* VLPLUGIN_H */
