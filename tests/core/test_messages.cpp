// The message tables, the texts of error codes with their placeholders,
// custom codes, and catalog texts that do not fit their message.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core_test_util.h"

namespace {

using coretest::CoreTest;

// Formats a code into a buffer prefilled with "#", so a text without its terminator would drag
// visible garbage along. The result is copied into a string before the buffer goes away. The text
// depends on ErrorStringBuffer and ErrorArgument, which callers set first, and the call may itself
// rewrite ErrorStringBuffer.
std::string ErrorText(int code) {
    char buffer[VL_ERRORTEXT_SIZE];
    std::memset(buffer, '#', sizeof(buffer));
    return GetErrorText(code, buffer);
}

// Number of conversions ("%%" is text).
int Conversions(const char* text) {
    int n = 0;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p != '%') continue;
        // Steps over the second "%" so that it does not start a conversion of its own: "100%% of
        // %s" counts 1. A single "%" at the end of the text counts as a conversion; looking at
        // p[1] there reads just the terminator.
        if (p[1] == '%') p++;
        else n++;
    }
    return n;
}

// Reads the two tables directly, so neither a catalog nor placeholder filling changes the text.
// The code must lie in 1000 to 1511 and have a message; a code whose id is -1 would index in front
// of the message table.
const char* BuiltinErrorText(int code) { return MessageTextTable[ErrorMessageIdTable[code - 1000]].text; }

// ---------------------------------------------------------------------------
// Tables

