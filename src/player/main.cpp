// The program's entry function.

#include <csignal>

#include "host/sigthread.h"
#include "player/startup.h"

// The interrupt signal of the standard runtime is ignored: Ctrl-C reaches
// the player as the break signal of its main wait instead, so that the run
// ends through the normal shutdown. SIGINT, SIGTERM and SIGHUP end the run
// within the grace period whatever the main task is blocked in (the forced
// end, host/sigthread.h), and stay taken to the end: once the signal
// thread stops, after the ending's disk steps, they stay blocked until the
// process exits with the run's status.
int main(int argc, char** argv) {
    std::signal(SIGINT, SIG_IGN);
    vlhost::SetForcedEnd(vlhost::kForcedEndGraceMs);
    vlhost::LeaveSignalsBlockedAtStop(true);
    return MainBody(argc, argv);
}
