// The dos library's path, volume, environment and program commands.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlState;

// The full path of the player's current directory into buffer; empty when
// it cannot be referenced or does not fit.
void GetCurrentDirName(char* buffer, size_t size);

// A fresh private temporary file, created empty in T:, listed for deletion
// at shut-down; *name (when given) points at the listed name. 0, ERR_MEM,
// or ERR_WRITEFILE when no file can be made.
int AddTempFile(const char** name);

// Starts the program of a command line: the program name (in double
// quotes when it holds spaces), then its arguments, which reach it as
// words without any shell. A program linked into the applet is copied out
// once per run (executable, with its extension) and that copy is run.
// async 1 returns at once, 0 waits. clearInput clears the current display's
// key and button states afterwards. 0 or an ERR_ code.
int RunProgram(vlState* L, const char* line, int async, int clearInput);

int FilePartCommand(vlState* L);
int PathPartCommand(vlState* L);
int FullPathCommand(vlState* L);
int RenameCommand(vlState* L);
int GetVolumeNameCommand(vlState* L);
int GetVolumeInfoCommand(vlState* L);
int GetCurrentDirectoryCommand(vlState* L);
int ChangeDirectoryCommand(vlState* L);
int GetTempFileNameCommand(vlState* L);
int GetEnvCommand(vlState* L);
int SetEnvCommand(vlState* L);
int UnsetEnvCommand(vlState* L);
int RunCommand(vlState* L);
int ExecuteCommandCommand(vlState* L);