// Texts whose words others rely on: each must stay exactly as it is.
struct FixedText {
    int code;
    const char* text;
};
// These are raw table texts, with "%s" and "%ld" unfilled and "%%" still doubled. Codes whose
// message id is -1, such as ERR_OPENFONT, cannot be listed here, because BuiltinErrorText() has no
// text to fetch for them.
const FixedText kFixedErrorTexts[] = {
    {ERR_MEM, "Out of memory!"},
    {ERR_USERABORT, "User abort!"},
    {ERR_SCREEN, "Error opening screen!"},
    {ERR_WRITE, "Could not write all characters to file!\nCheck if there is enough free space!"},
    {ERR_READ, "Could not read all characters from file!\nCheck if it is read protected!"},
    {ERR_WINDOW, "Unable to open window!"},
    {ERR_MISSINGPARAMTR, "Not enough arguments!"},
    {ERR_VALUEEXPECTED, "Value expected!"},
    {ERR_OPENLIB, "Cannot open %s !"},
    {ERR_WRONGOP, "Wrong operator for this type!"},
    {ERR_GETDISKOBJ, "Cannot open icon!"},
    {ERR_RETWOGOSUB, "Return without Gosub!"},
    {ERR_FINDARRAY, "Requested object not found!"},
    {ERR_FINDCST, "Constant not found!"},
    {ERR_LOCK, "Error locking directory!"},
    {ERR_READFILE, "Cannot read file %s !"},
    {ERR_KICKSTART, "You need at least Kickstart 3.0!"},
    {ERR_WRITEFILE, "Cannot write to file %s !"},
    {ERR_WRONGUSAGE, "Wrong usage/parameters for this command!\nRead the documentation!"},
    {ERR_ARGS, "Wrong arguments specified!"},
    {ERR_INTERNAL, "Internal limit encountered! Contact the author..."},
    {ERR_PUBSCREEN, "Cannot find the specified public screen!"},
    {ERR_SEEK, "Invalid seek position specified!"},
    {ERR_NOLAYERS, "This function requires enabled layers!"},
    {ERR_UNKNOWNATTR, "Unknown attribute specified!"},
    {ERR_LAYERRANGE, "Specified layer is out of range!"},
    {ERR_CREATEDIR, "Error creating directory %s !"},
    {ERR_DISPLAYSIZE, "Unable to change display size to %s !"},
    {ERR_DISPLAYDESKTOP, "You cannot specify an initial BGPic together with DISPLAYDESKTOP!"},
    {ERR_ZERODIVISION, "Division by zero!"},
    {ERR_UNKNOWN, "Unknown error code!"},
    {ERR_ANIMFRAME, "Specified animation frame is out of range!"},
    {ERR_SQBRACKETCLOSE, "Closing square bracket expected!"},
    {ERR_NUMSTRCMP, "Attempt to compare a number with a string!"},
    {ERR_CONCAT, "Wrong data types for concatenation!"},
    {ERR_TABLEDECLA, "Table %s not found!"},
    {ERR_FUNCDECLA, "Function %s not found!"},
    {ERR_INTERNAL1, "Internal limit reached! Error code %s."},
    {ERR_STACK, "Stack overflow!"},
    {ERR_NUMEXPECTED, "Number expected in argument %ld!"},
    {ERR_STREXPECTED, "String expected in argument %ld!"},
    {ERR_TABEXPECTED, "Table expected in argument %ld!"},
    {ERR_READONLY, "File was opened in read-only mode!"},
    {ERR_WRITEONLY, "File was opened in write-only mode!"},
    {ERR_DELETEFILE, "Could not delete file!"},
    {ERR_EXAMINE, "Could not examine %s!"},
    {ERR_RENAME, "Could not rename file!"},
    {ERR_MODIFYABR, "Attempt to modify the active brush!"},
    {ERR_LOCKBMAP, "Could not lock bitmap!"},
    {ERR_PALSCREEN, "Vantaloom does not run on palette screens!\nPlease switch to a high or true color mode!"},
    {ERR_NEGCOORDS, "Negative coordinates are not allowed here!"},
    {ERR_NOANMLAYER, "Specified layer is not an anim layer!"},
    {ERR_BRUSHSIZE, "Brush size does not match specified arguments!"},
    {ERR_FIELDINIT, "Table field %s was not initialized!"},
    {ERR_LAYERSOFF, "Layers must be turned off when using this function!"},
    {ERR_NOALPHA, "Image \"%s\" does not have an alpha channel!"},
    {ERR_PIXELFORMAT, "Unknown pixel format detected! Vantaloom cannot run on this screen!"},
    {ERR_FINDBRUSH, "Could not find brush %ld!"},
    {ERR_FINDTEXTOBJECT, "Could not find text object %ld!"},
    {ERR_FINDANIM, "Could not find anim %ld!"},
    {ERR_FINDBGPIC, "Could not find BGPic %ld!"},
    {ERR_FINDSAMPLE, "Could not find sample %ld!"},
    {ERR_FINDFILE, "Could not find file handle %ld!"},
    {ERR_FINDMOVE, "Could not find move queue %ld!"},
    {ERR_STRORNUM, "String or number expected in argument %ld!"},
    {ERR_PERCENTFORMAT, "Invalid percent format in argument %ld!"},
    {ERR_FUNCEXPECTED, "Function expected in argument %ld!"},
    {ERR_FINDBUTTON, "Could not find button %ld!"},
    {ERR_NUMTABLEARG, "Number expected in table argument \"%s\"!"},
    {ERR_NUMCALLBACK, "Callback function was expected to return a number!"},
    {ERR_BGPICBUTTON, "A BGPic needs to be active while calling button functions!"},
    {ERR_TOOMANYARGS, "Too many arguments for this function!"},
    {ERR_FINDINTERVAL, "Could not find interval function %ld!"},
    {ERR_FINDTIMEOUT, "Could not find timeout function %ld!"},
    {ERR_LOADSOUND, "Error loading sample to sound card!"},
    {ERR_UNEXPECTEDEOF, "Unexpected end of file!"},
    {ERR_VMMISMATCH, "Virtual machine data type mismatch!"},
    {ERR_BADINTEGER, "Bad integer in bytecode!"},
    {ERR_BADUPVALUES, "Bad upvalues in bytecode!"},
    {ERR_BADCONSTANT, "Bad constant type in bytecode!"},
    {ERR_BADBYTECODE, "Bad bytecode!"},
    {ERR_BADSIGNATURE, "Bad bytecode signature!"},
    {ERR_UNKNUMFMT, "Unknown number format in bytecode!"},
    {ERR_INVNEXTKEY, "Invalid key for next table item!"},
    {ERR_TABLEOVERFLOW, "Table overflow!"},
    {ERR_TABLEINDEX, "Table index is NaN!"},
    {ERR_APPLETVERSION, "This applet requires at least Vantaloom %s!"},
    {ERR_NOAPPLET, "%s is no Vantaloom applet!"},
    {ERR_PLAYERCOMP, "Compilation is not possible with VantaloomPlayer!"},
    {ERR_FILEEXIST, "File %s does not exist!"},
    {ERR_FINDCLIPREGION, "Could not find clip region %ld!"},
    {ERR_COORDSRANGE, "Specified coordinates are out of range!"},
    {ERR_BADDIMENSIONS, "Width/height values must be greater than 0!"},
    {ERR_FINDSPRITE, "Could not find sprite %ld!"},
    {ERR_SPRITEONSCREEN, "Sprite %ld is not on screen!"},
    {ERR_UNKNOWNTAG, "Unknown tag \"%s\"!"},
    {ERR_MASKNALPHA, "Mask and alpha channel are mutually exclusive!"},
    {ERR_NOSPRITES, "Please remove all sprites first!"},
    {ERR_MODIFYSPRITE, "Cannot modify a sprite that is on screen!"},
    {ERR_MODIFYSPRITE2, "Cannot modify a linked sprite!"},
    {ERR_ENDDOUBLEBUFFER, "Please end double buffering first!"},
    {ERR_DBTRANSWIN, "Double buffering is currently not supported for transparent displays!"},
    {ERR_FINDMUSIC, "Could not find music %ld!"},
    {ERR_MUSNOTPLYNG, "Music %ld is not currently playing!"},
    {ERR_SEEKRANGE, "Specified seek position is out of range!"},
    {ERR_UNKNOWNMUSFMT, "Unknown music format!"},
    {ERR_ADDTASK, "Error adding task to the system!"},
    {ERR_READRANGE, "Cannot read beyond end of file!"},
    {ERR_BACKFILL, "Wrong backfill configuration!"},
    {ERR_NODOUBLEBUFFER, "Double buffering mode is not currently active!"},
    {ERR_STRTOOSHORT, "Specified length exceeds string length!"},
    {ERR_CACHEERROR, "An error occurred while processing the gfx cache!"},
    {ERR_NOTADIR, "%s is not a directory!"},
    {ERR_UNKTEXTFMT, "Text format tag after square bracket not recognized!"},
    {ERR_TEXTSYNTAX, "Syntax error in text format specification!"},
    {ERR_TEXTARG, "Not enough arguments to this text format tag!"},
    {ERR_ANTIALIAS, "This font type does not support anti-aliased output!"},
    {ERR_CREATEPORT, "Could not create message port!"},
    {ERR_STRCALLBACK, "Callback function was expected to return a string!"},
    {ERR_PORTNOTAVAIL, "There is already a port with the name %s!"},
    {ERR_EXETYPE, "Unknown executable type specified!"},
    {ERR_LOADFRAME, "Error loading animation frame!"},
    {ERR_LAYERSUPPORT2, "This function cannot be used with layers enabled!"},
    {ERR_FINDPORT, "Port \"%s\" could not be found!"},
    {ERR_STREAMASSAMPLE, "Cannot load audio stream as a sample!"},
    {ERR_SETFILEATTR, "Error setting file attributes!"},
    {ERR_SETFILEDATE, "Error setting file date!"},
    {ERR_SETFILECOMMENT, "Error setting file comment!"},
    {ERR_INVALIDDATE, "Invalid date format specification!"},
    {ERR_LOCK2, "Error locking %s!"},
    {ERR_THREAD, "Error setting up thread!"},
    {ERR_NOCHANNEL, "Could not allocate audio channel for this sound!"},
    {ERR_SEMAPHORE, "Error allocating semaphore object!"},
    {ERR_8OR16BITONLY, "Vantaloom currently only supports 8 or 16 bit sounds!"},
    {ERR_COMMODITY, "Error creating commodity object!"},
    {ERR_MSGPORT, "Error setting up message port!"},
    {ERR_LFSYNTAX, "Syntax error in link file database!"},
    {ERR_ZLIBIO, "A zlib IO error occurred!"},
    {ERR_ZLIBSTREAM, "A zlib stream error occurred!"},
    {ERR_ZLIBVERSION, "Invalid zlib version detected!"},
    {ERR_ZLIBDATA, "Invalid or incomplete deflate data (zlib)!"},
    {ERR_PAKFORMAT, "Unknown compression format!"},
    {ERR_NOTXTLAYER, "Specified layer is not a text layer!"},
    {ERR_DDAUTOSCALE, "Autoscale cannot be used together with DisplayDesktop!"},
    {ERR_LOCKEDOBJ, "Cannot modify object while it is locked!"},
    {ERR_DDRECVIDEO, "Scripts using DisplayDesktop cannot be recorded!"},
    {ERR_FINDDIR, "Could not find directory handle %ld!"},
    {ERR_FINDPOINTER, "Could not find pointer image %ld!"},
    {ERR_POINTERIMG, "Error creating pointer from image!"},
    {ERR_READFUNC, "Cannot find Vantaloom function at this offset!"},
    {ERR_BADBASE64, "Invalid Base64 encoding!"},
    {ERR_NOVLFUNC, "Specified function is not a user function!"},
    {ERR_SPRITEONSCREEN2, "Sprite is not on screen!"},
    {ERR_FINDASYNCDRAW, "Could not find async draw function %ld!"},
    {ERR_READTABLE, "Cannot find Vantaloom table at this offset!"},
    {ERR_FINDFONT2, "Could not find font %ld!"},
    {ERR_FONTPATH, "Font specification must not be a file!"},
    {ERR_ANIMDISK, "This function cannot be used with disk-based animations!"},
    {ERR_MODIFYAANIM, "Attempt to modify the active anim!"},
    {ERR_FINDANIMSTREAM, "Could not find anim stream %ld!"},
    {ERR_NEEDMORPHOS2, "This feature requires at least MorphOS 2.0!"},
    {ERR_SMODEALPHA, "Screen doesn't support alpha transparent windows!"},
    {ERR_FINDDISPLAY, "Could not find display %ld!"},
    {ERR_MULTIBGPIC, "Cannot use the a single BGPic for multiple displays!"},
    {ERR_FREEADISPLAY, "Cannot free the active display!"},
    {ERR_ADDAPPICON, "Error adding app icon to Workbench!"},
    {ERR_SCREENSIZE, "Screen size %s not supported by current monitor settings!"},
    {ERR_DIFFDEPTH, "Cannot switch display mode because of different color resolution!"},
    {ERR_LOADPICTURE2, "Image file \"%s\" is in an unknown/unsupported format!"},
    {ERR_SIGNAL, "Error allocating signal!"},
    {ERR_ADDAPPWIN, "Error adding app window to Workbench!"},
    {ERR_FINDLAYER, "Cannot find layer \"%s\" in current BGPic!"},
    {ERR_INVINSERT, "Invalid insert position specified!"},
    {ERR_NAMETOOLONG, "Specified name is too long!"},
    {ERR_ADFFREEDISP, "Cannot free display before associated async draw objects have been freed!"},
    {ERR_SPRITELINK, "Cannot create sprite link from sprite link!"},
    {ERR_TRANSBRUSH, "Cannot trim brush because it is fully transparent!"},
    {ERR_JOYSTICK, "Cannot acquire joystick!"},
    {ERR_FT2, "Error initializing freetype2!"},
    {ERR_BRUSHTYPE, "This operation is not supported by the specified brush type!"},
    {ERR_FINDPATH, "Could not find path %ld!"},
    {ERR_EMPTYPATH, "Cannot draw empty path!"},
    {ERR_VFONTTYPE, "You must use the inbuilt font engine for vector text!"},
    {ERR_VFONT, "Error setting up vector font!"},
    {ERR_NEWVLPLUGIN, "This plugin requires at least Vantaloom %s!"},
    {ERR_PLUGINARCH, "Plugin is incompatible with current platform! (%s)"},
    {ERR_FINDCLIENT, "Could not find connection %ld!"},
    {ERR_SOCKET, "The following network error occurred:\n%s"},
    {ERR_OPENSOCKET, "Could not initialize base socket interface!"},
    {ERR_FINDSERVER, "Could not find server %ld!"},
    {ERR_SOCKOPT, "Error setting socket options!"},
    {ERR_PEERNAME, "Error obtaining peer name!"},
    {ERR_HOSTNAME, "Error obtaining host name!"},
    {ERR_UNKPROTOCOL, "Unknown protocol in URL!"},
    {ERR_BADURL, "Invalid URL specified!"},
    {ERR_HTTPERROR, "HTTP error %ld occurred!"},
    {ERR_HTTPTE, "Unsupported HTTP transfer mode!"},
    {ERR_SENDDATA, "An error occurred during data send!"},
    {ERR_FTPERROR, "FTP error %ld occurred!"},
    {ERR_RECVTIMEOUT, "Receive timeout reached!"},
    {ERR_RECVCLOSED, "Remote server has closed the connection!"},
    {ERR_RECVUNKNOWN, "Unknown error occurred during data receive!"},
    {ERR_FILENOTFOUND, "File %s not found on this server!"},
    {ERR_FTPAUTH, "Access denied for specified user/password!"},
    {ERR_UPLOADFORBIDDEN, "No permission to upload file to %s!"},
    {ERR_SOCKNAME, "Error obtaining socket name!"},
    {ERR_FINDUDPOBJECT, "Could not find UDP object %ld!"},
    {ERR_BADIP, "Invalid IP specified!"},
    {ERR_SETENV, "Error setting environment variable!"},
    {ERR_UNSETENV, "Error removing environment variable!"},
    {ERR_NODISPMODES, "No display modes found!"},
    {ERR_NOFILTERNAME, "Missing filter name in table field %s!"},
    {ERR_TABEXPECTED2, "Subtable expected in table \"%s\"!"},
    {ERR_FINDVIDEO, "Could not find video %ld!"},
    {ERR_LOADVIDEO, "File \"%s\" not recognized as a video stream!"},
    {ERR_VIDATTACHED, "This functionality is not available while videos are attached to the display!"},
    {ERR_FGRABVIDSTATE, "Cannot grab frame while video is playing or paused!"},
    {ERR_VIDEOFRAME, "Specified video frame is out of range!"},
    {ERR_VIDEOTRANS, "Videos cannot be played on top of transparent BGPics!"},
    {ERR_LOADPLUGIN, "Error loading plugin \"%s\"!"},
    {ERR_VECGFXPLUGIN, "This functionality requires a vectorgraphics plugin to be installed!"},
    {ERR_MALFORMPAT1, "Malformed pattern! (ends with \"%%\")"},
    {ERR_TFIMAGE, "Error transforming image!"},
    {ERR_DRAWPATH, "Error drawing path!"},
    {ERR_NODIRPATTERN, "Filter patterns can only be used on directories!"},
    {ERR_PLUGINTYPE, "Plugin type not recognized! (%s)"},
    {ERR_SAVEIMAGE, "Error saving image!"},
    {ERR_UNKNOWNANMOUT, "Unknown anim format specified!"},
    {ERR_SAVEANIM, "Error saving anim!"},
    {ERR_UDEXPECTED, "Userdata expected in argument %ld!"},
    {ERR_REQUIREPLUGIN, "This program requires %s!"},
    {ERR_HWBRUSH, "Hardware brushes cannot be used here!"},
    {ERR_SAVERALPHA, "Format saver does not support alpha channel !"},
    {ERR_VIDPAUSED, "Video is paused. Use ResumeVideo() to resume playback!"},
    {ERR_VIDPLAYING, "Video is already playing!"},
    {ERR_PERCENTFORMATSTR, "Invalid percent format in table argument \"%s\"!"},
    {ERR_SCRPIXFMT, "Incompatible screen pixel format detected!"},
    {ERR_SATFREEDISP, "Cannot free display before attached satellites have been detached!"},
};

