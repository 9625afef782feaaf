// The random applets of the composition campaign: a seed gives one applet
// of a few dozen statements, always the same, that mixes layers (with
// filters, borders, shadows, undo and move lists), shapes with their fill
// and form styles, text and paths, text objects, transformed brushes, anim
// layers, sprites, every output selection (with text, paths, effects and
// jobs drawn inside), display scaling, double buffering (with effects),
// suspended refreshing, synchronous transitions and asynchronous jobs
// (with their layers' styles changed between frames) with moments that
// read what the displays show.
//
// Every statement's error is printed, so the applet goes on after a
// command fails (exit-on-error off) and the two runs must fail alike; the
// statements are kept apart so that a reduction can leave any of them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace campaign {

// One statement: its readable form (a comment in the applet, and what an
// error line points at), its vlasm instructions, and the command with its
// arguments in readable form and the global its result goes into (if any).
struct Statement {
    std::string text;
    std::string code;
    std::string command;
    std::vector<std::string> args;
    std::string global;
};

struct Applet {
    uint64_t seed = 0;
    // Display 1, made by the applet's preload node.
    int width = 0, height = 0, x = 0, y = 0;
    uint32_t colour = 0;
    std::vector<Statement> statements;
};

Applet Generate(uint64_t seed);

// The vlasm text of the applet with the statements whose keep entry is
// true (all when keep is empty). Each statement's comment line is also its
// line number, so that the player's error lines point at it.
std::string RenderVlasm(const Applet& applet, const std::vector<bool>& keep = {});

// A window snapshot that must show what the display composes, and the
// display snapshot that follows it. On an auto-scaled display (no smooth
// scaling) the window shows the display's picture scaled.
struct WindowCheck {
    std::string window, display;
    bool autoScaled = false;
};

// The window checks of the applet with the statements whose keep entry is
// true. A window is held to its display where nothing may stand between
// them: not while drawing is gathered (a selection, BeginRefresh, a double
// buffer, which the window keeps showing after EndDoubleBuffer, a job that
// draws frames of its own until FinishAsyncDraw: one cancelled leaves its
// last frame), nor while another window is open (it may
// cover the window's part of the screen), nor on a layer-scaled display
// (whose display snapshot is a part of the picture it shows).
std::vector<WindowCheck> WindowChecks(const Applet& applet, const std::vector<bool>& keep = {});

// Reads an applet written as statements in their readable form, one a
// line ("Box(10, 10, 20, 20, 255)", "job1 = ShowLayerFX(1, {type = 117,
// async = 1})", "print ReadPixel(5, 5)"), or a kept applet.vlasm (whose
// comment lines hold them); a line "display 1: W x H at X, Y, colour C"
// sets the first display. false with *error naming the line.
bool ReadScript(const std::string& text, Applet* applet, std::string* error);

// The applet's bytes (the assembled text and display 1), or empty with
// *error set.
std::vector<uint8_t> Pack(const Applet& applet, const std::string& vlasm, std::string* error);

}  // namespace campaign
