// Drawing without a renderer (a software rasteriser would do the same work
// far slower): the window's sharp scaling on the CPU, straight into the
// window's surface. Along each axis an output pixel samples the k-times
// upscaled picture linearly, which mixes two source pixels only where it
// straddles their border. Without a renderer on X11, the pictures go out
// through shared memory without a round trip each (see x11_present.h).
#pragma once

#include <SDL.h>

#include <cstdint>

#include "host/core/sharp_scale.h"
#include "pc/host.h"

namespace host {

// The 4:3 picture centred in a drawable area of w x h pixels, and the whole
// upscale it is drawn from, for either way of drawing.
inline SDL_Rect WindowPictureRect(int w, int h) {
  Rect r = host::PictureRect(w, h);
  return SDL_Rect{r.x, r.y, r.w, r.h};
}
inline int WindowSharpScale(const SDL_Rect& dest) {
  return host::SharpScale(Rect{dest.x, dest.y, dest.w, dest.h});
}

// A picture of w x h fitted to a drawable area of areaW x areaH, centred,
// its shape kept.
inline SDL_Rect FitRect(int w, int h, int areaW, int areaH) {
  if (static_cast<int64_t>(areaW) * h <= static_cast<int64_t>(areaH) * w) {
    const int fh = static_cast<int>(static_cast<int64_t>(areaW) * h / w);
    return SDL_Rect{0, (areaH - fh) / 2, areaW, fh};
  }
  const int fw = static_cast<int>(static_cast<int64_t>(areaH) * w / h);
  return SDL_Rect{(areaW - fw) / 2, 0, fw, areaH};
}

// Puts the part of an RGB picture of w x h (0x00RRGGBB rows, the inside
// view) into the window's surface, the picture fitted to it (FitRect) in
// nearest pixels, so that its labels stay sharp; whole: the margins are
// cleared and all of the window sent.
void PutRgbToSurface(SDL_Window* window, const uint32_t* pixels, int w, int h, const SDL_Rect& part,
                     bool whole);

// From now on the pictures go to the X window through shared memory, where
// the server allows it (displayName and window are the SDL window's).
void OpenSurfacePresenter(const char* displayName, unsigned long window);
void CloseSurfacePresenter();

// Brings the window up to the picture index in the colours argb: only the
// source pixels that differ from the picture drawn last are scaled again,
// and only the window pixels they reach are written and sent; all of them
// after fullRedraw (the window changed) or a change of colours.
void RenderToSurface(SDL_Window* window, const uint32_t (&argb)[256],
                     const uint8_t (&index)[pc::kPictureHeight][pc::kPictureWidth],
                     bool fullRedraw);

}  // namespace host
