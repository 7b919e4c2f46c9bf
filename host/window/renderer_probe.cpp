// The renderer probe's child process (see renderer_probe.h).
#include "host/window/renderer_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace host {

namespace {

constexpr int kProbeWaitMs = 10'000;

}  // namespace

bool RendererIsSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  if ((info.flags & SDL_RENDERER_SOFTWARE) || std::strcmp(info.name, "software") == 0) return true;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* name = getString(kGlRenderer);
  if (name == nullptr) return false;
  std::string text(reinterpret_cast<const char*>(name));
  for (const char* software : {"llvmpipe", "softpipe", "Software", "swrast"}) {
    if (text.find(software) != std::string::npos) return true;
  }
  return false;
}

RendererProbe StartRendererProbe(int width, int height, Uint32 flags) {
  RendererProbe probe;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return probe;
  // Nothing buffered is handed to the child to be written a second time (the
  // X library calls exit when it loses its display), and every signal waits
  // until the child has taken the launcher's handlers down.
  std::fflush(nullptr);
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  pid_t pid = fork();
  if (pid == 0) {
    // The launcher's handlers are the launcher's (its ending requests, its
    // clean-up of the DOS drive): a signal here just ends the child.
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP}) {
      std::signal(signo, SIG_DFL);
    }
    // A launcher that stopped waiting (it gave up, or a repeated signal
    // ended it at once) does not leave the child behind on a display that
    // never answers.
    alarm(kProbeWaitMs / 1000 + 1);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    char answer = kRendererInSoftware;
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
      SDL_Window* window =
          SDL_CreateWindow("unchained", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                           height, flags | SDL_WINDOW_HIDDEN);
      SDL_Renderer* renderer =
          window == nullptr
              ? nullptr
              : SDL_CreateRenderer(window, -1,
                                   SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
      if (renderer != nullptr && !RendererIsSoftware(renderer)) answer = kRendererInHardware;
    }
    ssize_t written = ::write(fds[1], &answer, 1);
    _exit(written == 1 ? 0 : 1);  // the display connection closes with it
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return probe;
  }
  ::close(fds[1]);
  probe.pid = pid;
  probe.answer = fds[0];
  return probe;
}

char FinishRendererProbe(RendererProbe& probe) {
  if (probe.pid < 0) return kRendererInSoftware;
  char answer = 0;
  pollfd p{probe.answer, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, kProbeWaitMs);
  } while (ready < 0 && errno == EINTR);
  ssize_t got = ready > 0 ? ::read(probe.answer, &answer, 1) : 0;
  ::close(probe.answer);
  if (got != 1) {
    ::kill(probe.pid, SIGKILL);
    answer = kRendererInSoftware;
  }
  // Reaped before the run, so its CPU time counts in the run's (--stats).
  while (waitpid(probe.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  probe = RendererProbe{};
  return answer;
}

void AbandonRendererProbe(RendererProbe& probe) {
  if (probe.pid < 0) return;
  ::kill(probe.pid, SIGKILL);
  FinishRendererProbe(probe);
}

}  // namespace host
