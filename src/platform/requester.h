// Requesters: asking the user for a file, a directory, a text or number, a
// choice between buttons, a font, a list entry or a colour.
//
// A dialog blocks whoever opens it until the user answers, so every request
// of a script goes to the requester task, a worker the platform starts in
// InitPlatform (StartWindowLayer). The main task fills the one request block
// through a filler (RequestFile ... RequestColor), hands it over and keeps
// handling system messages until the answer is there (RunRequest): windows
// are refreshed and input is queued as events, but no script callback runs;
// the callbacks wait for the script's next WaitEvent or CheckEvent. One
// request at a time: only the main task calls the fillers.
//
// How a request is answered (the "dialog road"):
//   - On a desktop the requester task starts zenity (posix_spawnp, never a
//     shell; every text one "--name=value" argument), reads what it prints
//     and waits for it. Texts go to zenity as UTF-8 and answers come back as
//     Latin-1 (characters above U+00FF become '?'). When zenity cannot be
//     started the request fails with ERR_OPENLIB, the error string "zenity".
//   - Headless no dialog starts: each request takes the next answer of the
//     answer queue below, at once. An empty queue answers "cancelled".
//   - A break (Ctrl-C, quit) while a dialog is open ends the dialog's
//     process; the request answers "cancelled".
// ShowEasyRequest, AslFileRequest and AslPathRequest run on the calling task
// instead (the runtime error report and the plug-ins' requesters); the easy
// request is SDL's message box on a desktop and a queue answer headless.
//
// The answer queue, one answer per line (Latin-1, as scripts see texts):
//   file request      the chosen name; a name with a '/' names its directory
//                     too, a name without one lies in the request's
//                     directory; a multi-select takes names up to an empty
//                     line or the queue's end (the directory is the first
//                     name's)
//   path request      the chosen directory
//   button request    the chosen button's text (no match: as if closed, 0)
//   string request    the text; a numeric request takes a whole number and
//                     skips lines that are none, as a dialog asks again
//   list request      the chosen entry's index (from 0)
//   colour request    $RRGGBB
//   font request      the name, a space and the size ("Times Italic 14");
//                     without a size the request's size stays
//   "<cancel>"        cancels whatever request takes it
// The player fills it at start-up (StartWindowLayer) from the file named by
// the environment variable VANTALOOM_REQUESTER_ANSWERS; tests fill it in
// process with QueueRequesterAnswer. ShutdownPlatform empties it.
//
// Without a requester task (InitPlatform not run, or the task could not
// start) every filler answers at once as if cancelled: RequestString
// ERR_USERABORT, RequestList and RequestColor -1, RequestSystem button 0,
// nothing chosen for file, path and font.
//
// Texts are copied where they are needed; no text is cut to a fixed size
// except where a record says so (the font name, 256 bytes; the string
// answer, 1025 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

struct vlState;
struct vlDisplay;

// Request kinds of the request block.
enum : int32_t {
    VL_REQ_STOP = 0,    // ends the requester task
    VL_REQ_FILE = 1,
    VL_REQ_PATH = 2,
    VL_REQ_STRING = 3,
    VL_REQ_SYSTEM = 4,  // buttons
    VL_REQ_FONT = 5,
    VL_REQ_LIST = 6,
    VL_REQ_COLOR = 7,
};

// Modes of file and path requests.
enum : int32_t {
    VL_REQMODE_OPEN = 0,
    VL_REQMODE_MULTI = 1,  // several files (file requests only)
    VL_REQMODE_SAVE = 2,
};

// The size of RequestString's answer buffer, and the longest answer.
constexpr size_t VL_STRINGREQ_BUFFER = 1025;
constexpr int32_t VL_STRINGREQ_MAXLEN = 1024;

// What a file request chose. The caller provides it zero-filled and frees
// drawer and names with FreeMemory (also after a failure: what was filled
// is freed again and the pointers are NULL then).
struct vlFileRequestResult {
    char* drawer;    // the chosen directory
    char* names;     // one file: its name; several: each name with its zero,
                     // one after another
    int32_t count;   // number of names (1 for one file)
    int32_t ok;      // 1 chosen, 0 cancelled or failed
};

// What a font request chose. The caller provides it zero-filled (the
// system library sets weight 80 first); a cancelled request leaves it as
// it was, so name[0] == 0 tells that nothing was chosen.
struct vlFontRequestResult {
    char name[256];      // without a trailing ".font"
    int32_t size;        // height in pixels, 1 to 300
    int32_t weight;      // 0 thin ... 80 normal ... 200 bold ... 215
    int32_t slant;       // 0 roman, 100 italic, 110 oblique
    int32_t underline;   // the styles chosen: 1 or 0
    int32_t strikeout;   // never set here
    int32_t bold;
    int32_t italic;
    int32_t colour;      // 0xRRGGBB of the front colour
};

