// An X server of a test's own (Xvfb), for the tests of the window.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace support {

// An Xvfb on a display number it picks itself (-displayfd), answering before
// any launcher is started against it, and stopped at the end. It never
// resets: by default an X server starts over when its last client leaves,
// and a launcher that connects while it does (after an xdotool call, say)
// is refused. The test's own connection is held for the display's life as a
// second guard.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const char* screen = "1280x1024x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // no X server outlives its test
      close(fds[0]);
      int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20'000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return;
    const std::string name = ":" + number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((connection_ = XOpenDisplay(name.c_str())) == nullptr &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (connection_ != nullptr) name_ = name;
  }
  ~VirtualDisplay() {
    if (connection_ != nullptr) XCloseDisplay(connection_);
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }  // empty if it did not start

 private:
  pid_t pid_ = -1;
  Display* connection_ = nullptr;
  std::string name_;
};

}  // namespace support
