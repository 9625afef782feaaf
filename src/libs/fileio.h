// The dos library's typed reads and writes on file objects: big-endian
// integers of 1, 2 and 4 bytes, IEEE 754 doubles, byte strings and text
// lines, and the FileLines iterator over a file that is no file object.
//
// Widths on file: Chr 1 byte (read back 0..255), Short 2 (0..65535), Int 4
// (signed), Float 8 (double); the writers take the number as a signed
// 32-bit integer (truncated, saturated) and store its low bytes. Every
// reader and writer keeps the file object's position and size through
// ReadFileData / WriteFileData (doslib.h) in the current IO mode.
//
// Main task only.
#pragma once

#include "vm/object.h"

int WriteChrCommand(vlState* L);
int WriteShortCommand(vlState* L);
int WriteIntCommand(vlState* L);
int WriteFloatCommand(vlState* L);
int ReadChrCommand(vlState* L);
int ReadShortCommand(vlState* L);
int ReadIntCommand(vlState* L);
int ReadFloatCommand(vlState* L);
int WriteStringCommand(vlState* L);
int ReadStringCommand(vlState* L);
// The text up to its first zero byte, then byte 10.
int WriteLineCommand(vlState* L);
// Bytes up to byte 10 or the file object's size; byte 13 is dropped
// wherever it stands.
int ReadLineCommand(vlState* L);
// An iterator over the lines of a file, opened for reading (buffered, no
// linked-file lookup). Each call gives the next line, at most 1024 bytes
// of it (a longer line comes in pieces), cut at a zero byte; at the end it
// closes the file and gives nothing.
int FileLinesCommand(vlState* L);

// The longest piece of a line one call of the FileLines iterator gives.
constexpr int VL_FILELINES_PIECE = 1024;
