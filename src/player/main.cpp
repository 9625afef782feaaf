// The program's entry function.

#include <csignal>

#include "player/startup.h"

// The interrupt signal of the standard runtime is ignored: Ctrl-C reaches
// the player as the break signal of its main wait instead, so that the run
// ends through the normal shutdown.
int main(int argc, char** argv) {
    std::signal(SIGINT, SIG_IGN);
    return MainBody(argc, argv);
}
