// The system library's commands that live outside syslib.cpp, for its
// command table: timers, waits and dates (systime.cpp); clipboard, icons,
// catalogs, program information and OpenURL (sysinfo.cpp); requesters
// (sysrequest.cpp).
#pragma once

#include <string>

#include "platform/objectrec.h"
#include "vm/object.h"

// The timer list (object type 53), registered with the object lists.
extern vlObjectHeader* TimerList;
// Frees every timer with its object data (the library's clean-up).
void FreeAllTimers(vlState* L);
// Closes the script's catalog (the library's clean-up).
void CloseScriptCatalog();
// The fields of one tool-type text (see GetIconProperties); false for an
// empty entry.
bool ParseToolType(const char* text, std::string* key, std::string* value, bool* enabled);

int WaitCommand(vlState* L);
int GetDateCommand(vlState* L);
int GetTimeCommand(vlState* L);
int GetWeekdayCommand(vlState* L);
int GetDateNumCommand(vlState* L);
int GetTimerCommand(vlState* L);
int PauseTimerCommand(vlState* L);
int ResumeTimerCommand(vlState* L);
int StartTimerCommand(vlState* L);
int StopTimerCommand(vlState* L);
int WaitTimerCommand(vlState* L);
int ResetTimerCommand(vlState* L);
int CompareDatesCommand(vlState* L);

int PeekClipboardCommand(vlState* L);
int GetClipboardCommand(vlState* L);
int SetClipboardCommand(vlState* L);
int ClearClipboardCommand(vlState* L);
int SetWBIconCommand(vlState* L);
int GetIconPropertiesCommand(vlState* L);
int SetIconPropertiesCommand(vlState* L);
int OpenCatalogCommand(vlState* L);
int GetCatalogStringCommand(vlState* L);
int CloseCatalogCommand(vlState* L);
int GetProgramInfoCommand(vlState* L);
int GetFileArgumentCommand(vlState* L);
int GetCommandLineCommand(vlState* L);
int GetPluginsCommand(vlState* L);
int GetSystemCountryCommand(vlState* L);
int GetSystemLanguageCommand(vlState* L);
int GetMemoryInfoCommand(vlState* L);
int OpenURLCommand(vlState* L);

int SystemRequestCommand(vlState* L);
int FileRequestCommand(vlState* L);
int PathRequestCommand(vlState* L);
int StringRequestCommand(vlState* L);
int ListRequestCommand(vlState* L);
int FontRequestCommand(vlState* L);
int ColorRequestCommand(vlState* L);
// Forgets the last file and path the requesters chose (the clean-up).
void ForgetRequesterPaths();
