// Dialog programs and message boxes. A dialog program (zenity) is started
// without a shell: the arguments reach it exactly as given, one each. Its
// standard output is read until it ends; standard input is the given text
// (or /dev/null) and standard error is discarded.
//
// One dialog program runs at a time in the process, in a process group of
// its own; CancelDialogProgram (any thread) ends that group by the
// program's process id, also when it has not started yet:
// a cancel that comes first makes the next start answer "cancelled" at
// once, until ResetDialogCancel.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vlhost {

struct DialogOutcome {
    bool started = false;   // false: the program could not be started
    bool cancelled = false; // ended by CancelDialogProgram
    int exitStatus = -1;    // the program's exit status; -1 when it did not exit normally
    std::string output;     // everything it printed on standard output
};

// Runs argv[0] (searched on PATH) with the other arguments and waits for
// it; input, when not empty, is what it reads on standard input.
DialogOutcome RunDialogProgram(const std::vector<std::string>& argv, const std::string& input = std::string());
// Ends the running dialog program, or the next one to start.
void CancelDialogProgram();
// Forgets a cancel that no dialog has taken yet.
void ResetDialogCancel();

// Text conversions for dialogs: Latin-1 to UTF-8, and UTF-8 to Latin-1
// with '?' for characters above U+00FF and for malformed bytes.
std::string Latin1ToUtf8(std::string_view text);
std::string Utf8ToLatin1Text(std::string_view text);

// SDL's message box on the calling (main) thread: the buttons from left to
// right, each with the id it returns; the first answers Return, the last
// Escape. Returns the chosen id, escapeId when the box was closed, or -2
// when no box could be shown. Texts are UTF-8.
int ShowMessageBox(const std::string& title, const std::string& body, const std::vector<std::string>& buttons,
                   const std::vector<int>& ids, int escapeId);

}  // namespace vlhost
