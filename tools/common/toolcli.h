// The command-line conventions every tool follows: --help prints the usage
// on standard output (exit 0); an unknown option, a missing value or a
// missing file name prints it on standard error (exit 2); a word that
// begins with '-' is never taken for a file name; a file that cannot be
// read or written (a directory, a missing or unreadable file) gives
// "TOOL: FILE: REASON" on standard error and exit 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vltool {

// A word the tools take for an option, never for a file name: it begins
// with '-' (a lone "-" too, since no tool reads standard input).
inline bool IsOption(const std::string& word) { return !word.empty() && word[0] == '-'; }

// The usage text on standard output (asked: exit status 0) or, after the
// reason when one is given, on standard error (exit status 2). Returns the
// exit status.
int Usage(const char* tool, const char* usage, bool asked, const std::string& reason = "");

// The command line of a tool that takes exactly one file name (what names
// it when it is missing): -1 with *file set, else the exit status the tool
// ends with (0 after --help, 2 for a command-line error).
int SingleFileArgument(const char* tool, const char* usage, int argc, char** argv, const char* what,
                       std::string* file);

// The whole file. False with *error set to the reason ("Is a directory",
// "No such file or directory", ...) when it cannot be read.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out, std::string* error);
// Writes the file whole; false with *error set when it cannot.
bool WriteFile(const std::string& path, const void* data, size_t size, std::string* error);

// Prints "TOOL: FILE: REASON" on standard error; returns 1.
int FileError(const char* tool, const std::string& path, const std::string& reason);

}  // namespace vltool
