// The built-in message texts and the map from error codes to message ids.
//
// Message ids are also the catalog's string ids, so an id never changes once
// it is given. The texts come in two groups: fixed texts, whose exact words
// scripts, catalogs and the other parts of the program rely on, and the
// program's own wordings, which may be improved freely. Ids that no message
// uses yet have an empty text.

#include <array>

#include "core/errors.h"

namespace {

// BuildTable copies each entry into the slot numbered by its id, so the order of lines here has no
// effect and ids may skip. The gaps left between these ids belong to kOwnTexts, apart from 64 and
// 534 to 615, which neither list uses. Placeholders are part of an entry's contract: whoever
// formats text 112 has to supply two numbers, while texts 85 and 371 take the whole size as one
// string. Changing the count, kind or order of placeholders means changing the callers too. Text
// 485 writes %% because printf-style formatting turns it into a single percent sign.
constexpr vlMessageText kFixedTexts[] = {
    {0, "Out of memory!"},  // ERR_MEM
    {3, "User abort!"},  // ERR_USERABORT
    {4, "Error opening screen!"},  // ERR_SCREEN
    {5, "Could not write all characters to file!\nCheck if there is enough free space!"},  // ERR_WRITE
    {9, "Could not read all characters from file!\nCheck if it is read protected!"},  // ERR_READ
    {10, "Unable to open window!"},  // ERR_WINDOW
    {14, "Not enough arguments!"},  // ERR_MISSINGPARAMTR
    {24, "Value expected!"},  // ERR_VALUEEXPECTED
    {25, "Cannot open %s !"},  // ERR_OPENLIB
    {30, "Wrong operator for this type!"},  // ERR_WRONGOP
    {31, "Cannot open icon!"},  // ERR_GETDISKOBJ
    {40, "Return without Gosub!"},  // ERR_RETWOGOSUB
    {41, "Requested object not found!"},  // ERR_FINDARRAY
    {42, "Constant not found!"},  // ERR_FINDCST
    {43, "Error locking directory!"},  // ERR_LOCK
    {45, "Cannot read file %s !"},  // ERR_READFILE
    {50, "You need at least Kickstart 3.0!"},  // ERR_KICKSTART
    {52, "Cannot write to file %s !"},  // ERR_WRITEFILE
    {55, "Wrong usage/parameters for this command!\nRead the documentation!"},  // ERR_WRONGUSAGE
    {60, "Wrong arguments specified!"},  // ERR_ARGS
    {66, "Internal limit encountered! Contact the author..."},  // ERR_INTERNAL
    {67, "Cannot find the specified public screen!"},  // ERR_PUBSCREEN
    {76, "Invalid seek position specified!"},  // ERR_SEEK
    {78, "This function requires enabled layers!"},  // ERR_NOLAYERS
    {80, "Unknown attribute specified!"},  // ERR_UNKNOWNATTR
    {81, "Specified layer is out of range!"},  // ERR_LAYERRANGE
    {84, "Error creating directory %s !"},  // ERR_CREATEDIR
    {85, "Unable to change display size to %s !"},  // ERR_DISPLAYSIZE
    {86, "You cannot specify an initial BGPic together with DISPLAYDESKTOP!"},  // ERR_DISPLAYDESKTOP
    {89, "Division by zero!"},  // ERR_ZERODIVISION
    {91, "Unknown error code!"},
    {92, "current line"},
    {94, "OK"},
    {95, "done"},
    {97, "Opening script %s"},
    {98, "Loading animation %s"},
    {99, "Preparing display"},
    {100, "Specified animation frame is out of range!"},  // ERR_ANIMFRAME
    {106, "Compiling script"},
    {107, "Loading plugin %s"},
    {108, "failed"},
    {111, "Vantaloom Startup"},
    {112, "The active screen is not large enough to display a %ldx%ld window!\nDo you want Vantaloom to open its own screen?"},
    {114, "This script needs at least a screen size of %ldx%ld.\nPlease reselect!"},
    {115, "Vantaloom is unable to close its screen!\nPlease close all visitor windows!"},
    {116, "Cannot open font %s with size %ld!"},
    {122, "Closing square bracket expected!"},  // ERR_SQBRACKETCLOSE
    {144, "Attempt to compare a number with a string!"},  // ERR_NUMSTRCMP
    {145, "Wrong data types for concatenation!"},  // ERR_CONCAT
    {146, "Table %s not found!"},  // ERR_TABLEDECLA
    {147, "Function %s not found!"},  // ERR_FUNCDECLA
    {148, "Internal limit reached! Error code %s."},  // ERR_INTERNAL1
    {149, "Stack overflow!"},  // ERR_STACK
    {152, "Number expected in argument %ld!"},  // ERR_NUMEXPECTED
    {153, "String expected in argument %ld!"},  // ERR_STREXPECTED
    {154, "Table expected in argument %ld!"},  // ERR_TABEXPECTED
    {155, "File was opened in read-only mode!"},  // ERR_READONLY
    {156, "File was opened in write-only mode!"},  // ERR_WRITEONLY
    {157, "Could not delete file!"},  // ERR_DELETEFILE
    {158, "Could not examine %s!"},  // ERR_EXAMINE
    {159, "Could not rename file!"},  // ERR_RENAME
    {163, "Attempt to modify the active brush!"},  // ERR_MODIFYABR
    {166, "Could not lock bitmap!"},  // ERR_LOCKBMAP
    {167, "Vantaloom does not run on palette screens!\nPlease switch to a high or true color mode!"},  // ERR_PALSCREEN
    {168, "Negative coordinates are not allowed here!"},  // ERR_NEGCOORDS
    {169, "Specified layer is not an anim layer!"},  // ERR_NOANMLAYER
    {170, "Brush size does not match specified arguments!"},  // ERR_BRUSHSIZE
    {173, "Table field %s was not initialized!"},  // ERR_FIELDINIT
    {176, "Layers must be turned off when using this function!"},  // ERR_LAYERSOFF
    {184, "Image \"%s\" does not have an alpha channel!"},  // ERR_NOALPHA
    {185, "Unknown pixel format detected! Vantaloom cannot run on this screen!"},  // ERR_PIXELFORMAT
    {188, "Could not find brush %ld!"},  // ERR_FINDBRUSH
    {189, "Could not find text object %ld!"},  // ERR_FINDTEXTOBJECT
    {190, "Could not find anim %ld!"},  // ERR_FINDANIM
    {191, "Could not find BGPic %ld!"},  // ERR_FINDBGPIC
    {192, "Could not find sample %ld!"},  // ERR_FINDSAMPLE
    {193, "Could not find file handle %ld!"},  // ERR_FINDFILE
    {194, "File"},
    {195, "skipped"},
    {198, "Could not find move queue %ld!"},  // ERR_FINDMOVE
    {199, "String or number expected in argument %ld!"},  // ERR_STRORNUM
    {200, "Invalid percent format in argument %ld!"},  // ERR_PERCENTFORMAT
    {201, "Function expected in argument %ld!"},  // ERR_FUNCEXPECTED
    {204, "Could not find button %ld!"},  // ERR_FINDBUTTON
    {205, "Number expected in table argument \"%s\"!"},  // ERR_NUMTABLEARG
    {206, "Callback function was expected to return a number!"},  // ERR_NUMCALLBACK
    {207, "A BGPic needs to be active while calling button functions!"},  // ERR_BGPICBUTTON
    {209, "Too many arguments for this function!"},  // ERR_TOOMANYARGS
    {210, "Could not find interval function %ld!"},  // ERR_FINDINTERVAL
    {211, "Could not find timeout function %ld!"},  // ERR_FINDTIMEOUT
    {212, "Error loading sample to sound card!"},  // ERR_LOADSOUND
    {214, "Unexpected end of file!"},  // ERR_UNEXPECTEDEOF
    {215, "Virtual machine data type mismatch!"},  // ERR_VMMISMATCH
    {216, "Bad integer in bytecode!"},  // ERR_BADINTEGER
    {217, "OK|Cancel"},
    {218, "Bad upvalues in bytecode!"},  // ERR_BADUPVALUES
    {219, "Bad constant type in bytecode!"},  // ERR_BADCONSTANT
    {220, "Bad bytecode!"},  // ERR_BADBYTECODE
    {221, "Bad bytecode signature!"},  // ERR_BADSIGNATURE
    {222, "Unknown number format in bytecode!"},  // ERR_UNKNUMFMT
    {223, "Invalid key for next table item!"},  // ERR_INVNEXTKEY
    {224, "Table overflow!"},  // ERR_TABLEOVERFLOW
    {225, "Table index is NaN!"},  // ERR_TABLEINDEX
    {226, "This applet requires at least Vantaloom %s!"},  // ERR_APPLETVERSION
    {228, "%s is no Vantaloom applet!"},  // ERR_NOAPPLET
    {229, "Compilation is not possible with VantaloomPlayer!"},  // ERR_PLAYERCOMP
    {230, "File %s does not exist!"},  // ERR_FILEEXIST
    {232, "Could not find clip region %ld!"},  // ERR_FINDCLIPREGION
    {234, "Specified coordinates are out of range!"},  // ERR_COORDSRANGE
    {235, "Width/height values must be greater than 0!"},  // ERR_BADDIMENSIONS
    {236, "Could not find sprite %ld!"},  // ERR_FINDSPRITE
    {237, "Sprite %ld is not on screen!"},  // ERR_SPRITEONSCREEN
    {239, "Unknown tag \"%s\"!"},  // ERR_UNKNOWNTAG
    {240, "Mask and alpha channel are mutually exclusive!"},  // ERR_MASKNALPHA
    {241, "Please remove all sprites first!"},  // ERR_NOSPRITES
    {244, "Cannot modify a sprite that is on screen!"},  // ERR_MODIFYSPRITE
    {245, "Cannot modify a linked sprite!"},  // ERR_MODIFYSPRITE2
    {246, "Please end double buffering first!"},  // ERR_ENDDOUBLEBUFFER
    {247, "Double buffering is currently not supported for transparent displays!"},  // ERR_DBTRANSWIN
    {248, "Could not find music %ld!"},  // ERR_FINDMUSIC
    {249, "Music %ld is not currently playing!"},  // ERR_MUSNOTPLYNG
    {250, "Specified seek position is out of range!"},  // ERR_SEEKRANGE
    {252, "Unknown music format!"},  // ERR_UNKNOWNMUSFMT
    {256, "Error adding task to the system!"},  // ERR_ADDTASK
    {258, "Cannot read beyond end of file!"},  // ERR_READRANGE
    {259, "Wrong backfill configuration!"},  // ERR_BACKFILL
    {260, "Double buffering mode is not currently active!"},  // ERR_NODOUBLEBUFFER
    {261, "Specified length exceeds string length!"},  // ERR_STRTOOSHORT
    {262, "Loading sprite %s"},
    {263, "An error occurred while processing the gfx cache!"},  // ERR_CACHEERROR
    {266, "%s is not a directory!"},  // ERR_NOTADIR
    {267, "Text format tag after square bracket not recognized!"},  // ERR_UNKTEXTFMT
    {268, "Syntax error in text format specification!"},  // ERR_TEXTSYNTAX
    {269, "Not enough arguments to this text format tag!"},  // ERR_TEXTARG
    {271, "This font type does not support anti-aliased output!"},  // ERR_ANTIALIAS
    {272, "Could not create message port!"},  // ERR_CREATEPORT
    {275, "Callback function was expected to return a string!"},  // ERR_STRCALLBACK
    {276, "There is already a port with the name %s!"},  // ERR_PORTNOTAVAIL
    {280, "In function"},
    {282, "Unknown executable type specified!"},  // ERR_EXETYPE
    {286, "Opening file %s"},
    {287, "Loading applet %s"},
    {288, "Please select desired display mode!"},
    {289, "Full screen (best fit)|Windowed|Full screen (manual select)"},
    {290, "Error loading animation frame!"},  // ERR_LOADFRAME
    {291, "This function cannot be used with layers enabled!"},  // ERR_LAYERSUPPORT2
    {295, "Port \"%s\" could not be found!"},  // ERR_FINDPORT
    {299, "Cannot load audio stream as a sample!"},  // ERR_STREAMASSAMPLE
    {302, "Error setting file attributes!"},  // ERR_SETFILEATTR
    {303, "Error setting file date!"},  // ERR_SETFILEDATE
    {304, "Error setting file comment!"},  // ERR_SETFILECOMMENT
    {305, "Invalid date format specification!"},  // ERR_INVALIDDATE
    {306, "Error locking %s!"},  // ERR_LOCK2
    {307, "Cancel"},
    {308, "Error setting up thread!"},  // ERR_THREAD
    {310, "Could not allocate audio channel for this sound!"},  // ERR_NOCHANNEL
    {319, "Error allocating semaphore object!"},  // ERR_SEMAPHORE
    {320, "Vantaloom currently only supports 8 or 16 bit sounds!"},  // ERR_8OR16BITONLY
    {322, "Error creating commodity object!"},  // ERR_COMMODITY
    {323, "Error setting up message port!"},  // ERR_MSGPORT
    {326, "Syntax error in link file database!"},  // ERR_LFSYNTAX
    {327, "A zlib IO error occurred!"},  // ERR_ZLIBIO
    {328, "A zlib stream error occurred!"},  // ERR_ZLIBSTREAM
    {329, "Invalid zlib version detected!"},  // ERR_ZLIBVERSION
    {330, "Invalid or incomplete deflate data (zlib)!"},  // ERR_ZLIBDATA
    {331, "Unknown compression format!"},  // ERR_PAKFORMAT
    {332, "Specified layer is not a text layer!"},  // ERR_NOTXTLAYER
    {333, "Autoscale cannot be used together with DisplayDesktop!"},  // ERR_DDAUTOSCALE
    {335, "Cannot modify object while it is locked!"},  // ERR_LOCKEDOBJ
    {337, "Scripts using DisplayDesktop cannot be recorded!"},  // ERR_DDRECVIDEO
    {339, "Could not find directory handle %ld!"},  // ERR_FINDDIR
    {341, "Could not find pointer image %ld!"},  // ERR_FINDPOINTER
    {342, "Error creating pointer from image!"},  // ERR_POINTERIMG
    {343, "Cannot find Vantaloom function at this offset!"},  // ERR_READFUNC
    {344, "Invalid Base64 encoding!"},  // ERR_BADBASE64
    {345, "Specified function is not a user function!"},  // ERR_NOVLFUNC
    {346, "Sprite is not on screen!"},  // ERR_SPRITEONSCREEN2
    {347, "Could not find async draw function %ld!"},  // ERR_FINDASYNCDRAW
    {349, "Cannot find Vantaloom table at this offset!"},  // ERR_READTABLE
    {355, "Could not find font %ld!"},  // ERR_FINDFONT2
    {356, "Font specification must not be a file!"},  // ERR_FONTPATH
    {359, "This function cannot be used with disk-based animations!"},  // ERR_ANIMDISK
    {361, "Attempt to modify the active anim!"},  // ERR_MODIFYAANIM
    {362, "Could not find anim stream %ld!"},  // ERR_FINDANIMSTREAM
    {363, "This feature requires at least MorphOS 2.0!"},  // ERR_NEEDMORPHOS2
    {364, "Screen doesn't support alpha transparent windows!"},  // ERR_SMODEALPHA
    {365, "Could not find display %ld!"},  // ERR_FINDDISPLAY
    {366, "Cannot use the a single BGPic for multiple displays!"},  // ERR_MULTIBGPIC
    {367, "Cannot free the active display!"},  // ERR_FREEADISPLAY
    {370, "Error adding app icon to Workbench!"},  // ERR_ADDAPPICON
    {371, "Screen size %s not supported by current monitor settings!"},  // ERR_SCREENSIZE
    {372, "And Action!"},
    {373, "Cannot switch display mode because of different color resolution!"},  // ERR_DIFFDEPTH
    {381, "Image file \"%s\" is in an unknown/unsupported format!"},  // ERR_LOADPICTURE2
    {382, "Error allocating signal!"},  // ERR_SIGNAL
    {383, "Error adding app window to Workbench!"},  // ERR_ADDAPPWIN
    {392, "Cannot find layer \"%s\" in current BGPic!"},  // ERR_FINDLAYER
    {393, "Invalid insert position specified!"},  // ERR_INVINSERT
    {396, "Specified name is too long!"},  // ERR_NAMETOOLONG
    {402, "Error"},
    {404, "Cannot free display before associated async draw objects have been freed!"},  // ERR_ADFFREEDISP
    {405, "Cannot create sprite link from sprite link!"},  // ERR_SPRITELINK
    {407, "Cannot trim brush because it is fully transparent!"},  // ERR_TRANSBRUSH
    {409, "Cannot acquire joystick!"},  // ERR_JOYSTICK
    {410, "Opening font %s"},
    {411, "Error initializing freetype2!"},  // ERR_FT2
    {413, "This operation is not supported by the specified brush type!"},  // ERR_BRUSHTYPE
    {418, "Could not find path %ld!"},  // ERR_FINDPATH
    {419, "Cannot draw empty path!"},  // ERR_EMPTYPATH
    {420, "You must use the inbuilt font engine for vector text!"},  // ERR_VFONTTYPE
    {421, "Error setting up vector font!"},  // ERR_VFONT
    {425, "This plugin requires at least Vantaloom %s!"},  // ERR_NEWVLPLUGIN
    {427, "Plugin is incompatible with current platform! (%s)"},  // ERR_PLUGINARCH
    {431, "Could not find connection %ld!"},  // ERR_FINDCLIENT
    {432, "The following network error occurred:\n%s"},  // ERR_SOCKET
    {433, "Could not initialize base socket interface!"},  // ERR_OPENSOCKET
    {434, "Could not find server %ld!"},  // ERR_FINDSERVER
    {435, "Error setting socket options!"},  // ERR_SOCKOPT
    {436, "Error obtaining peer name!"},  // ERR_PEERNAME
    {437, "Error obtaining host name!"},  // ERR_HOSTNAME
    {438, "Unknown protocol in URL!"},  // ERR_UNKPROTOCOL
    {439, "Invalid URL specified!"},  // ERR_BADURL
    {440, "HTTP error %ld occurred!"},  // ERR_HTTPERROR
    {441, "Unsupported HTTP transfer mode!"},  // ERR_HTTPTE
    {442, "An error occurred during data send!"},  // ERR_SENDDATA
    {443, "FTP error %ld occurred!"},  // ERR_FTPERROR
    {444, "Receive timeout reached!"},  // ERR_RECVTIMEOUT
    {445, "Remote server has closed the connection!"},  // ERR_RECVCLOSED
    {446, "Unknown error occurred during data receive!"},  // ERR_RECVUNKNOWN
    {447, "File %s not found on this server!"},  // ERR_FILENOTFOUND
    {448, "Access denied for specified user/password!"},  // ERR_FTPAUTH
    {449, "No permission to upload file to %s!"},  // ERR_UPLOADFORBIDDEN
    {450, "Error obtaining socket name!"},  // ERR_SOCKNAME
    {451, "Could not find UDP object %ld!"},  // ERR_FINDUDPOBJECT
    {452, "Invalid IP specified!"},  // ERR_BADIP
    {462, "Error setting environment variable!"},  // ERR_SETENV
    {463, "Error removing environment variable!"},  // ERR_UNSETENV
    {465, "No display modes found!"},  // ERR_NODISPMODES
    {467, "Missing filter name in table field %s!"},  // ERR_NOFILTERNAME
    {468, "Subtable expected in table \"%s\"!"},  // ERR_TABEXPECTED2
    {471, "Could not find video %ld!"},  // ERR_FINDVIDEO
    {472, "File \"%s\" not recognized as a video stream!"},  // ERR_LOADVIDEO
    {477, "This functionality is not available while videos are attached to the display!"},  // ERR_VIDATTACHED
    {478, "Cannot grab frame while video is playing or paused!"},  // ERR_FGRABVIDSTATE
    {479, "Specified video frame is out of range!"},  // ERR_VIDEOFRAME
    {480, "Videos cannot be played on top of transparent BGPics!"},  // ERR_VIDEOTRANS
    {481, "Error loading plugin \"%s\"!"},  // ERR_LOADPLUGIN
    {482, "This functionality requires a vectorgraphics plugin to be installed!"},  // ERR_VECGFXPLUGIN
    {485, "Malformed pattern! (ends with \"%%\")"},  // ERR_MALFORMPAT1
    {491, "Error transforming image!"},  // ERR_TFIMAGE
    {492, "Error drawing path!"},  // ERR_DRAWPATH
    {503, "Filter patterns can only be used on directories!"},  // ERR_NODIRPATTERN
    {505, "Plugin type not recognized! (%s)"},  // ERR_PLUGINTYPE
    {509, "Error saving image!"},  // ERR_SAVEIMAGE
    {510, "Unknown anim format specified!"},  // ERR_UNKNOWNANMOUT
    {511, "Error saving anim!"},  // ERR_SAVEANIM
    {514, "Userdata expected in argument %ld!"},  // ERR_UDEXPECTED
    {516, "This program requires %s!"},  // ERR_REQUIREPLUGIN
    {519, "Hardware brushes cannot be used here!"},  // ERR_HWBRUSH
    {521, "Format saver does not support alpha channel !"},  // ERR_SAVERALPHA
    {522, "Video is paused. Use ResumeVideo() to resume playback!"},  // ERR_VIDPAUSED
    {523, "Video is already playing!"},  // ERR_VIDPLAYING
    {524, "Invalid percent format in table argument \"%s\"!"},  // ERR_PERCENTFORMATSTR
    {525, "Incompatible screen pixel format detected!"},  // ERR_SCRPIXFMT
    {526, "Cannot free display before attached satellites have been detached!"},  // ERR_SATFREEDISP
    {616, "(Reason: %s)\n"},
};

// These entries share one id space with kFixedTexts, so an id used there cannot appear here, even
// with the same words. Rewording an entry is a local change as long as its placeholders stay: 44
// and 65 expect a string, 196 and 197 a number. Id 368 is the one entry here without an error
// code, and ErrorMessageIdTable steps over it, going from 367 straight to 369. To move a text
// between the two lists, cut it from one and paste it into the other under the same id; the
// finished table comes out identical.
constexpr vlMessageText kOwnTexts[] = {
    {1, "This command is not implemented yet!"},  // ERR_UNIMPLCMD
    {2, "Function does not return a value!"},  // ERR_NORETVAL
    {6, "Unterminated string!"},  // ERR_UNTERMINTDSTR
    {7, "Unknown condition!"},  // ERR_UNKNOWNCOND
    {8, "Missing separator!"},  // ERR_MISSINGSEPARTR
    {11, "Else without If!"},  // ERR_ELSEWOIF
    {12, "EndIf without If!"},  // ERR_ENDIFWOIF
    {13, "If without EndIf!"},  // ERR_IFWOENDIF
    {15, "For without Next!"},  // ERR_FORWONEXT
    {16, "Next without For!"},  // ERR_NEXTWOFOR
    {17, "While without Wend!"},  // ERR_WHILEWOWEND
    {18, "Syntax error!"},  // ERR_SYNTAXERROR
    {19, "Wrong data type!"},  // ERR_WRONGDTYPE
    {20, "Invalid variable name!"},  // ERR_VARSYNTAX
    {21, "Wend without While!"},  // ERR_WENDWOWHILE
    {22, "Unknown command!"},  // ERR_UNKNOWNCMD
    {23, "Missing bracket!"},  // ERR_MISSINGBRACKET
    {26, "Variable expected!"},  // ERR_VAREXPECTED
    {27, "Labels are not allowed inside For loops!"},  // ERR_LABINFOR
    {28, "Labels are not allowed inside If blocks!"},  // ERR_LABINIF
    {29, "Labels are not allowed inside While loops!"},  // ERR_LABINWHILE
    {32, "Event expected!"},  // ERR_EVNTEXPCTED
    {33, "Object is empty!"},  // ERR_EMPTYOBJ
    {34, "Script is empty!"},  // ERR_EMPTYSCRIPT
    {35, "Comment is not closed!"},  // ERR_COMMENTSTRUCT
    {36, "Variable is already declared!"},  // ERR_ALRDYDECLRD
    {37, "Invalid floating point value!"},  // ERR_WRONGFLOAT
    {38, "Required table field is missing!"},  // ERR_REQUIREFIELD
    {39, "Value is out of range!"},  // ERR_OUTOFRANGE
    {44, "Cannot load picture %s!"},  // ERR_LOADPICTURE
    {46, "Module is not in Protracker format!"},  // ERR_NOTPROTRACKER
    {47, "Unknown sequence!"},  // ERR_UNKNOWNSEQ
    {48, "Error accessing directory!"},  // ERR_DIRLOCK
    {49, "Keyword cannot be used here!"},  // ERR_KEYWORD
    {51, "Cannot free the active BGPic!"},  // ERR_FREEABGPIC
    {53, "Version mismatch!"},  // ERR_VERSION
    {54, "This is not a function!"},  // ERR_NOFUNCTION
    {56, "This function cannot be used while a BGPic is selected!"},  // ERR_SELECTBG
    {57, "Invalid array declaration!"},  // ERR_ARRAYDECLA
    {58, "A command name cannot be used as a variable!"},  // ERR_CMDASVAR
    {59, "Error in configuration!"},  // ERR_CONFIG
    {61, "Double declaration!"},  // ERR_DOUBLEDECLA
    {62, "Equal sign expected!"},  // ERR_EQUALEXPECTED
    {63, "Cannot open animation!"},  // ERR_OPENANIM
    {65, "Cannot open sound file %s!"},  // ERR_OPENSOUND
    {68, "Error creating brush link!"},  // ERR_BRUSHLINK
    {69, "Invalid id specified!"},  // ERR_WRONGID
    {70, "Error setting up the audio device!"},  // ERR_AHI
    {71, "Variable name is too long!"},  // ERR_VARLENGTH
    {72, "Invalid label declaration!"},  // ERR_LABELDECLA
    {73, "Label is declared twice!"},  // ERR_LABELDOUBLE
    {74, "Keywords cannot be used here!"},  // ERR_NOKEYWORDS
    {75, "Constants cannot be used here!"},  // ERR_NOCONSTANTS
    {77, "Constant is already defined!"},  // ERR_CSTDOUBLEDEF
    {79, "This function is not supported with layers!"},  // ERR_LAYERSUPPORT
    {82, "This function cannot be used while a brush is selected!"},  // ERR_SELECTBRUSH
    {83, "Unsupported pointer format!"},  // ERR_POINTERFORMAT
    {87, "Error in image processing library!"},  // ERR_GUIGFX
    {88, "Error rendering image!"},  // ERR_RENDER
    {90, "WarpOS is not supported!"},  // ERR_WARPOS
    {93, "Invalid string constant!"},  // ERR_STRINGCST
    {96, "Labels are not allowed inside functions!"},  // ERR_LABINFUNC
    {101, "Repeat without Until!"},  // ERR_REPEATWOUNTIL
    {102, "Until without Repeat!"},  // ERR_UNTILWOREPEAT
    {103, "Function without EndFunction!"},  // ERR_FUNCWOENDFUNC
    {104, "EndFunction without Function!"},  // ERR_ENDFUNCWOFUNC
    {105, "Unexpected symbol!"},  // ERR_UNEXPECTEDSYM
    {109, "Invalid function arguments!"},  // ERR_FUNCARGS
    {110, "No loop to break out of!"},  // ERR_NOLOOP
    {113, "Token expected!"},  // ERR_TOKENEXPECTED
    {117, "Opening bracket expected!"},  // ERR_BRACKETOPEN
    {118, "Closing bracket expected!"},  // ERR_BRACKETCLOSE
    {119, "Opening brace expected!"},  // ERR_BRACEOPEN
    {120, "Closing brace expected!"},  // ERR_BRACECLOSE
    {121, "Opening square bracket expected!"},  // ERR_SQBRACKETOPEN
    {123, "Comma expected!"},  // ERR_NOCOMMA
    {124, "Too many syntax levels!"},  // ERR_SYNTAXLEVELS
    {125, "While condition is too complex!"},  // ERR_COMPLEXWHILE
    {126, "Character expected!"},  // ERR_NOCHAR
    {127, "Character constant is too long!"},  // ERR_CHRCSTLEN
    {128, "Character constant is empty!"},  // ERR_CHRCSTEMPTY
    {129, "Hexadecimal numbers cannot have a decimal point!"},  // ERR_HEXPOINT
    {130, "Numbers cannot be concatenated here!"},  // ERR_NUMCONCAT
    {131, "Too many local variables!"},  // ERR_MAXLOCALS
    {132, "Too many upvalues!"},  // ERR_MAXUPVALS
    {133, "Too many parameters!"},  // ERR_MAXPARAMS
    {134, "Too many items in constructor!"},  // ERR_CONITEMS
    {135, "Too many lines!"},  // ERR_MAXLINES
    {136, "Expression is too complex!"},  // ERR_COMPLEXEXPR
    {137, "Control structure is too long!"},  // ERR_CTRLSTRUCT
    {138, "Colon expected!"},  // ERR_NOCOLON
    {139, "Case expressions must be constant!"},  // ERR_CASECST
    {140, "Switch without EndSwitch!"},  // ERR_SWCHWOENDSWCH
    {141, "EndSwitch without Switch!"},  // ERR_ENDSWCHWOSWCH
    {142, "Block without EndBlock!"},  // ERR_BLKWOENDBLK
    {143, "EndBlock without Block!"},  // ERR_ENDBLKWOBLK
    {150, "Not enough memory for code!"},  // ERR_MEMCODE
    {151, "Not enough memory for constants!"},  // ERR_MEMCST
    {160, "Memory access out of range!"},  // ERR_MEMRANGE
    {161, "This function cannot be used while a mask is selected!"},  // ERR_SELECTMASK
    {162, "Attempt to modify the active background!"},  // ERR_MODIFYABG
    {164, "Jumps out of functions are not allowed!"},  // ERR_FUNCJMP
    {165, "Reserved word cannot be used here!"},  // ERR_REVDWORD
    {171, "EndWith without With!"},  // ERR_ENDWITHWOWITH
    {172, "With without EndWith!"},  // ERR_WITHWOENDWITH
    {174, "Labels are only allowed in the main block!"},  // ERR_LABMAINBLK
    {175, "Specified name is already in use!"},  // ERR_NAMEUSED
    {177, "Layers must be turned on when using this function!"},  // ERR_LAYERSON
    {178, "No loop to continue!"},  // ERR_NOLOOPCONT
    {179, "Loop level is out of range!"},  // ERR_LOOPRANGE
    {180, "Integer expected!"},  // ERR_INTEXPECTED
    {181, "This function cannot be used while an alpha channel is selected!"},  // ERR_SELECTALPHACHANNEL
    {182, "Pixel coordinates are out of range!"},  // ERR_PIXELRANGE
    {183, "Datatype does not support alpha channel!"},  // ERR_DATATYPEALPHA
    {186, "Brush does not have a mask!"},  // ERR_NOMASKBRUSH
    {187, "Forever without Repeat!"},  // ERR_FOREVERWOREPEAT
    {196, "Could not find memory block %ld!"},  // ERR_FINDMEMBLK
    {197, "Could not find timer %ld!"},  // ERR_FINDTIMER
    {202, "Unmatched parentheses!"},  // ERR_UNMPARENTHESES
    {203, "Wrong operator for constant expression!"},  // ERR_WRONGOPCST
    {208, "Invalid hexadecimal number!"},  // ERR_WRONGHEX
    {213, "String expected!"},  // ERR_STRINGEXPECTED
    {227, "Unknown section in applet!"},  // ERR_UNKNOWNSEC
    {231, "Invalid magic key!"},  // ERR_MAGICKEY
    {233, "This function has been removed!"},  // ERR_FUNCREMOVED
    {238, "Unknown preprocessor symbol!"},  // ERR_PREPROCSYM
    {242, "Clip region does not fit into the current BGPic!"},  // ERR_WRONGCLIPREG
    {243, "No clip region is installed!"},  // ERR_NOCLIPREG
    {251, "Music and modules cannot be mixed!"},  // ERR_MIXMUSMOD
    {253, "Music format is not supported by this function!"},  // ERR_MUSFMTSUPPORT
    {254, "Table or Nil expected!"},  // ERR_TABLEORNIL
    {255, "Cannot change a protected metatable!"},  // ERR_PROTMETATABLE
    {257, "Error setting up %s!"},  // ERR_TASKSETUP
    {264, "String expected in table argument \"%s\"!"},  // ERR_STRTABLEARG
    {265, "Invalid applet!"},  // ERR_APPLET
    {270, "Cannot open default font!"},  // ERR_DEFFONT
    {273, "ARexx server is not running!"},  // ERR_NOREXX
    {274, "ARexx command failed with error %s!"},  // ERR_REXXERR
    {277, "Invalid IFF 8SVX file!"},  // ERR_BAD8SVX
    {278, "Compression format is not supported!"},  // ERR_CMPUNSUPPORTED
    {279, "Invalid RIFF WAVE file!"},  // ERR_BADWAVE
    {281, "Music is not paused!"},  // ERR_MUSNOTPAUSED
    {283, "Cannot open audio device!"},  // ERR_OPENAUDIO
    {284, "Error saving through datatypes!"},  // ERR_DATATYPESAVE
    {285, "Datatype does not support saving!"},  // ERR_DATATYPESAVE2
    {292, "Short If cannot be used here!"},  // ERR_SHORTIF
    {293, "Your system version is too old!"},  // ERR_SYSTOOOLD
    {294, "Key not found!"},  // ERR_KEYNOTFOUND
    {296, "Specified size is too small!"},  // ERR_TOOSMALL2
    {297, "Error saving PNG image!"},  // ERR_SAVEPNG
    {298, "This feature requires a newer system!"},  // ERR_NOTIGER
    {300, "Error setting up audio converter!"},  // ERR_AUDIOCONVERTER
    {301, "Error in render callback!"},  // ERR_RENDERCALLBACK
    {309, "This feature is not supported on this platform!"},  // ERR_UNSUPPORTEDFEAT
    {311, "Error creating event object!"},  // ERR_CREATEEVENT
    {312, "Error setting up sound notification!"},  // ERR_DSOUNDNOTIFY
    {313, "Error setting sound notification positions!"},  // ERR_DSOUNDNOTIPOS
    {314, "Error starting sound playback!"},  // ERR_DSOUNDPLAY
    {315, "Error reading audio file properties!"},  // ERR_AFILEPROP
    {316, "Error setting up video playback!"},  // ERR_DIRECTSHOW
    {317, "Error registering window class!"},  // ERR_REGCLASS
    {318, "Error setting up timer!"},  // ERR_TIMER
    {321, "This function cannot be used while the display is minimized!"},  // ERR_DISPMINIMIZED
    {324, "Error converting text!"},  // ERR_TEXTCONVERT
    {325, "Error in text layout engine!"},  // ERR_ATSUI
    {334, "Layers cannot be disabled while the display scales them!"},  // ERR_NODISLAYERS
    {336, "Error writing JPEG image!"},  // ERR_WRITEJPEG
    {338, "This command cannot be used while recording a video!"},  // ERR_WRONGCMDRECVIDEO
    {340, "Music is not currently playing!"},  // ERR_MUSNOTPLYNG2
    {348, "Cannot free the current pointer!"},  // ERR_FREECURPOINTER
    {350, "Layers cannot be switched while async drawing is active!"},  // ERR_LAYERSWITCH
    {351, "Unknown video strategy!"},  // ERR_VIDEOSTRATEGY
    {352, "Wrong video strategy for this function!"},  // ERR_WRONGVSTRATEGY
    {353, "Could not find the specified font!"},  // ERR_FINDFONT
    {354, "Error linking font!"},  // ERR_LINKFONT
    {357, "Unknown font format!"},  // ERR_FONTFORMAT
    {358, "Coordinate constants are not allowed here!"},  // ERR_NOCOORDCST
    {360, "This function cannot be used while an anim is selected!"},  // ERR_SELECTANIM
    {368, "Multimedia applet player"},
    {369, "Cannot draw to a closed display!"},  // ERR_CLOSEDDISPDRAW
    {374, "Video recording cannot be used with multiple displays!"},  // ERR_VIDRECMULTI
    {375, "Video recording cannot be used with transparent displays!"},  // ERR_VIDRECTRANS
    {376, "This feature requires at least AmigaOS 4.1!"},  // ERR_NEEDOS41
    {377, "Error creating system image!"},  // ERR_SYSIMAGE
    {378, "Error creating system button!"},  // ERR_SYSBUTTON
    {379, "Anim file \"%s\" is in an unknown/unsupported format!"},  // ERR_OPENANIM2
    {380, "Sound file \"%s\" is in an unknown/unsupported format!"},  // ERR_OPENSOUND2
    {384, "Unknown clipboard format!"},  // ERR_CLIPFORMAT
    {385, "Invalid sort function!"},  // ERR_SORTFUNC
    {386, "Syntax error in settings file!"},  // ERR_INISYNTAX
    {387, "Cannot open clipboard!"},  // ERR_CLIPOPEN
    {388, "Cannot read from clipboard!"},  // ERR_CLIPREAD
    {389, "Cannot scale a BGPic that is shown by a display!"},  // ERR_SCALEBGPIC
    {390, "Cannot select a BGPic that is shown by another display!"},  // ERR_SELECTBGPIC
    {391, "Cannot write to clipboard!"},  // ERR_CLIPWRITE
    {394, "Layer is already used by async drawing!"},  // ERR_ALREADYASYNC
    {395, "Cannot remove a layer that is used by async drawing!"},  // ERR_REMADLAYER
    {397, "Specified group name is already in use!"},  // ERR_GROUPNAMEUSED
    {398, "Error reading from registry!"},  // ERR_REGISTRYREAD
    {399, "Error writing to registry!"},  // ERR_REGISTRYWRITE
    {400, "Cannot select a BGPic that is shown by a display!"},  // ERR_SELECTBGPIC2
    {401, "Attempt to modify the active BGPic!"},  // ERR_MODIFYABGPIC
    {403, "Async draw object belongs to another display!"},  // ERR_ADFWRONGDISP
    {406, "All sprites must have the same size!"},  // ERR_WRONGSPRITESIZE
    {408, "Error setting up input device!"},  // ERR_DINPUT
    {412, "Invalid icon dimensions!"},  // ERR_ICONDIMS
    {414, "Transformed vector brushes cannot be used in layers!"},  // ERR_TFVBRUSH
    {415, "This operation is not supported by the specified BGPic type!"},  // ERR_BGPICTYPE
    {416, "Cannot convert a transformed vector brush to a BGPic!"},  // ERR_TFVBRUSHBGPIC
    {417, "Cannot convert a transformed vector BGPic to a brush!"},  // ERR_TFVBGPICBRUSH
    {422, "Error creating shortcut!"},  // ERR_CREATESHORTCUT
    {423, "Access denied!"},  // ERR_NOACCESS
    {424, "This function is not available on this platform!"},  // ERR_BADPLATFORM
    {426, "Plugin version is not supported!"},  // ERR_PLUGINVER
    {428, "Error loading image \"%s\"!"},  // ERR_IMAGEERROR
    {429, "Cannot draw to a layer that is used by async drawing!"},  // ERR_RENDERADLAYER
    {430, "No joystick connected to this port!"},  // ERR_NOJOYATPORT
    {453, "Cannot open X display!"},  // ERR_XDISPLAY
    {454, "Error creating graphics context!"},  // ERR_CREATEGC
    {455, "Error creating pipe!"},  // ERR_PIPE
    {456, "Error initializing GTK!"},  // ERR_GTK
    {457, "This feature requires a compositing window manager!"},  // ERR_NEEDCOMPOSITE
    {458, "No ARGB visual available!"},  // ERR_NOARGBVISUAL
    {459, "XFixes extension is not available!"},  // ERR_XFIXES
    {460, "Xcursor extension is not available!"},  // ERR_XCURSOR
    {461, "Error setting up ALSA PCM device!"},  // ERR_ALSAPCM
    {464, "XF86VidMode extension is not available!"},  // ERR_XF86VIDMODEEXT
    {466, "Unknown filter \"%s\"!"},  // ERR_UNKNOWNFILTER
    {469, "Sample value is out of range!"},  // ERR_SMPRANGE
    {470, "Not enough pixels in table!"},  // ERR_NOTENOUGHPIXELS
    {473, "Video is not playing!"},  // ERR_VIDNOTPLAYING
    {474, "Video is not paused!"},  // ERR_VIDNOTPAUSED
    {475, "Unsupported color space!"},  // ERR_COLORSPACE
    {476, "Error in QuickTime!"},  // ERR_QUICKTIME
    {483, "Invalid capture index in pattern!"},  // ERR_INVCAPIDX
    {484, "Invalid pattern capture!"},  // ERR_INVPATCAP
    {486, "Malformed pattern! (missing \"]\")"},  // ERR_MALFORMPAT2
    {487, "Unbalanced pattern!"},  // ERR_UNBALANCEDPAT
    {488, "Too many captures in pattern!"},  // ERR_TOOMANYCAPTURES
    {489, "Missing \"[\" after frontier pattern!"},  // ERR_MISSINGOPBRACK
    {490, "Unfinished capture!"},  // ERR_UNFINISHEDCAPTURE
    {493, "This function is not available on mobile devices!"},  // ERR_MOBILE
    {494, "DisplayDesktop is not available on mobile devices!"},  // ERR_DDMOBILE
    {495, "Multiple displays are not available on mobile devices!"},  // ERR_MULDISMOBILE
    {496, "Transparent BGPics are not available on mobile devices!"},  // ERR_TRANSBGMOBILE
    {497, "Cannot modify a sample that is playing!"},  // ERR_MODIFYPSMP
    {498, "Callback function was expected to return a table!"},  // ERR_TABCALLBACK
    {499, "Callback function returned an invalid value!"},  // ERR_BADCALLBACKRET
    {500, "This function cannot be used in a music callback!"},  // ERR_NOCALLBACK
    {501, "Sample frequency is too low!"},  // ERR_LOWFREQ
    {502, "Could not find layer data!"},  // ERR_FINDLAYERDATA
    {504, "Seeking is not supported for this format!"},  // ERR_SEEKFORMAT
    {506, "No music callback installed!"},  // ERR_NOMUSICCB
    {507, "No FillMusicBuffer handler installed!"},  // ERR_NOFMBHANDLER
    {508, "Unknown image format specified!"},  // ERR_UNKNOWNIMGOUT
    {512, "Unknown sample format specified!"},  // ERR_UNKNOWNSMPOUT
    {513, "Error saving sample!"},  // ERR_SAVESAMPLE
    {515, "Assertion failed!"},  // ERR_ASSERTFAILED
    {517, "Absolute paths are not allowed here!"},  // ERR_NOABSPATH
    {518, "Could not find object data \"%s\"!"},  // ERR_FINDOBJECTDATA
    {520, "This function cannot be used with hardware brushes!"},  // ERR_HWBRUSHFUNC
    {527, "Error creating icon!"},  // ERR_CREATEICON
    {528, "Error reading shortcut!"},  // ERR_GETSHORTCUT
    {529, "Unknown MIME type!"},  // ERR_UNKNOWNMIMETYPE
    {530, "No viewer found for this MIME type!"},  // ERR_NOMIMEVIEWER
    {531, "Error in Java environment!"},  // ERR_JAVA
    {532, "Could not find activity!"},  // ERR_FINDACTIVITY
    {533, "This function cannot be used while the display is refreshing!"},  // ERR_BEGINREFRESH
};

// Every id at most once, all within the table.
constexpr std::array<vlMessageText, VL_MESSAGE_COUNT> BuildTable() {
    // The empty braces matter: they set every text pointer to null, and null is what later marks a
    // slot as still free. The function has to remain usable in a constant expression, since the
    // initialization of MessageTextTable depends on it, so nothing may be added here that needs
    // run time, such as reading a catalog or a setting.
    std::array<vlMessageText, VL_MESSAGE_COUNT> table{};
    // Numbers every slot, including those that no list fills, so that table[id].id == id holds
    // over the whole array. Slot 64, for example, ends as id 64 with an empty text instead of
    // claiming to be id 0, which value initialization alone would have left there. The pass must
    // come before the lists are added, because it also writes null into each text and would wipe
    // out anything already stored.
    for (uint32_t id = 0; id < VL_MESSAGE_COUNT; id++) table[id] = {id, nullptr};
    // Both lists go through this one helper, so a clash is found within a list as well as between
    // the two. The table is captured by reference so that the writes land in the array that is
    // returned. The helper relies on the numbering pass having run and on the empty-text pass not
    // having run yet.
    auto add = [&table](const vlMessageText& m) {
        // The range test stands first because || stops there: an id that is too large never
        // reaches table[m.id], which would index past the end. A text pointer that is no longer
        // null means an earlier entry took the slot. Since the table is built during compilation,
        // reaching the throw is not a run-time exception but makes the initializer non-constant,
        // and the build stops. A second entry with id 5, for instance, would find the file-writing
        // message there and fail. The highest id given is 616, so VL_MESSAGE_COUNT must be at
        // least 617.
        if (m.id >= VL_MESSAGE_COUNT || table[m.id].text != nullptr) throw "message id out of range or given twice";
        // Only the text is stored, as the slot already carries the matching id. What is copied is
        // the pointer and not the characters; it points to a string literal, which lives as long
        // as the program, so the entry stays valid after the build function has returned.
        table[m.id].text = m.text;
    };
    // The two loops could be swapped without changing the result, because a slot is never
    // overwritten: a clash is refused rather than won by the later list. Id 5 comes from this list
    // and ids 6 to 8 from the other, and together they fill neighbouring slots.
    for (const vlMessageText& m : kFixedTexts) add(m);
    // An entry here cannot be used to override a fixed text, since the helper rejects a slot that
    // is already filled. A third list would need a loop of its own at this point, before the
    // remaining null pointers are replaced.
    for (const vlMessageText& m : kOwnTexts) add(m);
    // This has to run after both lists. If it ran earlier, every slot would hold a non-null
    // pointer, and the first call of the helper would take its slot for a duplicate. The loop
    // variable is a non-const reference, because with a plain copy the change would be lost and
    // the null pointers would stay in the table.
    for (vlMessageText& m : table) {
        // After this, no slot in the table holds a null text, so code that reads an id within
        // range can pass the pointer to string functions without testing it. It also means that an
        // unused id has to be recognized by its text being empty and no longer by a null pointer.
        // Ids 64 and 534 to 615 are filled this way, as are any slots above 616.
        if (m.text == nullptr) m.text = "";
    }
    // Returning by value is fine for an array of this size, as the work happens in the compiler
    // and the result becomes the initial contents of MessageTextTable. No copy is made when the
    // program starts.
    return table;
}

}  // namespace

