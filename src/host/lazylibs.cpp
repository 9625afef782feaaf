// The libraries the player loads at the first call of one of their
// functions (host/lazylink.h), and the functions it calls. A function the
// player begins to call is added to its library's list here; until it is,
// the link fails with an undefined reference to it.
//
// The file names are the major versions the build found (VL_SONAME_*,
// from src/host/CMakeLists.txt).

#include "host/lazylibs.h"

// SDL2: windows, input, pointers, the clipboard, dialogs, the sound device
// and joysticks of a desktop run (a headless run calls none of it).
VL_LAZY_LIBRARY(vlLazySdl2, VL_SONAME_SDL2)
VL_LAZY_FUNCTION(vlLazySdl2, SDL_AddEventWatch);
// An entry is plain assembly and takes no prototype, so this list needs only the symbol name;
// argument types come from the SDL header that the calling code includes. The macro makes labels
// such as vl_lazy_slot_SDL_AllocRW out of the name, so listing a function twice defines the same
// label twice and the file no longer assembles.
VL_LAZY_FUNCTION(vlLazySdl2, SDL_AllocRW);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_CloseAudioDevice);
// Eight arguments: six travel in registers and the last two on the stack. The binder removes all
// it pushed before its final jump, so SDL finds those two where the caller put them.
VL_LAZY_FUNCTION(vlLazySdl2, SDL_ConvertPixels);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_CreateColorCursor);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_CreateRGBSurfaceWithFormatFrom);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_CreateRenderer);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_CreateSystemCursor);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_CreateTexture);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_CreateWindow);
// SDL removes a watch by matching both the callback and its user data, so the call has to repeat
// the pair given to SDL_AddEventWatch.
VL_LAZY_FUNCTION(vlLazySdl2, SDL_DelEventWatch);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_DestroyRenderer);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_DestroyTexture);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_DestroyWindow);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_FreeCursor);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_FreeRW);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_FreeSurface);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GameControllerClose);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GameControllerEventState);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GameControllerGetAxis);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GameControllerGetButton);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GameControllerGetJoystick);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GameControllerOpen);
// The text comes back in memory that SDL allocated, and the caller has to release it with
// SDL_free, which is why that entry stands further down. SDL answers failure with an empty string
// rather than a null pointer.
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetClipboardText);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetClosestDisplayMode);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetColorKey);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetCurrentVideoDriver);  // tools/vldisplay
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetCursor);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetDefaultCursor);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetDesktopDisplayMode);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetDisplayMode);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetModState);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetMemoryFunctions);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetMouseFocus);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetMouseState);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetNumDisplayModes);
// Counts bytes still waiting in the queue, not sample frames: 4096 bytes of 16-bit stereo are 4096
// / 4 = 1024 frames.
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetQueuedAudioSize);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetWindowBordersSize);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_GetWindowID);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_HasClipboardText);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_InitSubSystem);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_IsGameController);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickClose);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickEventState);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickGetAttached);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickGetAxis);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickGetButton);
// Takes a device index, which can shift as joysticks come and go, while SDL_JoystickInstanceID
// takes an opened joystick. Both give the instance id that stays with a device while it is
// connected, so that is the value to compare.
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickGetDeviceInstanceID);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickGetHat);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickInstanceID);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickNumAxes);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickNumButtons);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickNumHats);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickOpen);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_JoystickUpdate);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_NumJoysticks);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_OpenAudioDevice);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_PauseAudioDevice);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_PollEvent);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_PushEvent);
// When two threads make the first call at the same moment, both can pass through vlLazyBind. Each
// looks up the same symbol and stores the same address in the slot, so either order of the stores
// gives the same result.
VL_LAZY_FUNCTION(vlLazySdl2, SDL_QueueAudio);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_QuitSubSystem);
// An entry needs a symbol that the library exports. For a helper that exists only as a macro in
// the header, the function it expands to belongs in the list: SDL_BlitSurface, for example, would
// need SDL_UpperBlit.
VL_LAZY_FUNCTION(vlLazySdl2, SDL_RWFromConstMem);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_RWclose);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_RWseek);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_RaiseWindow);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_RegisterEvents);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_RenderClear);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_RenderCopy);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_RenderPresent);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetClipboardText);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetCursor);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetHint);
// Replaces SDL's allocator for the whole process. SDL wants this done before it has allocated
// anything, since a block obtained from one allocator must not be freed by another. Calling
// through this entry opens the library but does not initialise SDL, so it can come before
// SDL_InitSubSystem.
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetMemoryFunctions);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetRenderDrawColor);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetTextureBlendMode);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetWindowDisplayMode);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetWindowFullscreen);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetWindowHitTest);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetWindowInputFocus);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetWindowMaximumSize);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetWindowMinimumSize);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetWindowPosition);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetWindowSize);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_SetWindowTitle);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_ShowCursor);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_ShowMessageBox);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_ShowWindow);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_UpdateTexture);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_WaitEvent);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_WarpMouseInWindow);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_free);
VL_LAZY_FUNCTION(vlLazySdl2, SDL_memset);