TEST_F(CoreTest, FixedErrorTextsAreExact) {
    for (const FixedText& f : kFixedErrorTexts) EXPECT_STREQ(BuiltinErrorText(f.code), f.text) << f.code;
}

TEST_F(CoreTest, FixedMessageTexts) {
    // Messages are pinned by number, so a row inserted earlier in the table would shift these
    // texts and fail here. Message 116 has two placeholders and so cannot be the text of an error
    // code, which may hold one at most.
    const std::pair<int32_t, const char*> fixed[] = {
        {91, "Unknown error code!"}, {92, "current line"}, {94, "OK"}, {95, "done"}, {97, "Opening script %s"},
        {106, "Compiling script"}, {107, "Loading plugin %s"}, {108, "failed"}, {111, "Vantaloom Startup"},
        {116, "Cannot open font %s with size %ld!"}, {194, "File"}, {195, "skipped"}, {217, "OK|Cancel"},
        {280, "In function"}, {287, "Loading applet %s"}, {307, "Cancel"}, {402, "Error"},
        {616, "(Reason: %s)\n"},
    };
    for (const auto& [id, text] : fixed) EXPECT_STREQ(GetMessageText(id), text) << id;
}

TEST_F(CoreTest, MessageTableIsComplete) {
    for (size_t i = 0; i < VL_MESSAGE_COUNT; i++) {
        // A message's id equals its position in the table, which is what lets other code index the
        // table directly by id.
        EXPECT_EQ(MessageTextTable[i].id, i);
        // Stops the test on a null text, since the checks after it read through the pointer.
        ASSERT_NE(MessageTextTable[i].text, nullptr);
        EXPECT_LE(Conversions(MessageTextTable[i].text), 2) << i;
        // A text has to be compatible with itself. Otherwise even a catalog entry identical to the
        // built-in message would be rejected.
        EXPECT_TRUE(MessageFormatsMatch(MessageTextTable[i].text, MessageTextTable[i].text)) << i;
    }
    // The first id below and the first id above the valid range both give a null pointer, not some
    // substitute text, so callers with unchecked ids must expect null.
    EXPECT_EQ(GetMessageText(-1), nullptr);
    EXPECT_EQ(GetMessageText(int32_t(VL_MESSAGE_COUNT)), nullptr);
}

