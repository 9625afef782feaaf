// Small whole-file services of the dos library: virtual files (a byte
// range of a file, or a script string, under a ":::chunk" name that every
// file-reading command opens), a whole file read into a string and a
// string written to a file, the CRC-32 and MD5 digests of a file, and the
// byte-wise XOR patch of ApplyPatch.
//
// A string file keeps a registry reference to its string and registers the
// string's bytes as a memory window of the file layer; its name carries
// the reference number and the window's token, never an address.
// UndefineVirtualStringFile releases exactly what its name's definition
// made; names it did not hand out, or already released, are refused.
//
// Patch files hold, for every output byte, the new byte XOR the source
// byte, or the complement of the new byte where the source has ended.
//
// Main task only.
#pragma once

#include "vm/object.h"

int DefineVirtualFileCommand(vlState* L);
int DefineVirtualFileFromStringCommand(vlState* L);
int UndefineVirtualStringFileCommand(vlState* L);
int FileToStringCommand(vlState* L);
int StringToFileCommand(vlState* L);
int CRC32Command(vlState* L);
int MD5Command(vlState* L);
int ApplyPatchCommand(vlState* L);

// Releases every string file still defined (the dos library's clean-up).
void FreeStringFiles(vlState* L);