// ---------------------------------------------------------------------------
// The fillers: the system library's requester commands call these on the
// main task for the current display (display may be NULL); the caller sets
// the display's requesterOpen to 1 before the call and to 0 after it.

// 0, ERR_MEM or ERR_OPENLIB. pattern: "" or "#?" every file; "#..." used
// unchanged; "*..." every file; otherwise extensions separated by '|'
// ("png|jpg"). drawer or file NULL: the last directory or file name.
int RequestFile(vlState* vm, vlDisplay* display, const char* title, const char* pattern, int32_t mode,
                const char* drawer, const char* file, vlFileRequestResult* out);
// 0, ERR_MEM or ERR_OPENLIB. *outPath: the chosen directory (AllocMemory,
// the caller frees it), or NULL when cancelled. mode 2 asks for a directory
// to save into. drawer NULL: the last directory.
int RequestPath(vlState* vm, vlDisplay* display, const char* title, int32_t mode, const char* drawer,
                char** outPath);
// 0 with the answer in buffer (VL_STRINGREQ_BUFFER bytes), ERR_USERABORT
// when cancelled (buffer empty), or ERR_OPENLIB. numeric non-zero: a whole
// number is asked for (initial text read as a decimal number, the answer
// formatted with "%d"); maxLength below 1 or above 1024 counts as 1024;
// hidden non-zero: typed characters are not shown.
int RequestString(vlState* vm, vlDisplay* display, const char* title, const char* body, const char* initial,
                  int32_t numeric, int32_t maxLength, int32_t hidden, char* buffer);
// 0, ERR_MEM or ERR_OPENLIB. buttons: texts separated by '|' (NULL or "":
// one "OK"). *outButton: the rightmost button 0, the others 1, 2, ... from
// the left; 0 also when the dialog was closed. buttonType is kept, not
// shown.
int RequestSystem(vlState* vm, vlDisplay* display, const char* title, const char* body, const char* buttons,
                  int32_t buttonType, int32_t* outButton);
// 0, ERR_MEM or ERR_OPENLIB. fontName "" and size 0 or less: none given.
int RequestFont(vlState* vm, vlDisplay* display, const char* title, const char* fontName, int32_t size,
                vlFontRequestResult* out);
// 0 or ERR_OPENLIB. entries[0..count-1] (an empty entry is an ordinary
// entry); selected: the entry chosen at first (-1 or out of range: none).
// *outIndex: the chosen entry, or -1 when cancelled.
int RequestList(vlState* vm, vlDisplay* display, const char* title, const char* body, const char* const* entries,
                int32_t count, int32_t selected, int32_t* outIndex);
// 0 or ERR_OPENLIB. initial: 0xRRGGBB, or -1 for none. *outColour: the
// chosen 0xRRGGBB, or -1 when cancelled.
int RequestColor(vlState* vm, vlDisplay* display, const char* title, int32_t initial, int32_t* outColour);

// ---------------------------------------------------------------------------
// Requesters on the calling task.

// The chosen button, numbered as for RequestSystem. NULL or "" buttons: one
// "OK". A desktop shows SDL's message box (main thread only); headless the
// answer queue answers.
int32_t ShowEasyRequest(vlDisplay* display, const char* title, const char* body, const char* buttons);
// 1 chosen, 0 cancelled (also when no dialog could start), -1 out of
// memory. Arguments as for RequestFile.
int AslFileRequest(vlDisplay* display, const char* title, const char* pattern, int32_t mode, const char* drawer,
                   const char* file, vlFileRequestResult* out);
// 1 chosen (*outPath allocated), 0 cancelled (*outPath NULL), -1 out of
// memory. Arguments as for RequestPath.
int AslPathRequest(vlDisplay* display, const char* title, int32_t mode, const char* drawer, char** outPath);

// ---------------------------------------------------------------------------
// The answer queue (any thread).

// Appends one answer line (the line break is not part of it).
void QueueRequesterAnswer(const char* line);
// Appends every line of a file ("\n" or "\r\n" ends a line); 0, or
// ERR_READFILE with the error string set to the path.
int LoadRequesterAnswers(const char* path);
void ClearRequesterAnswers();
size_t RequesterAnswersLeft();