TEST_F(CoreTest, EveryBuiltinCodeHasItsOwnMessage) {
    std::set<int32_t> used;
    // The id table is indexed by code - 1000 and covers 512 codes. Custom codes begin right after
    // it, at 1512.
    for (int code = 1000; code <= 1511; code++) {
        const int32_t id = ErrorMessageIdTable[code - 1000];
        // These three have no message of their own. For ERR_OPENFONT and ERR_ERRORCALLED the
        // raiser supplies the finished text in the error string, while ERR_CONFIG2 reads as an
        // unknown error.
        if (code == ERR_OPENFONT || code == ERR_ERRORCALLED || code == ERR_CONFIG2) {
            EXPECT_EQ(id, -1) << code;
            continue;
        }
        // Both range checks are fatal because the id is used as an index on the next line.
        ASSERT_GE(id, 0) << code;
        ASSERT_LT(id, int32_t(VL_MESSAGE_COUNT)) << code;
        const char* text = MessageTextTable[id].text;
        EXPECT_GT(std::strlen(text), 0u) << code;
        // One placeholder at most: the raisers fill one string or one number.
        EXPECT_LE(Conversions(text), 1) << code;
        if (id == MSG_UNKNOWNERROR) continue;   // ERR_UNKNOWN and the unnamed codes
        // insert() reports false when the id is already in the set, so two codes sharing a message
        // fail at the second one. The shared text for unknown errors has to be skipped before this
        // point, as many codes may use it.
        EXPECT_TRUE(used.insert(id).second) << "id " << id << " given twice, code " << code;
    }
    EXPECT_EQ(ErrorMessageIdTable[ERR_UNKNOWN - 1000], MSG_UNKNOWNERROR);
}

