// The ARexx library ("arexx"): the script's one public command port, whose
// commands reach the script's OnARexx handler through the event
// dispatcher, and commands and scripts sent to other programs' ports with
// their results.
//
// Ports share one namespace with the script's message port (CreatePort):
// the process's public ports and the user's socket directory, so a command
// reaches a port of this process or of another program (host/rexx.h,
// host/sockport.h). There is no ARexx interpreter here: "REXX" is an
// ordinary port name, and RunRexxScript and SendRexxCommand need some
// program to hold it (another player can, answering in its OnARexx
// handler).
//
// While a command waits for its answer, the script's own port is served
// (its commands run the OnARexx handler) and window input is queued. A
// break ends the wait: the command is abandoned and its late answer
// discarded. A receiver that goes away without answering is reported as a
// missing port.
//
// Main task only.
#pragma once

struct vlState;

// Registers the command table under "arexx". Nothing is opened.
int InitArexxLib(vlState* vm);
// Fills the dispatcher's ARexx hooks (events/dispatch.h).
void InstallArexxLib();
// Shut-down: answers the commands still waiting at the public port
// unchanged and deletes the ports.
void CloseArexx();

int CreateRexxPortCmd(vlState* vm);
int SendRexxCommandCmd(vlState* vm);
int RunRexxScriptCmd(vlState* vm);