// Which road a request takes. Auto: the queue headless, dialogs on a
// desktop. Tests choose Dialog to run a stand-in dialog program headless.
enum class vlDialogRoad { Auto, Queue, Dialog };
void SetDialogRoad(vlDialogRoad road);
// True when requests of this run go to dialogs (the Auto road decided).
bool DialogRoadActive();
// True on a desktop (the video back end the environment chooses is SDL's):
// ShowEasyRequest then shows a message box.
bool DesktopRequesters();

// ---------------------------------------------------------------------------
// The task and the hand-off (the platform's start-up and shut-down, tests).

// Starts the requester task and fills the answer queue from the
// environment: 0, ERR_SIGNAL, ERR_ADDTASK or ERR_READFILE. Called once by
// InitPlatform, which waits until the task is ready. stepFails (for the
// platform's start-up test) makes a fallible step fail when it answers true.
int StartWindowLayer(bool (*stepFails)() = nullptr);
// Hands the task the stop request and waits for it to end; empties the
// answer queue and forgets the last directory and file name. Part of the
// window layer's shut-down (ShutdownWindowLayer, platform/desktop.h),
// which first ends a dialog still open.
void StopRequesterTask();
// True while the requester task is ready for requests.
bool RequesterTaskRunning();

// ---------------------------------------------------------------------------
// The list window's font and layout.

// Measures length bytes of Latin-1 text in the font the list window is laid
// out with: false when there is no such font; otherwise *width gets the
// text's width in pixels and *height the font's height. The text library
// installs one that measures in the default font; main task only.
using vlListTextMeasure = bool (*)(const char* text, size_t length, int32_t* width, int32_t* height);
void InstallListTextMeasure(vlListTextMeasure measure);
// The width in pixels of length bytes of text in the list window's font;
// height (may be NULL) gets the font's height. Without a measure, or when
// it has no font, characters are 8 x 8 cells. Main task only.
int32_t TextPixelWidth(const char* text, size_t length, int32_t* height);

// The list window's layout in pixels.
struct vlListLayout {
    int32_t width, height;
    int32_t boxLeft, boxWidth;  // of the text box and the list below it
    int32_t textTop, textHeight;
    int32_t listTop, listHeight;
    int32_t buttonTop, buttonHeight;
    int32_t okLeft, okWidth, cancelLeft, cancelWidth;
    int32_t firstLineLeft;  // left of the body's first line
};

// The request block (one for the process).
struct vlRequest {
    int32_t kind;
    int32_t mode;
    int32_t result;      // the kind's result; -1 out of memory
    int32_t error;       // non-zero: the dialog could not start (ERR_OPENLIB)
    int32_t buttonType;
    int32_t numeric;
    int32_t maxLength;
    int32_t hidden;
    char* textOut;
    const char* title;
    const char* body;
    const char* initialText;
    const char* pattern;
    char* pathOut;
    const char* drawer;
    const char* file;
    const char* fontName;
    int32_t fontSize;
    const char* const* list;
    int32_t listCount;
    int32_t selected;
    vlListLayout listLayout;  // measured on the main task, which owns the fonts
    int32_t initialColour;
    int32_t* colourOut;
    vlFontRequestResult* fontRecord;
    vlFileRequestResult* fileRecord;
    vlDisplay* display;
};
// Hands the filled block to the requester task and returns when it has
// answered, handling system messages meanwhile. Returns at once, leaving
// the block as it is, when no task runs.
void RunRequest(vlState* vm, vlRequest* request);

// The last directory and last file name of file and path requesters (for
// tests: the text stays valid until the next request).
const char* LastRequesterDirectory();
const char* LastRequesterFile();

// ---------------------------------------------------------------------------
// Rules, exposed for tests.

// The pattern a file request uses: "#?" every file, or "#?(.a|.b)".
char* BuildFilePattern(const char* text);  // AllocMemory; NULL when short of memory
// The dialog's filter for a built pattern: "*.png *.jpg", or "" for every
// file (also for patterns it cannot express).
void PatternToFilter(const char* pattern, char* out, size_t size);
// The value of the first style word of that kind (0 weight, 1 slant) equal
// to word without regard to case; -1 for an empty word or no match.
int32_t LookupFontStyleName(const char* word, int32_t kind);
// Fills name (".font" removed), weight and slant of the record from the
// chosen name and the record's bold and italic styles.
void ApplyFontName(vlFontRequestResult* record, const char* name);

// The layout for a body (lines separated by '\n'), measured by
// TextPixelWidth, with the screen's window borders.
vlListLayout ComputeListLayout(const char* body, int32_t borderLeft, int32_t borderTop, int32_t borderRight,
                               int32_t borderBottom);