TEST_F(CoreTest, EveryCodeGivesAText) {
    for (int code = 1000; code <= 1511; code++) {
        // Both inputs are set again for each code, since formatting can rewrite the error string.
        // With a string and a number available, whichever placeholder the text has can be filled.
        SetErrorString("Work:gfx/title.png");
        ErrorArgument = 12;
        const std::string text = ErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        // No conversion may be left over. The text of ERR_MALFORMPAT1 still contains "%%" at this
        // point, which Conversions() treats as text and does not count.
        EXPECT_EQ(Conversions(text.c_str()), 0) << code << ": " << text;
    }
}

// ---------------------------------------------------------------------------
// Placeholders

TEST_F(CoreTest, StringPlaceholders) {
    // One formatting case: errorString is stored through SetErrorString() before the code is
    // formatted, and text is the complete expected message.
    struct Case {
        int code;
        const char* errorString;
        const char* text;
    };
    // The file part starts after the last slash or backslash, or, if there is neither, after the
    // first colon. That is why ":::chunk1234:500*title.png", which lacks the closing slash of a
    // chunk name, loses just one colon. A lone "/" has nothing after it and is shown as it is.
    const Case cases[] = {
        // File-error codes show the file part.
        {ERR_READFILE, "Work:gfx/title.png", "Cannot read file title.png !"},
        {ERR_READFILE, "RAM:x.iff", "Cannot read file x.iff !"},
        {ERR_READFILE, "gfx\\sub\\x.iff", "Cannot read file x.iff !"},
        {ERR_READFILE, "plain.iff", "Cannot read file plain.iff !"},
        {ERR_READFILE, "/", "Cannot read file / !"},
        {ERR_READFILE, "", "Cannot read file  !"},
        {ERR_LOADPICTURE2, "Work:a/b.xyz", "Image file \"b.xyz\" is in an unknown/unsupported format!"},
        {ERR_NOALPHA, "DH0:pics/face.png", "Image \"face.png\" does not have an alpha channel!"},
        // Every other code shows the whole string.
        {ERR_NOTADIR, "Work:gfx/title.png", "Work:gfx/title.png is not a directory!"},
        {ERR_WRITEFILE, "RAM:out/x.txt", "Cannot write to file RAM:out/x.txt !"},
        // A linked file's ":::chunk" name shows its embedded name, whatever the code.
        {ERR_NOTADIR, ":::chunk1234:500*title.png/Work:applet.vla", "title.png is not a directory!"},
        {ERR_READFILE, ":::chunkS7:500*title.png/7f001234", "Cannot read file title.png !"},
        // Without "*" or the "/" after it the name is an ordinary one.
        {ERR_NOTADIR, ":::chunk1234:500/Work:a", ":::chunk1234:500/Work:a is not a directory!"},
        {ERR_READFILE, ":::chunk1234:500*title.png", "Cannot read file ::chunk1234:500*title.png !"},
        // A "%" in the string is text.
        {ERR_NOTADIR, "100%s%n", "100%s%n is not a directory!"},
    };
    for (const Case& c : cases) {
        SetErrorString(c.errorString);
        // A number no expected text contains, so it would be noticed if it were used in place of
        // the string.
        ErrorArgument = 99;
        EXPECT_EQ(ErrorText(c.code), c.text) << c.code << " " << c.errorString;
    }
}

