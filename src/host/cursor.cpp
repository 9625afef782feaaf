/*
 * Creates and frees pointers and decides which one SDL shows. The list in Video() owns the
 * pointers, windows merely refer to them, and pointerWindow records the window whose choice is in
 * force. Changing a window's choice stores it, and ApplyWindowPointer passes it to SDL when the
 * mouse counts as over that window. Headless, the same records are kept without SDL cursors, and a
 * warp becomes an injected mouse move.
 */
#include "host/cursor.h"

#include <SDL.h>

#include <algorithm>

#include "host/video_internal.h"

namespace vlhost {

namespace {
using A = HostVideoAccess;
}  // namespace

HostCursor* HostCreateCursor(const uint32_t* argb, int width, int height, int hotX, int hotY) {
    VideoState& v = Video();
    if (!argb || !OnMainThread()) return nullptr;
    if (width < 1 || height < 1 || width > HOST_POINTER_MAX || height > HOST_POINTER_MAX) return nullptr;
    if (hotX < 0 || hotY < 0 || hotX >= width || hotY >= height) return nullptr;
    auto c = std::make_unique<HostCursor>();
    c->width = width;
    c->height = height;
    c->hotX = hotX;
    c->hotY = hotY;
    c->pixels = argb;
    if (!v.headless) {
        // SDL only reads the surface's pixels: the cursor is a copy.
        SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(argb), width, height, 32, width * 4,
                                                               SDL_PIXELFORMAT_ARGB8888);
        if (!surf) return nullptr;
        c->sdl = SDL_CreateColorCursor(surf, hotX, hotY);
        SDL_FreeSurface(surf);
        if (!c->sdl) return nullptr;
    }
    // The list holds owning pointers, so the address returned stays valid while the list grows.
    v.cursors.push_back(std::move(c));
    return v.cursors.back().get();
}

void HostFreeCursor(HostCursor* cursor) {
    VideoState& v = Video();
    if (!cursor || !OnMainThread()) return;
    auto it = std::find_if(v.cursors.begin(), v.cursors.end(), [&](auto& p) { return p.get() == cursor; });
    // A pointer that is not in the list is ignored without being read.
    if (it == v.cursors.end()) return;
    // Windows let go of the pointer before it is destroyed, or they would keep a dangling image.
    // The window in force is applied again at once, so its default pointer shows.
    for (auto& w : v.windows) {
        if (A::PointerImage(w.get()) != cursor) continue;
        A::PointerImage(w.get()) = nullptr;
        if (A::PointerKind(w.get()) == HostPointerKind::Image) A::PointerKind(w.get()) = HostPointerKind::Default;
        if (v.pointerWindow == w.get()) ApplyWindowPointer(w.get());
    }
    if (cursor->sdl) {
        // SDL must not be left pointing at a freed cursor.
        if (SDL_GetCursor() == cursor->sdl) SDL_SetCursor(SDL_GetDefaultCursor());
        SDL_FreeCursor(cursor->sdl);
    }
    v.cursors.erase(it);
}

void ApplyWindowPointer(HostWindow* window) {
    VideoState& v = Video();
    v.pointerWindow = window;
    if (v.headless || !window) return;
    HostPointerKind kind = window->pointerKind();
    if (kind == HostPointerKind::Hidden) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    SDL_Cursor* c = SDL_GetDefaultCursor();
    if (kind == HostPointerKind::Image && window->pointerImage()) {
        c = window->pointerImage()->sdl;
    } else if (kind == HostPointerKind::Busy) {
        // The busy pointer is made on first use and kept for later; if SDL cannot make it, the
        // default pointer stays chosen.
        if (!v.busyCursor) v.busyCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
        if (v.busyCursor) c = v.busyCursor;
    }
    if (c) SDL_SetCursor(c);
    // A Hidden window leaves SDL's pointer switched off, so the other kinds must switch it on
    // again.
    SDL_ShowCursor(SDL_ENABLE);
}

void HostSetWindowPointer(HostWindow* window, HostPointerKind kind, HostCursor* image) {
    VideoState& v = Video();
    if (!window || !OnMainThread()) return;
    if (kind == HostPointerKind::Image && !image) kind = HostPointerKind::Default;
    A::PointerKind(window) = kind;
    A::PointerImage(window) = kind == HostPointerKind::Image ? image : nullptr;
    bool underMouse = v.pointerWindow == window;
    if (!v.headless) {
        SDL_Window* focus = SDL_GetMouseFocus();
        HostScreen* s = A::Screen(window);
        // A window with its own SDL window is under the mouse when that has the focus. Windows on
        // a screen share the screen's SDL window, so its focus counts only while no pointerWindow
        // is recorded. The null tests keep a missing focus from matching a missing handle.
        underMouse = underMouse || (focus && focus == A::Sdl(window)) || (s && focus == s->sdl && !v.pointerWindow);
    }
    if (underMouse) ApplyWindowPointer(window);
}

void HostWarpPointer(HostWindow* window, int x, int y) {
    VideoState& v = Video();
    if (!window || !OnMainThread()) return;
    if (v.headless) {
        HostInjectMouseMove(window, x, y);
        return;
    }
    // On a screen SDL counts from the screen's corner: (10, 20) in a window at (100, 50) becomes
    // (110, 70).
    if (HostScreen* s = A::Screen(window))
        SDL_WarpMouseInWindow(s->sdl, x + window->x(), y + window->y());
    else
        SDL_WarpMouseInWindow(A::Sdl(window), x, y);
}

}  // namespace vlhost