// The keyword constinit demands that the initial value be computed at compile time. This is what
// turns the throw in BuildTable into a build error, and it also means the texts are ready before
// any constructor of a global object runs, so even very early failures can be reported. The index
// is the message id itself: MessageTextTable[45].text is "Cannot read file %s !". An index must be
// below VL_MESSAGE_COUNT, as operator[] is not required to check it. Being const, the object is
// visible to other source files only if an extern declaration precedes this line.
constinit const std::array<vlMessageText, VL_MESSAGE_COUNT> MessageTextTable = BuildTable();

// The position is the error code minus 1000, eight codes to a row, and the value is an index into
// MessageTextTable. Code 1431 is position 431, which holds 453, "Cannot open X display!". Code and
// id drift apart from 1092 on, where 93 follows 91, because texts without an error code, such as
// 92, are skipped. Codes 1064, 1239 and 1265 hold -1 and have no text, so test for that before
// indexing. Codes 1249 and 1406 to 1408 share id 91 with 1091. Insert nothing in the middle, as
// every later code would shift. The rows give 512 values; a larger VL_ERRORCODE_COUNT would
// silently fill the rest with 0, "Out of memory!".
const int32_t ErrorMessageIdTable[VL_ERRORCODE_COUNT] = {
      0,   1,   2,   3,   4,   5,   6,   7,  // 1000
      8,   9,  10,  11,  12,  13,  14,  15,  // 1008
     16,  17,  18,  19,  20,  21,  22,  23,  // 1016
     24,  25,  26,  27,  28,  29,  30,  31,  // 1024
     32,  33,  34,  35,  36,  37,  38,  39,  // 1032
     40,  41,  42,  43,  44,  45,  46,  47,  // 1040
     48,  49,  50,  51,  52,  53,  54,  55,  // 1048
     56,  57,  58,  59,  60,  61,  62,  63,  // 1056
     -1,  65,  66,  67,  68,  69,  70,  71,  // 1064
     72,  73,  74,  75,  76,  77,  78,  79,  // 1072
     80,  81,  82,  83,  84,  85,  86,  87,  // 1080
     88,  89,  90,  91,  93,  96, 100, 101,  // 1088
    102, 103, 104, 105, 109, 110, 113, 117,  // 1096
    118, 119, 120, 121, 122, 123, 124, 125,  // 1104
    126, 127, 128, 129, 130, 131, 132, 133,  // 1112
    134, 135, 136, 137, 138, 139, 140, 141,  // 1120
    142, 143, 144, 145, 146, 147, 148, 149,  // 1128
    150, 151, 152, 153, 154, 155, 156, 157,  // 1136
    158, 159, 160, 161, 162, 163, 164, 165,  // 1144
    166, 167, 168, 169, 170, 171, 172, 173,  // 1152
    174, 175, 176, 177, 178, 179, 180, 181,  // 1160
    182, 183, 184, 185, 186, 187, 188, 189,  // 1168
    190, 191, 192, 193, 196, 197, 198, 199,  // 1176
    200, 201, 202, 203, 204, 205, 206, 207,  // 1184
    208, 209, 210, 211, 212, 213, 214, 215,  // 1192
    216, 218, 219, 220, 221, 222, 223, 224,  // 1200
    225, 226, 227, 228, 229, 230, 231, 232,  // 1208
    233, 234, 235, 236, 237, 238, 239, 240,  // 1216
    241, 242, 243, 244, 245, 246, 247, 248,  // 1224
    249, 250, 251, 252, 253, 254, 255,  -1,  // 1232
    256, 257, 258, 259, 260, 261, 263, 264,  // 1240
    265,  91, 266, 267, 268, 269, 270, 271,  // 1248
    272, 273, 274, 275, 276, 277, 278, 279,  // 1256
    281,  -1, 282, 283, 284, 285, 290, 291,  // 1264
    292, 293, 294, 295, 296, 297, 298, 299,  // 1272
    300, 301, 302, 303, 304, 305, 306, 308,  // 1280
    309, 310, 311, 312, 313, 314, 315, 316,  // 1288
    317, 318, 319, 320, 321, 322, 323, 324,  // 1296
    325, 326, 327, 328, 329, 330, 331, 332,  // 1304
    333, 334, 335, 336, 337, 338, 339, 340,  // 1312
    341, 342, 343, 344, 345, 346, 347, 348,  // 1320
    349, 350, 351, 352, 353, 354, 355, 356,  // 1328
    357, 358, 359, 360, 361, 362, 363, 364,  // 1336
    365, 366, 367, 369, 370, 371, 373, 374,  // 1344
    375, 376, 377, 378, 379, 380, 381, 382,  // 1352
    383, 384, 385, 386, 387, 388, 389, 390,  // 1360
    391, 392, 393, 394, 395, 396, 397, 398,  // 1368
    399, 400, 401, 403, 404, 405, 406, 407,  // 1376
    408, 409, 411, 412, 413, 414, 415, 416,  // 1384
    417, 418, 419, 420, 421, 422, 423, 424,  // 1392
    425, 426, 427, 428, 429, 430,  91,  91,  // 1400
     91, 431, 432, 433, 434, 435, 436, 437,  // 1408
    438, 439, 440, 441, 442, 443, 444, 445,  // 1416
    446, 447, 448, 449, 450, 451, 452, 453,  // 1424
    454, 455, 456, 457, 458, 459, 460, 461,  // 1432
    462, 463, 464, 465, 466, 467, 468, 469,  // 1440
    470, 471, 472, 473, 474, 475, 476, 477,  // 1448
    478, 479, 480, 481, 482, 483, 484, 485,  // 1456
    486, 487, 488, 489, 490, 491, 492, 493,  // 1464
    494, 495, 496, 497, 498, 499, 500, 501,  // 1472
    502, 503, 504, 505, 506, 507, 508, 509,  // 1480
    510, 511, 512, 513, 514, 515, 516, 517,  // 1488
    518, 519, 520, 521, 522, 523, 524, 525,  // 1496
    526, 527, 528, 529, 530, 531, 532, 533,  // 1504
};