TEST_F(CoreTest, ChunkNameIsRewrittenInPlace) {
    SetErrorString(":::chunk1234:500*title.png/Work:applet.vla");
    // Called for its side effect alone: filling "%s" replaces the chunk name in ErrorStringBuffer
    // with the embedded name. Whoever needs the full chunk name must copy it before asking for the
    // text.
    ErrorText(ERR_WRITEFILE);
    EXPECT_STREQ(ErrorStringBuffer, "title.png");
    // Has to be set again, because the call above has shortened the buffer to "title.png".
    SetErrorString(":::chunk1234:500*title.png/Work:applet.vla");
    ErrorText(ERR_FINDBRUSH);   // no "%s": nothing is touched
    EXPECT_STREQ(ErrorStringBuffer, ":::chunk1234:500*title.png/Work:applet.vla");
}

TEST_F(CoreTest, NumberPlaceholders) {
    // Present to show that a text with a number placeholder takes nothing from the error string.
    SetErrorString("ignored");
    ErrorArgument = 7;
    EXPECT_EQ(ErrorText(ERR_FINDBRUSH), "Could not find brush 7!");
    ErrorArgument = -3;
    EXPECT_EQ(ErrorText(ERR_NUMEXPECTED), "Number expected in argument -3!");
    // The smallest 32-bit value has no positive counterpart, so code that printed the sign and
    // then the negated value would go wrong here.
    ErrorArgument = INT32_MIN;
    EXPECT_EQ(ErrorText(ERR_HTTPERROR), "HTTP error -2147483648 occurred!");
}

TEST_F(CoreTest, TextsWithoutPlaceholdersAreCopied) {
    // A text without a placeholder is copied without any formatting, so "%%" stays doubled. Only
    // when a placeholder is filled does "%%" turn into a single "%", as in the sprite message of
    // the catalog test.
    EXPECT_EQ(ErrorText(ERR_MALFORMPAT1), "Malformed pattern! (ends with \"%%\")");
    EXPECT_EQ(ErrorText(ERR_WRONGUSAGE), "Wrong usage/parameters for this command!\nRead the documentation!");
}

