// The system's own fonts through fontconfig: the font files it lists (which
// the font scan reads in place of the system TrueType directories) and the
// file of an outline family it knows. Fontconfig is started on first use
// with its usual configuration (FONTCONFIG_FILE names another; the tests
// use a private one) and stopped by CloseFontconfig.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

// Calls fn(path, data) for every font file fontconfig lists, in path order,
// each once.
void ForEachSystemFontFile(void (*fn)(const char* path, void* data), void* data);
// The file of the outline face fontconfig matches for the family with the
// weight and slant (-1: not asked): 1 with its path in out when the match is
// face 0 of its file and one of its families is the family (any case); a
// substitute family is no match. 0 otherwise.
int FindFontconfigFamily(const char* family, int32_t weight, int32_t slant, char* out, size_t size);
void CloseFontconfig();
