// Runs Load3DS on hostile bytes as one DOS process per load (the loader
// fixture of tests/support), with a watchdog against hangs, and checks what
// the renderer relies on after every ending.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/hardening/open_descriptors.h"
#include "tests/model3ds/chunk_builder.h"
#include "tests/support/loader.h"

namespace hardening {

// Any single load of a file of a few kilobytes takes milliseconds; one that
// runs for this long is stuck.
constexpr unsigned kWatchdogSeconds = 20;

inline char watchdogLabel[256];

inline void WatchdogFired(int) {
  static const char prefix[] = "\nwatchdog: the load did not end: ";
  ssize_t ignored = ::write(2, prefix, sizeof prefix - 1);
  ignored = ::write(2, watchdogLabel, std::strlen(watchdogLabel));
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  ::_exit(124);
}

// How one load ended, and how many files the run left open.
struct Ending : support::Outcome {
  int descriptorsLeftOpen = 0;
};

class HostileLoad : public support::LoaderTest {
 protected:
  void SetUp() override {
    support::LoaderTest::SetUp();
    struct sigaction sa = {};
    sa.sa_handler = WatchdogFired;
    ::sigaction(SIGALRM, &sa, nullptr);
  }
  void TearDown() override {
    ::alarm(0);
    support::LoaderTest::TearDown();
  }

  // Loads the bytes as "model.3ds" with "*" selecting every object.
  Ending Load(const chunks::Bytes& file, const std::string& label) {
    chunks::writeFile("model.3ds", file);
    return LoadWritten(label);
  }

  Ending LoadWritten(const std::string& label) { return LoadSelecting("*", label); }
  // model.3ds as written, with one name in selection slot 1.
  Ending LoadSelecting(const char* slot, const std::string& label) {
    std::snprintf(watchdogLabel, sizeof watchdogLabel, "%s", label.c_str());
    std::memset(&VertexList, 0, sizeof VertexList);
    std::memset(&FaceList, 0, sizeof FaceList);
    for (ShortString& s : ObjectSelection) s = ShortString{};
    ObjectSelection[0] = MakeShortString(slot);
    console_.clear();

    Ending e;
    std::set<int> before = OpenDescriptors();
    ::alarm(kWatchdogSeconds);
    static_cast<support::Outcome&>(e) = load("model.3ds");
    ::alarm(0);
    // A run that ends inside the loader leaves the model file to the end of
    // the process to close, which runProgram plays; close whatever it missed
    // so that one such fault does not starve the cases after it.
    for (int fd : OpenDescriptors()) {
      if (before.count(fd) == 0) {
        ::close(fd);
        ++e.descriptorsLeftOpen;
      }
    }
    return e;
  }

  // Every ending: exit code 0, lists within capacity and the world, and a
  // true result only for lists the renderer can draw.
  static void ExpectCleanEnding(const Ending& e, const std::string& label) {
    SCOPED_TRACE(label);
    EXPECT_EQ(e.exitCode, 0);
    EXPECT_EQ(e.descriptorsLeftOpen, 0) << "the run ended with the model file still open";
    EXPECT_LE(VertexList.count, ARRAY_MAXCOORDS + 1);
    EXPECT_LE(FaceList.count, ARRAY_MAXFACES + 1);
    for (uint16_t i = 0; i < VertexList.count && i <= ARRAY_MAXCOORDS; ++i) {
      const ModelVertex& v = VertexList.entries[i];
      for (int16_t c : {v.x, v.y, v.z}) {
        ASSERT_LE(std::abs(c), kWorldLimit) << "vertex " << i;
      }
    }
    if (!e.returned) {
      EXPECT_FALSE(e.result);
    }
    if (e.returned && e.result) {
      EXPECT_GT(VertexList.count, 0);
      EXPECT_GT(FaceList.count, 0);
      for (uint16_t i = 0; i < FaceList.count && i <= ARRAY_MAXFACES; ++i) {
        const ModelFace& f = FaceList.entries[i];
        ASSERT_TRUE(f.a < VertexList.count && f.b < VertexList.count && f.c < VertexList.count)
            << "face " << i << " (" << f.a << ", " << f.b << ", " << f.c << ") with "
            << VertexList.count << " vertices";
      }
    }
  }
};

}  // namespace hardening
