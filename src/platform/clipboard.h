// The clipboard: the player's own clip, in IFF form (text as FTXT with one
// CHRS chunk, pictures as ILBM), and the notification of its changes.
//
// The clip lives in memory. Text clips are mirrored to the system clipboard
// of the host (other programs see them), and text other programs put there
// becomes the clip when the player next looks (a read, a peek, or the pass
// over the input). Every change of the clip, the player's own included,
// posts event kind 15 to each display whose clipboard hook is installed.
// The ":::clipboard" pseudo file writes clips through the write primitives
// here.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlBitMap;
struct vlDisplay;

enum : int32_t {
    VL_CLIPBOARD_EMPTY = 0,
    VL_CLIPBOARD_TEXT = 1,
    VL_CLIPBOARD_IMAGE = 2,
    VL_CLIPBOARD_SOUND = 3,  // never reported
    VL_CLIPBOARD_UNKNOWN = 4,
};

// What the clipboard commands exchange: a text (text only), or a picture.
struct vlClipboardData {
    char* text;  // zero-terminated; from ClipboardRead: AllocMemory, the caller frees it
    int32_t width;
    int32_t height;
    vlBitMap* bitmap;  // from ClipboardRead: the caller frees it (FreeVLBitMap)
};

// The connection to the clipboard; always there on this host. 0.
int OpenClipboardDevice();
// The kind of the clip: 0 always (the kind in *type).
int ClipboardPeek(void* ignored, int32_t* type);
// Reads the clip. Text: a new string in data->text (an FTXT form without a
// CHRS chunk reads as the empty text; the copy stops at a zero byte);
// picture: a new bitmap of its size through the picture loader. 0, ERR_MEM,
// or the loader's error for a picture that does not load.
int ClipboardRead(void* ignored, vlClipboardData* data, int32_t* type);
// Kind 1 writes data->text as the clip; kind 2 the bitmap's width x height
// area as a 24-plane ILBM (WriteILBM: ERR_MEM, ERR_WRONGUSAGE above 65535
// pixels a side). Other kinds: nothing, 0.
int ClipboardWrite(int32_t kind, const vlClipboardData* data);
// Makes the clip the empty text. 0.
int ClipboardClear();

// Installs the display's hook when it has a clipboard handler, removes it
// when it has none. 0.
int SetClipboardHook(vlDisplay* display);
// Looks whether another program has changed the system clipboard; when it
// has, its text becomes the clip (and the change is posted). Runs at each
// pass over the input.
void PollClipboardChange();

// The write primitives of the ":::clipboard" pseudo file: a write begins at
// offset 0; bytes go at the current offset (the count written); the offset
// of the next write can be set; ClipboardUpdate makes the written clip the
// clipboard's.
void ClipboardBeginWrite();
int32_t ClipboardWriteBytes(const void* data, int32_t length);
void ClipboardSetOffset(uint64_t offset);
void ClipboardUpdate();

// Copies up to size bytes of the clip into out; returns the clip's length.
size_t CopyClipboardClip(void* out, size_t size);
// Forgets the clip (shut-down).
void ShutdownClipboard();
