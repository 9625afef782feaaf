// Which fonts are installed: the scan of the font directories for Amiga
// ".font" contents files and TrueType, OpenType, TrueType collection and
// resource-fork font files, the names of each outline face read from its
// "name" table, weight and slant from the style words, and the lookup that
// turns a font name into a file, a window inside one, or a temporary file
// holding one face of a collection.
//
// Directories, in order: the font path list, the system's font files as
// fontconfig lists them (they stand for the system TrueType directories),
// "FONTS:" and "Fonts". The last two may be folders others share (beside
// the player, which is wherever an appended applet sits; in the current
// folder, the applet's at the start): they and each file in them are
// scanned only when they pass the trust rule (OpenTrustedFile,
// platform/fsops.h). Counts, offsets and lengths read from a file are
// checked against its size; a file that fails a check is left out.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/fontfile.h"

// FONTWEIGHT_* and FONTSLANT_* values.
enum vlFontWeight : int32_t {
    FONTWEIGHT_THIN = 0,
    FONTWEIGHT_EXTRALIGHT = 40,
    FONTWEIGHT_LIGHT = 50,
    FONTWEIGHT_BOOK = 75,
    FONTWEIGHT_REGULAR = 80,
    FONTWEIGHT_MEDIUM = 100,
    FONTWEIGHT_DEMIBOLD = 180,
    FONTWEIGHT_BOLD = 200,
    FONTWEIGHT_EXTRABOLD = 205,
    FONTWEIGHT_BLACK = 210,
    FONTWEIGHT_EXTRABLACK = 215,
};
enum vlFontSlant : int32_t {
    FONTSLANT_ROMAN = 0,
    FONTSLANT_ITALIC = 100,
    FONTSLANT_OBLIQUE = 110,
};

struct vlAvailableFont {
    vlAvailableFont* next;
    const char* name;    // the family, and a blank and the style when there is one
    const char* family;
    const char* path;    // full path of the font file
    int32_t weight;
    int32_t slant;
    int64_t windowOffset;  // resource-fork fonts: the face's data in the file
    int64_t windowLength;
    int64_t faceOffset;    // collections: the face's table directory
    int32_t bitmap;        // an Amiga bitmap font
    const uint8_t* sizes;  // a bitmap font's sizes (low 8 bits), first appearance first
    int32_t sizeCount;
};

// The list; empty at start.
extern vlAvailableFont* AvailableFontList;

struct vlStyleWord {
    const char* word;
    int32_t isSlant;  // 0: a weight word
    int32_t value;
};

// The row of a style word (any case), or NULL.
const vlStyleWord* FindStyleWord(const char* word, size_t length);
// 1 for "regular", "plain", "normal", "book" and "roman" (any case).
int IsRegularStyleName(const char* style);

// Scans every font directory when the list is empty. noAlias 0 adds, for
// each regular outline face, a second node under the bare family.
void ScanAvailableFonts(int noAlias);
// Adds the fonts of one directory: 0, ERR_LOCK2 (the directory in the error
// string) when it cannot be opened, or the error of examining it.
int ScanFontDirectory(const char* directory, int noAlias);
// Adds the fonts of one file, chosen by its ending (as a directory scan
// does).
void ScanFontFile(const char* path, const char* fileName, int noAlias);
// Reads a face's family and style (each at least 512 bytes) from the face
// starting at faceStart; the "name" table's offset counts from base. 1
// when read (one or both may still be empty), 0 when this is no face or a
// used name is longer than 511 bytes.
int ReadSFNTNames(vlFontFile& file, int64_t faceStart, int64_t base, char* family, char* style);
void AddAvailableFont(const char* path, const char* family, const char* style, int32_t bitmap,
                      int64_t windowOffset, int64_t windowLength, int64_t faceOffset, const uint8_t* sizes,
                      int32_t sizeCount);
void FreeAvailableFontList();

// The file of a font: weight -1 matches the display name, otherwise the
// family with exactly that weight and slant; bitmap fonts never match;
// plainOnly skips collection and resource-fork faces. The path (valid until
// the next call), with *offset and *length the face's window (0 for a
// whole file) and *temporary 1 when the path is a temporary file made for
// one face of a collection (the caller deletes it). NULL when not found or
// the face cannot be extracted.
const char* FindFontFile(const char* name, int32_t weight, int32_t slant, int32_t plainOnly, int64_t* offset,
                         int64_t* length, int32_t* temporary);
