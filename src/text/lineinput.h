// Line input: InKeyStr reads one line typed into the current display, with
// a character filter, a length limit and an optional hidden echo.
//
// Main task only.
#pragma once

struct vlState;

int InKeyStrCmd(vlState* vm);
