// The renderer probe: whether the window's renderer would draw in
// software, where the window scales on the CPU itself instead.
#pragma once

#include <SDL.h>
#include <sys/types.h>

namespace host {

// Whether a renderer would draw in software is learnt in a child process
// of its own: a GL renderer, even one made and destroyed at once, leaves the
// GL libraries and their software rasteriser (with the compiler it is built
// on) mapped in the process for good, and a process with them ends some
// 7 ms later than one without (the kernel unmaps them all), between the
// Escape release and the end. The child opens the display, makes a hidden
// window and a renderer, answers, and ends; the launcher meanwhile opens
// its own window.
constexpr char kRendererInHardware = 'H';
constexpr char kRendererInSoftware = 'S';  // or none at all

struct RendererProbe {
  pid_t pid = -1;
  int answer = -1;  // the pipe the child answers on
};

// Starts the child for a window of width x height with these flags; no
// child (pid -1) when it cannot be started.
RendererProbe StartRendererProbe(int width, int height, Uint32 flags);
// The child's answer; software when it gave none (it failed, or took far
// too long): the window still shows every picture, scaled on the CPU.
char FinishRendererProbe(RendererProbe& probe);
// No window after all: the child is ended and reaped at once.
void AbandonRendererProbe(RendererProbe& probe);

// A renderer whose drawing is done on the CPU: SDL's own software renderer,
// or OpenGL on a software rasteriser (llvmpipe, softpipe, swrast), as on a
// virtual X server.
bool RendererIsSoftware(SDL_Renderer* renderer);

}  // namespace host