// SDL2_image: pictures through the system's readers.
VL_LAZY_LIBRARY(vlLazySdl2Image, VL_SONAME_SDL2_IMAGE)
VL_LAZY_FUNCTION(vlLazySdl2Image, IMG_Init);
// The SDL_RWops passed in belongs to SDL2 itself, which has a record of its own. Opening
// SDL2_image through its record leaves the state of vlLazySdl2 as it was, so SDL2's entries still
// bind on their own first calls.
VL_LAZY_FUNCTION(vlLazySdl2Image, IMG_Load_RW);

// libtiff: RGB and grey TIFF pictures, which the picture loader reads
// itself (SDL2_image premultiplies the colours of their alpha channel and
// rounds 16-bit samples).
VL_LAZY_LIBRARY(vlLazyTiff, VL_SONAME_TIFF)
VL_LAZY_FUNCTION(vlLazyTiff, TIFFClientOpen);
VL_LAZY_FUNCTION(vlLazyTiff, TIFFClose);
// A variadic function: the tag decides how many pointers follow and of what type, and a wrong type
// there goes unnoticed by the compiler. The binder keeps %rax because such a call passes its count
// of vector registers in %al.
VL_LAZY_FUNCTION(vlLazyTiff, TIFFGetField);
VL_LAZY_FUNCTION(vlLazyTiff, TIFFGetFieldDefaulted);
VL_LAZY_FUNCTION(vlLazyTiff, TIFFIsTiled);
VL_LAZY_FUNCTION(vlLazyTiff, TIFFReadScanline);
VL_LAZY_FUNCTION(vlLazyTiff, TIFFReadTile);
VL_LAZY_FUNCTION(vlLazyTiff, TIFFScanlineSize64);
// The handler is one setting for the whole loaded library, not for one open file, and the call
// returns the previous handler so that it can be put back.
VL_LAZY_FUNCTION(vlLazyTiff, TIFFSetErrorHandler);
VL_LAZY_FUNCTION(vlLazyTiff, TIFFSetWarningHandler);
VL_LAZY_FUNCTION(vlLazyTiff, TIFFTileSize64);

// Xlib: the commodity's global hot key.
VL_LAZY_LIBRARY(vlLazyX11, VL_SONAME_X11)
VL_LAZY_FUNCTION(vlLazyX11, XCloseDisplay);
// Seven arguments, the last of them on the stack. A refused grab is not reported by the return
// value: the server answers later with an X error, which reaches the handler set by
// XSetErrorHandler once XSync has waited for the replies.
VL_LAZY_FUNCTION(vlLazyX11, XGrabKey);
// Translates the key symbol that XStringToKeysym finds for a name into the key code XGrabKey
// wants. It gives 0 when no key carries the symbol, and 0 means AnyKey to XGrabKey, so the result
// has to be checked before a grab.
VL_LAZY_FUNCTION(vlLazyX11, XKeysymToKeycode);
VL_LAZY_FUNCTION(vlLazyX11, XNextEvent);
VL_LAZY_FUNCTION(vlLazyX11, XOpenDisplay);
// XNextEvent blocks while the queue is empty; asking XPending first lets a loop look for events
// without waiting.
VL_LAZY_FUNCTION(vlLazyX11, XPending);
// Holds for the whole process, not for one display connection. Xlib's default handler prints the
// error and exits the program, so a grab that may be refused needs another handler in place
// beforehand.
VL_LAZY_FUNCTION(vlLazyX11, XSetErrorHandler);
VL_LAZY_FUNCTION(vlLazyX11, XStringToKeysym);
VL_LAZY_FUNCTION(vlLazyX11, XSync);

