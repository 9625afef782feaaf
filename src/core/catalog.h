// Catalogs: translated texts by message id, for the player's own messages
// and for the catalogs scripts open.
//
// Linux has no system catalog service, so every catalog is read by the
// player's own reader and every handle is of kind VL_CATALOG_OWN; the kind
// field stays so the handle keeps its shape.
//
// The reader understands two file forms:
// - IFF: "FORM", length, "CTLG", then at once an "FVER" chunk, and at an even
//   offset from 16 on a "STRS" chunk whose entries are {id, text length,
//   text padded with zeros to a multiple of 4}, big-endian. The entries run
//   to the end of the file; an entry id of -1 ends them early. An entry
//   whose header or text would run past the end of the file ends the list
//   there (the entries before it stay usable). Texts are handed out
//   terminated whether or not the file stores a terminator.
// - Text (any other file, and any file of at most 100 bytes): one message
//   per line, line n is message id n. "\n", "\r" and "\t" stand for line
//   feed, carriage return and tab; a backslash before any other character
//   stands for a backslash (that character is dropped: "\\" is one
//   backslash). LF and CR LF end lines; a lone CR ends a line and swallows
//   the byte after it.
//
// Where catalogs are looked for, for the user's language (none for English
// or an unknown language: the built-in texts are English), each place with
// the English directory name first and the native one second:
//   1. PROGDIR:Catalogs/<language>/<name>, when PROGDIR: (the applet's
//      directory) is not the player's own directory;
//   2. Catalogs/<language>/<name> in the player's current directory;
//   3. Catalogs/<language>/<name> in the player's own directory.
// These may be folders others share (an appended applet's folder is
// wherever it sits, /tmp say), so a catalog is read only when nobody but
// the user or root can have put it there (OpenTrustedFile, fsops.h: its
// folder and the file) and when it is no larger than a catalog can need;
// anything else is refused, said once on standard error, and the search
// goes on. The file is opened without waiting, so a FIFO never holds the
// player up.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/errors.h"

struct vlFile;

// One text of an IFF catalog.
struct vlCatalogEntry {
    int32_t id;
    const char* text;  // terminated, in the record's text block
};

struct vlCatalogData {
    int32_t iff;                // 1 for an IFF catalog, 0 for a text catalog
    char* fileData;             // text catalog: the processed lines, terminated
    size_t textLength;          // text catalog: bytes of processed text
    vlCatalogEntry* entries;    // IFF catalog: the STRS entries in file order
    size_t entryCount;
    char* texts;                // IFF catalog: the entries' texts
};

// The player's own catalog.
constexpr const char* VL_PLAYER_CATALOG = "Vantaloom/Vantaloom.catalog";
// The largest catalog file read. The player's own catalog can need, for
// each of its VL_MESSAGE_COUNT messages, a text of at most
// VL_ERRORTEXT_SIZE - 1 bytes (a longer one is cut when it is formatted):
// an IFF entry of 8 + 1024 bytes, or a text line of up to 2 x 1023 bytes
// (every character escaped) and its line end, so 2048 bytes; and 4096
// bytes for the FORM, FVER and other chunks' headers. A script's catalog
// has no such count; it is held to 16 MiB, many times the catalogs of
// real programs.
constexpr size_t VL_PLAYER_CATALOG_MAX_BYTES = VL_MESSAGE_COUNT * 2 * VL_ERRORTEXT_SIZE + 4096;
constexpr size_t VL_CATALOG_MAX_BYTES = size_t(16) << 20;

// The catalog of that name for the user's language, or NULL when there is
// none to read (English, an unknown language, no file, no memory, a FORM
// file that is no catalog, only refused files). version is not used.
// Files of more than maxBytes are refused.
vlCatalogData* ReadCatalogFile(const char* name, int32_t version, size_t maxBytes = VL_CATALOG_MAX_BYTES);
// Reads the whole of an open file as a catalog and closes the file; NULL
// (the file closed all the same) when it is a FORM file that is no catalog
// or memory runs out. NULL for file does nothing.
vlCatalogData* LoadCatalogFile(vlFile* file);
// The text for id, or defaultText when data is NULL or has no such text.
// A text catalog gives its first line for any id below 1.
const char* GetCatalogEntry(const vlCatalogData* data, int32_t id, const char* defaultText);
// Frees the record and its texts; NULL does nothing.
void FreeCatalogData(vlCatalogData* data);

// Opens base (NULL: nothing) joined with "Catalogs", the directory name of
// the language (native when native is non-zero, else English) and name, for
// reading; NULL when it is not there, is refused (said once on standard
// error) or the path does not fit in 1024 bytes.
vlFile* MakeCatalogPath(const char* base, const char* name, int32_t language, int native);

// The directory names of a language number (0..17); NULL for others.
const char* CatalogLanguageDir(int32_t language, int native);

// ---------------------------------------------------------------------------
// Catalog handles

constexpr int32_t VL_CATALOG_SYSTEM = 0;  // never made on Linux
constexpr int32_t VL_CATALOG_OWN = 1;

struct vlCatalogHandle {
    int32_t kind;
    void* catalog;  // vlCatalogData for VL_CATALOG_OWN
};

// A handle on the catalog of that name, or NULL when there is none (or no
// memory). Files of more than maxBytes are refused.
vlCatalogHandle* CatalogOpen(const char* name, int32_t version, size_t maxBytes = VL_CATALOG_MAX_BYTES);
// The catalog's text for id; defaultText itself when handle is NULL or the
// catalog has no such text.
const char* CatalogGetString(const vlCatalogHandle* handle, int32_t id, const char* defaultText);
// Frees the catalog and the handle; NULL does nothing.
void CatalogClose(vlCatalogHandle* handle);

// Makes the player's messages (GetMessageText, GetErrorText) come from
// catalog, under the rule that a translated text is used only when its
// placeholders match the built-in one's. NULL goes back to the built-in
// texts; call it so before closing the catalog.
void UseCatalogForMessages(const vlCatalogHandle* catalog);
