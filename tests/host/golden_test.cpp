// Fingerprints of the program's behaviour: the pictures of a whole turn and
// two port traces, one of them with keys pressed and released. Work that
// only moves the cost (a faster bus, renderer, loader or recorder) must
// leave every one of them as it is; a change of the stored mesh renews them
// in the same commit.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/run_launcher.h"
#include "tests/host/sha256.h"

namespace hosttest {
namespace {

// The picture a PNG holds, palette then indices (see ReadIndexedPicture).
bool HashIndexedPicture(const std::string& path, Sha256& hash) {
  IndexedPicture picture;
  if (!ReadIndexedPicture(path, picture)) return false;
  hash.Update(picture.palette.data(), picture.palette.size());
  hash.Update(picture.index.data(), picture.index.size());
  return true;
}

std::string HashFile(const std::string& path) {
  Sha256 hash;
  hash.Update(ReadFile(path));
  return hash.HexDigest();
}

TEST(Golden, PicturesOfAWholeTurn) {
  TempDir dir("golden-turn");
  RunResult r = RunLauncher({{"--png", "frames", "--frames", "512"}, dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Sha256 hash;
  for (int n = 1; n <= 512; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", n);
    ASSERT_TRUE(HashIndexedPicture(dir / "frames" + name, hash)) << name;
  }
  EXPECT_EQ(hash.HexDigest(), "4bcf2bc7b29751e4a68c999c603f5e43623073152eb15c27b1d31a24600863c3");
}

TEST(Golden, TraceOfSixtyFourPictures) {
  TempDir dir("golden-trace");
  RunResult r =
      RunLauncher({{"--png", "frames", "--frames", "64", "--trace", "trace.txt"}, dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(HashFile(dir / "trace.txt"),
            "91af57f83012b23e64d8172fa3cd1430804e7dd38aff1de025eb1902a90af351");
}

TEST(Golden, TraceWithKeysPressedAndReleased) {
  // Keys while the handlers run, an extended key, Pause, a held Escape
  // released later: the run ends on the release, before the recorder's own.
  TempDir dir("golden-keys");
  WriteFile(dir / "keys.txt",
            "300 tap A\n"
            "310.5 press Up\n"
            "333 release Up\n"
            "350 press Ctrl\n"
            "351 tap C\n"
            "352 release Ctrl\n"
            "400 press Pause\n"
            "450 press Escape\n"
            "700 release Escape\n");
  RunResult r = RunLauncher(
      {{"--png", "frames", "--frames", "100000", "--keys", "keys.txt", "--trace", "trace.txt"},
       dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(HashFile(dir / "trace.txt"),
            "c7b22d53b9dd7a48e925012da6890ac5a0009cd67d9711ba9c67abfcb377a32a");
}

}  // namespace
}  // namespace hosttest