// OpenCV: thick lines, anti-aliased outlines and filled polygons
// rasterised into coverage masks. C++ functions by their mangled names.
VL_LAZY_LIBRARY(vlLazyOpenCvCore, VL_SONAME_OPENCV_CORE)
// cv::Mat::Mat(int, int, int, void*, size_t)
VL_LAZY_FUNCTION(vlLazyOpenCvCore, _ZN2cv3MatC1EiiiPvm);
// cv::Mat::~Mat()
VL_LAZY_FUNCTION(vlLazyOpenCvCore, _ZN2cv3MatD1Ev);
// Drawing functions live in a different shared object from cv::Mat, hence a second record. Each
// record keeps its own state and handle: opening this one also maps the libraries it depends on,
// but vlLazyOpenCvCore stays at 0 until LoadLazyLibrary is called for it or one of its own entries
// is used.
VL_LAZY_LIBRARY(vlLazyOpenCvImgproc, VL_SONAME_OPENCV_IMGPROC)
// cv::line(InputOutputArray, Point, Point, const Scalar&, int, int, int)
VL_LAZY_FUNCTION(vlLazyOpenCvImgproc, _ZN2cv4lineERKNS_17_InputOutputArrayENS_6Point_IiEES4_RKNS_7Scalar_IdEEiii);
// cv::fillPoly(InputOutputArray, const Point**, const int*, int, const Scalar&, int, int, Point)
VL_LAZY_FUNCTION(vlLazyOpenCvImgproc,
                 _ZN2cv8fillPolyERKNS_17_InputOutputArrayEPPKNS_6Point_IiEEPKiiRKNS_7Scalar_IdEEiiS4_);
// cv::polylines(InputOutputArray, const Point* const*, const int*, int, bool, const Scalar&, int, int, int)
VL_LAZY_FUNCTION(vlLazyOpenCvImgproc,
                 _ZN2cv9polylinesERKNS_17_InputOutputArrayEPKPKNS_6Point_IiEEPKiibRKNS_7Scalar_IdEEiii);

// Cairo: the player's own vector back end.
VL_LAZY_LIBRARY(vlLazyCairo, VL_SONAME_CAIRO)
VL_LAZY_FUNCTION(vlLazyCairo, cairo_arc);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_arc_negative);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_close_path);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_create);
// Six doubles arrive in %xmm0 to %xmm5 beside the context in %rdi. This is the kind of call for
// which the binder saves the vector registers: without that, the first curve of a run could get
// spoiled coordinates while later ones, which skip the binder, were right.
VL_LAZY_FUNCTION(vlLazyCairo, cairo_curve_to);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_destroy);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_fill);
// Gives the row length in bytes that cairo_image_surface_create_for_data expects, rounded up to
// cairo's alignment of 4: an A8 row 10 pixels wide takes 12 bytes. It returns -1 for an invalid
// format or too large a width.
VL_LAZY_FUNCTION(vlLazyCairo, cairo_format_stride_for_width);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_image_surface_create);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_image_surface_create_for_data);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_image_surface_get_data);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_image_surface_get_stride);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_line_to);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_matrix_init);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_matrix_transform_point);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_move_to);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_new_sub_path);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_path_extents);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_restore);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_save);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_scale);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_set_antialias);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_set_dash);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_set_fill_rule);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_set_line_cap);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_set_line_join);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_set_line_width);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_set_source_rgba);
// Errors stick to a cairo context: after the first one, further drawing calls do nothing, so one
// check after a series of calls covers them all.
VL_LAZY_FUNCTION(vlLazyCairo, cairo_status);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_stroke);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_stroke_extents);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_surface_destroy);
// Pending drawing has to be finished with this before the pixels are read directly through
// cairo_image_surface_get_data or the caller's own buffer.
VL_LAZY_FUNCTION(vlLazyCairo, cairo_surface_flush);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_transform);
VL_LAZY_FUNCTION(vlLazyCairo, cairo_translate);

