// Serialised tables and functions in file objects.
//
//   table file     "VLT0", then one table body
//   table body     entries {key record, value record}, then one byte 0
//   key record     2 + 8-byte double, or 3 + u32 length + bytes
//   value record   2 + double, 3 + u32 length + bytes, 4 + a nested table
//                  body, 5 + a function record (no magic)
//   function file  "VLF0" + binary record, or "VLF1" + text record
//   binary record  u32 n + the n bytes of a bytecode chunk
//   text record    n as 8 lower-case hexadecimal digits, then n bytes: the
//                  chunk in Base64 with a line feed after every 72
//                  characters (none after the last); n counts the line
//                  feeds
//
// Numbers are big-endian. Userdata values are written as the number 0;
// boolean and thread values are left out with their keys. A function value
// inside a table is written in the text form when WriteTable's flag is set;
// the reader tells the forms apart without a mark: bytes 4..7 of a binary
// record are the chunk's signature ESC "VLB", which are no hexadecimal
// digits. Every function read goes through the bytecode loader and its
// verifier.
//
// Nesting is limited both ways (VL_TABLE_MAX_NESTING bodies): a table that
// contains itself, or nests deeper, is refused by the writer
// (ERR_WRONGUSAGE) and a deeper file by the reader (ERR_READTABLE). A
// failed write leaves what was written; a failed read leaves the position
// after what was read.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libs/doslib.h"
#include "vm/object.h"

// Table bodies nest at most this deep, the outermost one counting 1.
constexpr int VL_TABLE_MAX_NESTING = 200;

// The Base64 text of a chunk: 4 characters for every 3 bytes begun, with a
// line feed after every 72 characters but the last.
constexpr size_t VL_BASE64_LINE = 72;

int WriteTableCommand(vlState* L);
int ReadTableCommand(vlState* L);
int WriteFunctionCommand(vlState* L);
int ReadFunctionCommand(vlState* L);

// One table body for the table at index; function values in the text form
// when textFlag is non-zero. 0 or an ERR code.
int WriteTableData(vlState* L, int index, vlFileRecord* record, int textFlag);
// Pushes a new table filled from one table body. 0 (table pushed) or an
// ERR code.
int ReadTableData(vlState* L, vlFileRecord* record);

// How ReadFunctionData takes the record: as the file's magic says, or, in
// a table, as the record itself shows.
enum class vlFunctionForm { Binary, Text, Detect };

// One function record for the function at index: ERR_NOVLFUNC for a
// native function, ERR_WRITE for a short write, ERR_MEM when the text
// form's buffer cannot grow.
int WriteFunctionData(vlState* L, vlFileRecord* record, int index, int textFlag);
// Reads one function record and pushes the loaded function: 0, or
// ERR_READRANGE / ERR_READ, ERR_READFUNC (a count that is no hexadecimal
// number), ERR_BADBASE64, ERR_MEM, or the loader's code. The count is
// checked against the file before anything is allocated.
int ReadFunctionData(vlState* L, vlFileRecord* record, vlFunctionForm form);

// Writes a chunk held in memory as a text record at the record's position.
// 0, or ERR_WRITE (also for a chunk whose text would not fit the 8-digit
// count).
int WriteTextChunkRecord(vlFileRecord* record, const uint8_t* chunk, size_t size);
// Decodes Base64 text: bytes below 33 are skipped wherever they stand; a
// group with padding ends the data, and so does text that ends on a group
// boundary. out must hold size / 4 * 3 + 3 bytes. 0 with *outSize, or
// ERR_BADBASE64 for another character or text that ends inside a group.
int DecodeBase64(const uint8_t* text, size_t size, uint8_t* out, size_t* outSize);
