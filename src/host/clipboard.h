// The system clipboard's text, shared with other programs.
//
// On a desktop (the SDL video back end) the text is SDL's clipboard, held
// as UTF-8 there and as Latin-1 here (characters above U+00FF become '?').
// Headless there is no other program: tests put "another program's" text
// there with HostClipboardInjectForeignText.
//
// Main task only (SDL's clipboard belongs to the thread that runs video).
#pragma once

#include <string>

namespace vlhost {

// Makes text (Latin-1) the clipboard's text for other programs.
void HostClipboardSetText(const std::string& latin1);
// True when another program has put a text there that this program has not
// taken yet; the text (Latin-1) goes to *latin1. With check false only a
// change the system has announced is looked at (cheap, for every pass over
// the input); with true the clipboard itself is asked.
bool HostClipboardTakeForeignText(std::string* latin1, bool check);
// Headless: another program puts text there.
void HostClipboardInjectForeignText(const std::string& latin1);
// The text this program last set (tests).
std::string HostClipboardLastSetText();
// Forgets every text (shut-down).
void HostClipboardReset();

}  // namespace vlhost