TEST_F(CoreTest, RaiserWrittenTextsAreTakenLiterally) {
    // For these codes the error string already is the whole message and must not be formatted
    // again. A file name containing "%s" or "%n" would otherwise be read as a conversion with no
    // argument behind it.
    SetErrorString("Cannot open font 100%s%n with size 12!");
    EXPECT_EQ(ErrorText(ERR_OPENFONT), "Cannot open font 100%s%n with size 12!");
    SetErrorString("my own error %ld");
    EXPECT_EQ(ErrorText(ERR_ERRORCALLED), "my own error %ld");
}

TEST_F(CoreTest, CodesWithoutATextAreUnknown) {
    // Covers values below the table, a code whose id is -1, codes inside the built-in range that
    // share the unknown text, and values beyond it. 1512 is unknown only as long as no custom
    // error is registered, so the test relies on starting without any. The int{} gives the braced
    // list a single element type.
    for (int code : {0, 1, 999, -5, -1000, int{ERR_CONFIG2}, 1249, 1406, 1408, 1512, 100000})
        EXPECT_EQ(ErrorText(code), "Unknown error code!") << code;
}

TEST_F(CoreTest, TextsStayInsideTheBuffer) {
    const std::string longName(1023, 'n');
    SetErrorString(longName.c_str());
    char buffer[VL_ERRORTEXT_SIZE];
    GetErrorText(ERR_NOTADIR, buffer);
    // The 1023 characters and the terminator use up the whole buffer, so the inserted string
    // survives complete and the fixed words after it are lost. Cutting at the end is not treated
    // as an error.
    EXPECT_EQ(std::string(buffer), longName);   // " is not a directory!" is cut off

    char small[10];
    std::memset(small, '#', sizeof(small));
    // With 10 bytes there is room for 9 characters and the terminator. The size passed in is what
    // counts, not VL_ERRORTEXT_SIZE.
    GetErrorText(ERR_NOTADIR, small, sizeof(small));
    EXPECT_EQ(std::string(small), longName.substr(0, 9));
    ErrorArgument = 123456;
    GetErrorText(ERR_FINDBRUSH, small, sizeof(small));
    // "Could not" is exactly 9 characters, so the text ends before the number is reached.
    EXPECT_STREQ(small, "Could not");
    SetErrorString(longName.c_str());
    // Texts written by the raiser are copied without formatting, but the same limit applies to
    // them: 9 characters of the long name remain.
    GetErrorText(ERR_OPENFONT, small, sizeof(small));
    EXPECT_EQ(std::string(small), longName.substr(0, 9));
}

// ---------------------------------------------------------------------------
// Custom codes

TEST_F(CoreTest, CustomCodesCountFrom1512) {
    // The first registration takes the number after the last built-in code, 1511. This holds only
    // if no earlier test has left a custom error behind.
    EXPECT_EQ(RegisterCustomError("First custom error!"), 1512);
    // The next number is still unknown here, because a code gets its text only when it is
    // registered.
    EXPECT_EQ(ErrorText(1513), "Unknown error code!");
    EXPECT_EQ(RegisterCustomError("Plugin failed on %s!"), 1513);
    // A null text is accepted and still uses up a number, so later codes do not move. Formatting
    // 1514 then gives the unknown text, just like the unregistered 1515.
    EXPECT_EQ(RegisterCustomError(nullptr), 1514);
    SetErrorString("Work:x/y.dat");
    EXPECT_EQ(ErrorText(1512), "First custom error!");
    // Custom codes are not file-error codes, so "%s" shows the whole string with its path, not
    // just "y.dat".
    EXPECT_EQ(ErrorText(1513), "Plugin failed on Work:x/y.dat!");
    EXPECT_EQ(ErrorText(1514), "Unknown error code!");
    EXPECT_EQ(ErrorText(1515), "Unknown error code!");
}

TEST_F(CoreTest, OnlyOnePlaceholderKindIsFilled) {
    // Mixes string and number placeholders with conversions that must not be carried out, and ends
    // in a single "%".
    const int code = RegisterCustomError("%s has %ld items, %d%% done, %s again%n%p %");
    SetErrorString("list");
    ErrorArgument = 5;
    // Both "%s" are filled with the same string, while "%ld", "%d", "%n", "%p" and the final "%"
    // are copied as they stand. "%%" becomes one "%", which is why "%d%%" ends up as "%d%".
    EXPECT_EQ(ErrorText(code), "list has %ld items, %d% done, list again%n%p %");
    const int numeric = RegisterCustomError("%ld of %i%% with %x and %*d and %lld");
    // "%ld" and "%i" both receive ErrorArgument. "%x", "%*d" and "%lld" are not number
    // placeholders here and stay in the text, so nothing is read that was not passed.
    EXPECT_EQ(ErrorText(numeric), "5 of 5% with %x and %*d and %lld");
}

// ---------------------------------------------------------------------------
// Catalog texts