// FreeType: outline fonts, text in paths, and the plug-ins' FreeType table.
VL_LAZY_LIBRARY(vlLazyFreetype, VL_SONAME_FREETYPE)
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Add_Default_Modules);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_DivFix);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Done_Face);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Done_FreeType);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Done_Glyph);
// Goes with FT_New_Library, which starts without modules until FT_Add_Default_Modules adds them. A
// library from FT_Init_FreeType is ended with FT_Done_FreeType instead.
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Done_Library);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_Advance);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_Char_Index);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_First_Char);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_Glyph);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_Glyph_Name);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_Kerning);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_Module);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_Name_Index);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_Next_Char);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_Sfnt_Table);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_Transform);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Get_X11_Font_Format);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_GlyphSlot_Embolden);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_GlyphSlot_Oblique);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Glyph_Stroke);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Glyph_To_Bitmap);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Init_FreeType);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Library_Version);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Load_Glyph);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Load_Sfnt_Table);
// Multiplies by a 16.16 factor with rounding: 64 times 0x18000 (1.5) is 96. FT_DivFix goes the
// other way and yields a 16.16 quotient: 96 over 64 is 0x18000.
VL_LAZY_FUNCTION(vlLazyFreetype, FT_MulFix);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_New_Face);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_New_Library);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_New_Memory_Face);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Open_Face);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Outline_Decompose);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Outline_Embolden);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Outline_EmboldenXY);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Outline_Get_Bitmap);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Outline_Get_CBox);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Outline_Render);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Outline_Transform);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Outline_Translate);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Property_Set);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Remove_Module);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Render_Glyph);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Select_Charmap);
// Sizes are in 1/64 of a point: 12 points are 12 * 64 = 768, which at 72 dpi makes 12 pixels.
// FT_Set_Pixel_Sizes takes whole pixels.
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Set_Char_Size);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Set_Charmap);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Set_Pixel_Sizes);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Set_Transform);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Stroker_Done);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Stroker_New);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Stroker_Set);
VL_LAZY_FUNCTION(vlLazyFreetype, FT_Vector_Transform);

// fontconfig: system fonts by family name, and the font requester's list.
VL_LAZY_LIBRARY(vlLazyFontconfig, VL_SONAME_FONTCONFIG)
VL_LAZY_FUNCTION(vlLazyFontconfig, FcConfigDestroy);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcConfigSubstitute);
// Fontconfig expects both FcConfigSubstitute and this call on a pattern before FcFontMatch;
// without them the match can be wrong.
VL_LAZY_FUNCTION(vlLazyFontconfig, FcDefaultSubstitute);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcFontList);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcFontMatch);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcFontSetDestroy);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcInitLoadConfigAndFonts);
// Variadic, with a null pointer ending the list of property names; without it the function reads
// on past the last argument.
VL_LAZY_FUNCTION(vlLazyFontconfig, FcObjectSetBuild);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcObjectSetDestroy);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcPatternAddBool);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcPatternAddInteger);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcPatternAddString);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcPatternCreate);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcPatternDestroy);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcPatternGetBool);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcPatternGetInteger);
// The string still belongs to the pattern, so it has to be copied if it is needed after
// FcPatternDestroy.
VL_LAZY_FUNCTION(vlLazyFontconfig, FcPatternGetString);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcStrListCreate);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcStrListDone);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcStrListNext);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcStrSetAdd);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcStrSetCreate);
VL_LAZY_FUNCTION(vlLazyFontconfig, FcStrSetDestroy);

// libsndfile and libmpg123: whole samples in formats the built-in readers
// refuse, and MPEG audio.
VL_LAZY_LIBRARY(vlLazySndfile, VL_SONAME_SNDFILE)
VL_LAZY_FUNCTION(vlLazySndfile, sf_close);
VL_LAZY_FUNCTION(vlLazySndfile, sf_open_virtual);
// Counts frames, not single values: 100 frames of a stereo sound fill 200 shorts, and the buffer
// must have room for that.
VL_LAZY_FUNCTION(vlLazySndfile, sf_readf_short);
VL_LAZY_LIBRARY(vlLazyMpg123, VL_SONAME_MPG123)
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_close);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_delete);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_format);
// Clears the decoder's list of accepted output formats, so that the mpg123_format calls after it
// are the only ones to decide what mpg123_read may deliver.
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_format_none);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_getformat);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_info2);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_init);
// Without a full scan the length may be an estimate from the file size and the first frames;
// mpg123_scan goes through the whole stream to make it exact.
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_length);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_new);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_open_handle);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_param2);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_read);
// Installs the read and seek callbacks that mpg123_open_handle then uses on the caller's handle,
// so it has to come before the open.
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_replace_reader_handle);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_scan);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_seek);
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_spf);
// A name in this list is not checked against the library at build time. If the installed library
// lacks it, LoadLazyLibrary still succeeds, and the first call of the function ends the program in
// vlLazyBind with a message naming both.
VL_LAZY_FUNCTION(vlLazyMpg123, mpg123_tell);
