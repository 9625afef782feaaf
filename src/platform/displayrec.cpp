/*
 * Defines the shared display list, current display and composition hook, and derives the main
 * display from the first two list entries.
 */
#include "platform/displayrec.h"

vlObjectHeader* DisplayList = nullptr;
vlDisplay* CurrentDisplay = nullptr;
int32_t OwnScreenOpen = 0;
void (*ComposeDisplaysHook)(vlState* vm, int paced) = nullptr;

int IsMainDisplay(const vlDisplay* display) {
    vlDisplay* first = FirstDisplay();
    if (!first) return 0;
    vlDisplay* second = NextDisplay(first);
    if (first == display && !second) return 1;
    if (second == display && first->private1) return 1;
    return 0;
}