TEST_F(CoreTest, MessageFormatsMatch) {
    // The candidate is the text that wants to replace a message, and the model is the built-in
    // text whose arguments will be supplied. The order matters, since a null model accepts a plain
    // text but a null candidate never matches.
    struct Case {
        const char* candidate;
        const char* model;
        int match;
    };
    // A candidate needs the same placeholders in the same order, because arguments are passed by
    // position. "%li" may stand for "%ld", but "%d" may not, as int and long can differ in size. A
    // modest width or "-" is allowed, whereas "%05s" and "%9999s" are refused. Leaving a
    // placeholder out is refused as well as adding one, and "%n" is refused even where the model
    // has none.
    const Case cases[] = {
        {"Kein Speicher!", "Out of memory!", 1},
        {"Datei %s nicht lesbar!", "Cannot read file %s !", 1},
        {"Pinsel %li fehlt!", "Could not find brush %ld!", 1},
        {"Pinsel %d fehlt!", "Could not find brush %ld!", 0},
        {"%ld", "Number %d", 0},
        {"Pinsel %5ld (%%) fehlt!", "Could not find brush %ld!", 1},
        {"%-20s!", "Cannot open %s !", 1},
        {"Font %s, %ld", "Cannot open font %s with size %ld!", 1},
        {"Size %ld, font %s", "Cannot open font %s with size %ld!", 0},
        {"%s%s", "Cannot open %s !", 0},
        {"%s", "Could not find brush %ld!", 0},
        {"no placeholder", "Could not find brush %ld!", 0},
        {"%n", "Out of memory!", 0},
        {"%p", "Out of memory!", 0},
        {"%x", "Could not find brush %ld!", 0},
        {"%*d", "Could not find brush %ld!", 0},
        {"%lld", "Could not find brush %ld!", 0},
        {"%ls", "Cannot open %s !", 0},
        {"%05s", "Cannot open %s !", 0},
        {"%9999s", "Cannot open %s !", 0},
        {"ends in %", "Out of memory!", 0},
        {"100%%", "Out of memory!", 1},
        {"x", nullptr, 1},
        {"%s", nullptr, 0},
        {nullptr, "x", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageFormatsMatch(c.candidate, c.model), c.match)
            << (c.candidate ? c.candidate : "NULL") << " / " << (c.model ? c.model : "NULL");
    }
}

// Catalog lookup that mixes usable translations with texts whose conversions do not fit the
// message. Ids it does not handle return defaultText, which leaves those messages as they are.
const char* HostileCatalog(int32_t id, const char* defaultText) {
    // Turns an error code into its message id, since a catalog is addressed by message and not by
    // code. It works only for built-in codes.
    auto idOf = [](int code) { return ErrorMessageIdTable[code - 1000]; };
    if (id == idOf(ERR_MEM)) return "%s%s%s%n";
    if (id == idOf(ERR_NOTADIR)) return "%s%s%s%s";
    // Has one placeholder, like the original, but of the wrong kind: the number 4 would be taken
    // for a pointer to a string.
    if (id == idOf(ERR_FINDBRUSH)) return "Pinsel %s fehlt!";
    if (id == idOf(ERR_READFILE)) return "Datei %s nicht lesbar!";
    if (id == idOf(ERR_FINDSPRITE)) return "Sprite %ld fehlt (%%)!";
    if (id == MSG_UNKNOWNERROR) return "%n";
    if (id == MSG_DONE) return "fertig";
    // An id beyond the message table, to show that a catalog cannot add messages.
    if (id == 5000) return "%s";
    return defaultText;
}

TEST_F(CoreTest, CatalogTextsReplaceOnlyCompatibleMessages) {
    // From here on each text passes through the lookup above, and an incompatible answer falls
    // back to the built-in message without an error.
    SetCatalogLookup(HostileCatalog);
    SetErrorString("Work:gfx/title.png");
    ErrorArgument = 4;
    EXPECT_EQ(ErrorText(ERR_MEM), "Out of memory!");
    EXPECT_EQ(ErrorText(ERR_NOTADIR), "Work:gfx/title.png is not a directory!");
    EXPECT_EQ(ErrorText(ERR_FINDBRUSH), "Could not find brush 4!");
    // An accepted translation is filled by the same rules as the built-in text, so this file-error
    // code still shows only the file part.
    EXPECT_EQ(ErrorText(ERR_READFILE), "Datei title.png nicht lesbar!");
    // The "%%" of the translation becomes a single "%" because the text has a placeholder to fill.
    EXPECT_EQ(ErrorText(ERR_FINDSPRITE), "Sprite 4 fehlt (%)!");
    // 999 has no entry of its own, so the unknown text is used. Its catalog version "%n" is
    // rejected too, which keeps this last resort readable.
    EXPECT_EQ(ErrorText(999), "Unknown error code!");
    EXPECT_STREQ(GetMessageText(MSG_DONE), "fertig");
    EXPECT_EQ(GetMessageText(5000), nullptr);

    // Removing the lookup brings the built-in texts back at once, so translations are not kept
    // from earlier calls. The lookup is shared state and would otherwise remain set after this
    // point.
    SetCatalogLookup(nullptr);
    EXPECT_EQ(ErrorText(ERR_READFILE), "Cannot read file title.png !");
}

}  // namespace
