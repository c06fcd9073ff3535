// File: platform/duilib/internal/sdl_owners.h
//
// Move-only owners of the SDL objects the kit creates.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>

namespace DuiLib::internal {

struct SdlSurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct SdlWindowDestroy {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct TtfFontClose {
  void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};

using SdlSurfacePtr = std::unique_ptr<SDL_Surface, SdlSurfaceFree>;
using SdlWindowPtr = std::unique_ptr<SDL_Window, SdlWindowDestroy>;
using TtfFontPtr = std::unique_ptr<TTF_Font, TtfFontClose>;

}  // namespace DuiLib::internal
