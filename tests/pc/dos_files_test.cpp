// DOS file channels on the host file system: name resolution whatever the
// letter case, buffered writes, exact reads, seeks, erase and error numbers.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/dos_files_internal.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void plant(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test works in a directory of its own, where names are looked up.
class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  void TearDown() override {
    if (mounted_) ::umount((dir_ + "/disk").c_str());
  }

  std::string readWhole(const char* name) {
    pc::FileChannel f;
    pc::fileAssign(f, name);
    EXPECT_EQ(pc::fileReset(f), pc::err::kNone) << name;
    std::string out;
    char c;
    while (pc::fileRead(f, &c, 1) == pc::err::kNone) out += c;
    pc::fileClose(f);
    return out;
  }

  support::ScratchDir scratch_{"dos"};
  std::string dir_ = scratch_.path();
  bool mounted_ = false;
};

TEST_F(DosFiles, NamesReachTheSameFileWhateverTheirCase) {
  fs::create_directory("Sub");
  plant("Zov.3DS", "model");
  plant("Sub/Part.bin", "part");
  // Two host names that differ only in case are one DOS name: the first in
  // byte order is its file, whichever case is asked for.
  plant("a.txt", "lower");
  plant("A.TXT", "upper");
  struct Case {
    const char* name;
    const char* content;
  };
  const Case cases[] = {
      {"zov.3ds", "model"},     {"ZOV.3ds", "model"},      {"Zov.3DS", "model"},
      {"sub/PART.BIN", "part"}, {"SUB\\part.bin", "part"}, {"a.txt", "upper"},
      {"A.TXT", "upper"},       {"A.txt", "upper"},
  };
  for (const Case& c : cases) EXPECT_EQ(readWhole(c.name), c.content) << c.name;
}

TEST_F(DosFiles, OpenErrorsAreDosNumbers) {
  fs::create_directory("folder");
  struct Case {
    const char* name;
    uint16_t resetError;
  };
  const Case cases[] = {
      {"missing.3ds", pc::err::kFileNotFound},
      {"nodir/missing.3ds", pc::err::kPathNotFound},
      {"folder", pc::err::kAccessDenied},
      {"", pc::err::kFileNotFound},
  };
  for (const Case& c : cases) {
    pc::FileChannel f;
    pc::fileAssign(f, c.name);
    EXPECT_EQ(pc::fileReset(f), c.resetError) << c.name;
    EXPECT_EQ(f.hostFd, -1);
  }
  pc::FileChannel create;
  pc::fileAssign(create, "nodir/new.3ds");
  EXPECT_EQ(pc::fileRewrite(create), pc::err::kPathNotFound);
  pc::FileChannel unopened;
  pc::fileAssign(unopened, "x");
  uint8_t byte = 0;
  EXPECT_EQ(pc::fileRead(unopened, &byte, 1), pc::err::kFileNotOpen);
  EXPECT_EQ(pc::fileWrite(unopened, &byte, 1), pc::err::kFileNotOpen);
  EXPECT_EQ(pc::fileClose(unopened), pc::err::kFileNotOpen);
}

TEST_F(DosFiles, RewriteTruncatesTheFileThatMatchesWhateverItsCase) {
  plant("zov.3ds", std::string(1000, 'x'));
  pc::FileChannel f;
  pc::fileAssign(f, "ZOV.3DS");
  ASSERT_EQ(pc::fileRewrite(f), pc::err::kNone);
  ASSERT_EQ(pc::fileWrite(f, "0123456789", 10), pc::err::kNone);
  ASSERT_EQ(pc::fileClose(f), pc::err::kNone);
  EXPECT_EQ(slurp("zov.3ds"), "0123456789");
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(DosFiles, WhatIsWrittenUnderOneCaseIsReadUnderAnother) {
  // Both spellings on disk: the create of "zov.3ds" and the open of
  // "ZOV.3ds" must reach the same one of them.
  plant("zov.3ds", "lower");
  plant("ZOV.3DS", "upper");
  pc::FileChannel f;
  pc::fileAssign(f, "zov.3ds");
  ASSERT_EQ(pc::fileRewrite(f), pc::err::kNone);
  ASSERT_EQ(pc::fileWrite(f, "written", 7), pc::err::kNone);
  ASSERT_EQ(pc::fileClose(f), pc::err::kNone);
  EXPECT_EQ(readWhole("ZOV.3ds"), "written");
  EXPECT_EQ(slurp("ZOV.3DS"), "written");
  EXPECT_EQ(slurp("zov.3ds"), "lower");
}

TEST_F(DosFiles, RewriteLeavesAFileWithOtherNamesToThem) {
  plant("other.3ds", "the other name's data");
  ASSERT_EQ(::link("other.3ds", "zov.3ds"), 0);
  pc::FileChannel f;
  pc::fileAssign(f, "ZOV.3DS");
  ASSERT_EQ(pc::fileRewrite(f), pc::err::kNone);
  ASSERT_EQ(pc::fileWrite(f, "model", 5), pc::err::kNone);
  ASSERT_EQ(pc::fileClose(f), pc::err::kNone);
  EXPECT_EQ(slurp("other.3ds"), "the other name's data");
  EXPECT_EQ(slurp("zov.3ds"), "model");
  struct stat st;
  ASSERT_EQ(::stat("other.3ds", &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST_F(DosFiles, AFifoOrADeviceIsRefusedAtOnce) {
  // A FIFO nobody opens from the other end would block an open for ever:
  // the alarm turns such a wait into a failure.
  ASSERT_EQ(::mkfifo("fifo.3ds", 0666), 0);
  fs::create_symlink("/dev/zero", "device.3ds");
  for (const char* name : {"fifo.3ds", "FIFO.3DS", "device.3ds"}) {
    ::alarm(10);
    pc::FileChannel f;
    pc::fileAssign(f, name);
    EXPECT_EQ(pc::fileReset(f), pc::err::kAccessDenied) << name;
    EXPECT_EQ(pc::fileRewrite(f), pc::err::kAccessDenied) << name;
    EXPECT_EQ(f.hostFd, -1);
    ::alarm(0);
  }
  EXPECT_TRUE(fs::is_fifo("fifo.3ds"));
}

TEST_F(DosFiles, TheDriveIsTheDirectoryTheHostMounts) {
  fs::create_directory("drive");
  plant("zov.3ds", "the working directory's own");
  int drive = ::open("drive", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(drive, 0);
  pc::setDosDirectory(drive);
  pc::FileChannel f;
  pc::fileAssign(f, "zov.3ds");
  EXPECT_EQ(pc::fileRewrite(f), pc::err::kNone);
  EXPECT_EQ(pc::fileWrite(f, "model", 5), pc::err::kNone);
  EXPECT_EQ(pc::fileClose(f), pc::err::kNone);
  EXPECT_EQ(slurp("drive/zov.3ds"), "model");
  EXPECT_EQ(readWhole("ZOV.3ds"), "model");
  EXPECT_EQ(pc::fileErase(f), pc::err::kNone);
  EXPECT_FALSE(fs::exists("drive/zov.3ds"));
  pc::setDosDirectory(-1);
  ::close(drive);
  EXPECT_EQ(slurp("zov.3ds"), "the working directory's own");
}

// A mounted drive is listed through a descriptor held between look-ups: each
// look-up must still see the directory as it is then, and a new mount must
// drop the old drive's listing.
TEST_F(DosFiles, AMountedDriveSeesEveryChangeBetweenLookUps) {
  fs::create_directory("drive");
  fs::create_directory("other");
  fs::create_directory("drive/Sub");
  plant("drive/Sub/Part.bin", "part");
  plant("other/zov.3ds", "the other drive's");
  int drive = ::open("drive", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int other = ::open("other", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(drive, 0);
  ASSERT_GE(other, 0);
  pc::setDosDirectory(drive);
  pc::FileChannel f;
  pc::fileAssign(f, "zov.3ds");
  EXPECT_EQ(pc::fileReset(f), pc::err::kFileNotFound);
  plant("drive/zov.3ds", "lower");
  EXPECT_EQ(readWhole("ZOV.3DS"), "lower");
  plant("drive/ZOV.3ds", "upper");  // sorts first
  EXPECT_EQ(readWhole("zov.3ds"), "upper");
  fs::remove("drive/ZOV.3ds");
  EXPECT_EQ(readWhole("Zov.3ds"), "lower");
  EXPECT_EQ(readWhole("sub\\PART.BIN"), "part");
  fs::remove("drive/zov.3ds");
  fs::create_directory("drive/Zov.3ds");
  EXPECT_EQ(pc::fileReset(f), pc::err::kAccessDenied);
  ASSERT_EQ(::mkfifo("drive/pipe.bin", 0666), 0);
  ::alarm(10);
  pc::fileAssign(f, "PIPE.BIN");
  EXPECT_EQ(pc::fileReset(f), pc::err::kAccessDenied);
  ::alarm(0);
  pc::setDosDirectory(other);
  EXPECT_EQ(readWhole("ZOV.3DS"), "the other drive's");
  pc::setDosDirectory(-1);
  ::close(drive);
  ::close(other);
}

TEST_F(DosFiles, BufferedWritesKeepEveryByteAndThePosition) {
  std::string all;
  for (int i = 0; i < 1500; ++i)
    all += static_cast<char>(i * 7);  // every byte value, 0Ah and 1Ah too
  pc::FileChannel f;
  pc::fileAssign(f, "out.bin");
  ASSERT_EQ(pc::fileRewrite(f), pc::err::kNone);
  for (char c : all) ASSERT_EQ(pc::fileWrite(f, &c, 1), pc::err::kNone);
  uint32_t position = 0;
  ASSERT_EQ(pc::filePos(f, position), pc::err::kNone);
  EXPECT_EQ(position, 1500u);
  ASSERT_EQ(pc::fileClose(f), pc::err::kNone);
  EXPECT_EQ(slurp("out.bin"), all);
}

TEST_F(DosFiles, ReadsAreExactAndSeeksPastTheEndFailTheNextRead) {
  plant("five.bin", "ABCDE");
  pc::FileChannel f;
  pc::fileAssign(f, "five.bin");
  ASSERT_EQ(pc::fileReset(f), pc::err::kNone);
  struct Step {
    uint32_t seekTo;
    uint16_t count;
    uint16_t error;
    const char* bytes;  // expected on success
  };
  const Step steps[] = {
      {0, 5, pc::err::kNone, "ABCDE"},
      {0, 6, pc::err::kDiskReadError, nullptr},  // a short read at the end is a failure
      {3, 2, pc::err::kNone, "DE"},
      {4, 2, pc::err::kDiskReadError, nullptr},
      {5, 1, pc::err::kDiskReadError, nullptr},     // at the end
      {5000, 1, pc::err::kDiskReadError, nullptr},  // far beyond it
      {0xFFFFFFFFu, 1, pc::err::kDiskReadError, nullptr},
      {1, 3, pc::err::kNone, "BCD"},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(pc::fileSeek(f, s.seekTo), pc::err::kNone) << s.seekTo;
    uint32_t position = 0;
    ASSERT_EQ(pc::filePos(f, position), pc::err::kNone);
    EXPECT_EQ(position, s.seekTo);
    char buffer[8] = {};
    EXPECT_EQ(pc::fileRead(f, buffer, s.count), s.error) << s.seekTo << "+" << s.count;
    if (s.bytes != nullptr) {
      EXPECT_EQ(std::string(buffer, s.count), s.bytes);
    }
  }
  EXPECT_EQ(pc::fileClose(f), pc::err::kNone);
}

// Small reads come out of a read-ahead buffer: the position must count only
// the bytes handed out, and a seek must drop what was read ahead.
TEST_F(DosFiles, SmallReadsAcrossTheReadAheadKeepPositionAndContents) {
  std::string content;
  for (int i = 0; i < 2000; ++i) content += static_cast<char>(i * 7 + i / 256);
  plant("long.bin", content);
  pc::FileChannel f;
  pc::fileAssign(f, "long.bin");
  ASSERT_EQ(pc::fileReset(f), pc::err::kNone);
  struct Step {
    int64_t seekTo;  // -1: no seek
    uint16_t count;
  };
  const Step steps[] = {{-1, 6}, {-1, 600}, {-1, 1}, {100, 1}, {-1, 500}, {1990, 10}, {510, 4}};
  uint32_t expected = 0;
  for (const Step& s : steps) {
    if (s.seekTo >= 0) {
      ASSERT_EQ(pc::fileSeek(f, static_cast<uint32_t>(s.seekTo)), pc::err::kNone);
      expected = static_cast<uint32_t>(s.seekTo);
    }
    std::string buffer(s.count, '\0');
    ASSERT_EQ(pc::fileRead(f, buffer.data(), s.count), pc::err::kNone) << expected;
    EXPECT_EQ(buffer, content.substr(expected, s.count)) << expected;
    expected += s.count;
    uint32_t position = 0;
    ASSERT_EQ(pc::filePos(f, position), pc::err::kNone);
    EXPECT_EQ(position, expected);
  }
  char c;
  ASSERT_EQ(pc::fileSeek(f, 1999), pc::err::kNone);
  EXPECT_EQ(pc::fileRead(f, &c, 1), pc::err::kNone);
  EXPECT_EQ(pc::fileRead(f, &c, 1), pc::err::kDiskReadError);
  EXPECT_EQ(pc::fileClose(f), pc::err::kNone);
}

TEST_F(DosFiles, RewriteRefusesAPlantedLinkAndLeavesItsTargetAlone) {
  plant("target", "precious");
  struct Case {
    const char* link;
    const char* pointsTo;
    const char* rewriteName;
  };
  const Case cases[] = {
      {"zov.3ds", "target", "zov.3ds"},
      {"zov.3ds", "target", "ZOV.3ds"},  // found by the case-insensitive lookup
      {"zov.3ds", "absent", "zov.3ds"},  // dangling: would create its target
  };
  for (const Case& c : cases) {
    fs::remove(c.link);
    fs::create_symlink(c.pointsTo, c.link);
    pc::FileChannel f;
    pc::fileAssign(f, c.rewriteName);
    EXPECT_EQ(pc::fileRewrite(f), pc::err::kAccessDenied) << c.rewriteName << " -> " << c.pointsTo;
    EXPECT_EQ(f.hostFd, -1);
  }
  EXPECT_EQ(slurp("target"), "precious");
  EXPECT_FALSE(fs::exists("absent"));
}

TEST_F(DosFiles, EraseByTheChannelsName) {
  plant("zov.3ds", "x");
  fs::create_directory("folder");
  struct Case {
    const char* name;
    uint16_t error;
  };
  const Case cases[] = {
      {"ZOV.3DS", pc::err::kNone},
      {"zov.3ds", pc::err::kFileNotFound},  // already gone
      {"nodir/zov.3ds", pc::err::kPathNotFound},
      {"folder", pc::err::kAccessDenied},
  };
  for (const Case& c : cases) {
    pc::FileChannel f;
    pc::fileAssign(f, c.name);
    EXPECT_EQ(pc::fileErase(f), c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists("zov.3ds"));
  EXPECT_TRUE(fs::is_directory("folder"));
}

// A tiny tmpfs stands in for a full disk; mounting one needs root.
TEST_F(DosFiles, AFullDiskIsErrorDiskWrite) {
  fs::create_directory("disk");
  if (::mount("tmpfs", "disk", "tmpfs", 0, "size=8k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  }
  mounted_ = true;
  pc::FileChannel f;
  pc::fileAssign(f, "disk/zov.3ds");
  uint16_t error = pc::fileRewrite(f);
  ASSERT_EQ(error, pc::err::kNone);
  const std::vector<uint8_t> block(512, 0xA5);
  for (int i = 0; i < 64 && error == pc::err::kNone; ++i) {
    error = pc::fileWrite(f, block.data(), static_cast<uint16_t>(block.size()));
  }
  uint16_t closeError = pc::fileClose(f);
  if (error == pc::err::kNone) error = closeError;
  EXPECT_EQ(error, pc::err::kDiskWriteError);
  EXPECT_TRUE(fs::exists("disk/zov.3ds"));  // the partial file stays
  EXPECT_GT(fs::file_size("disk/zov.3ds"), 0u);
}

// A medium mounted read-only is a write-protected disk to DOS.
TEST_F(DosFiles, AReadOnlyMediumIsWriteProtected) {
  fs::create_directory("disk");
  if (::mount("tmpfs", "disk", "tmpfs", MS_RDONLY, "size=8k") != 0) {
    GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root): " << std::strerror(errno);
  }
  mounted_ = true;
  pc::FileChannel f;
  pc::fileAssign(f, "disk/zov.3ds");
  EXPECT_EQ(pc::fileRewrite(f), pc::err::kWriteProtected);
  EXPECT_EQ(f.hostFd, -1);
}

// A pending break ends the run at the next DOS call.
TEST_F(DosFiles, APendingBreakEndsTheRunAtTheNextCall) {
  plant("zov.3ds", "x");
  static bool returned;
  returned = false;
  pc::requestBreak();
  int code = pc::runProgram([] {
    pc::FileChannel f;
    pc::fileAssign(f, "zov.3ds");
    pc::fileReset(f);
    returned = true;
  });
  EXPECT_EQ(code, 255);
  EXPECT_FALSE(returned);
}

// A break that arrives while the channel's bytes are at hand ends the run at
// the next read, position or seek all the same.
TEST_F(DosFiles, ABreakEndsTheRunAtAReadWithinTheWindow) {
  plant("zov.3ds", "0123456789");
  using Call = void (*)(pc::FileChannel&);
  const Call calls[] = {
      [](pc::FileChannel& f) {
        char b;
        pc::fileRead(f, &b, 1);
      },
      [](pc::FileChannel& f) {
        uint32_t at;
        pc::filePos(f, at);
      },
      [](pc::FileChannel& f) { pc::fileSeek(f, 2); },
  };
  for (Call call : calls) {
    static Call current;
    static bool returned;
    current = call;
    returned = false;
    int code = pc::runProgram([] {
      pc::FileChannel f;
      pc::fileAssign(f, "zov.3ds");
      char b;
      if (pc::fileReset(f) != pc::err::kNone || pc::fileRead(f, &b, 1) != pc::err::kNone) return;
      pc::requestBreak();
      current(f);
      returned = true;
    });
    EXPECT_EQ(code, 255);
    EXPECT_FALSE(returned);
  }
}

// The bytes a channel read are served from its window only while the channel
// is the one that opened the file and it is still open.
TEST_F(DosFiles, AWindowServesOnlyTheOpenChannelThatFilledIt) {
  plant("data", "0123456789");
  static pc::FileChannel f, copy;
  using Undo = pc::FileChannel& (*)();  // the channel then read
  struct Case {
    const char* what;
    Undo undo;
  };
  const Case cases[] = {
      {"closed",
       []() -> pc::FileChannel& {
         pc::fileClose(f);
         return f;
       }},
      {"assigned a name again",
       []() -> pc::FileChannel& {
         pc::fileAssign(f, "data");
         return f;
       }},
      {"a copy of the open channel",
       []() -> pc::FileChannel& {
         copy = f;
         return copy;
       }},
      {"given back an old copy of itself",
       []() -> pc::FileChannel& {
         copy = f;
         pc::fileClose(f);
         // The old descriptor goes to another channel; f opens the file
         // again under a new one and fills the same window.
         static pc::FileChannel other;
         pc::fileAssign(other, "data");
         pc::fileReset(other);
         pc::fileAssign(f, "data");
         char b[4];
         if (pc::fileReset(f) != pc::err::kNone || pc::fileRead(f, b, 4) != pc::err::kNone) {
           ADD_FAILURE() << "the file did not open again";
         }
         f = copy;
         return f;
       }},
  };
  for (const Case& c : cases) {
    // In a process of its own, whose end closes what a case leaves open.
    static Undo undo;
    static uint16_t opened, read, errors[3];
    undo = c.undo;
    pc::runProgram([] {
      pc::fileAssign(f, "data");
      opened = pc::fileReset(f);
      char b[4];
      read = pc::fileRead(f, b, 4);
      pc::FileChannel& g = undo();
      uint32_t at = 0;
      errors[0] = pc::fileRead(g, b, 4);
      errors[1] = pc::filePos(g, at);
      errors[2] = pc::fileSeek(g, 0);
    });
    EXPECT_EQ(opened, pc::err::kNone) << c.what;
    EXPECT_EQ(read, pc::err::kNone) << c.what;
    for (uint16_t e : errors) EXPECT_EQ(e, pc::err::kFileNotOpen) << c.what;
  }
}

size_t openDescriptors() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A run that ends with a file open gets it closed by the end of the process,
// and a channel left over from that run is no longer open.
TEST_F(DosFiles, TheEndOfAProcessClosesItsFiles) {
  plant("zov.3ds", "0123456789");
  static pc::FileChannel leftOver;
  const size_t before = openDescriptors();
  int code = pc::runProgram([] {
    pc::fileAssign(leftOver, "zov.3ds");
    char first;
    if (pc::fileReset(leftOver) != pc::err::kNone ||
        pc::fileRead(leftOver, &first, 1) != pc::err::kNone) {
      return;
    }
    pc::halt(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(openDescriptors(), before);
  char b;
  EXPECT_EQ(pc::fileRead(leftOver, &b, 1), pc::err::kFileNotOpen);
  EXPECT_EQ(pc::fileClose(leftOver), pc::err::kFileNotOpen);
}

TEST_F(DosFiles, AFullHandleTableIsTooManyOpenFiles) {
  plant("data", "x");
  std::vector<pc::FileChannel> channels(65);
  for (size_t i = 0; i < channels.size(); ++i) {
    pc::fileAssign(channels[i], "data");
    EXPECT_EQ(pc::fileReset(channels[i]), i < 64 ? pc::err::kNone : pc::err::kTooManyOpenFiles)
        << i;
  }
  EXPECT_EQ(pc::fileClose(channels[0]), pc::err::kNone);
  EXPECT_EQ(pc::fileReset(channels[64]), pc::err::kNone);
  for (pc::FileChannel& f : channels) pc::fileClose(f);
}

// A file that fits one read window is read from the host once, however the
// reader moves about in it, and a read past its end fails without asking
// the host again.
TEST_F(DosFiles, ASmallFileIsReadOnceWhateverTheSeeks) {
  std::string content;
  for (int i = 0; i < 15000; ++i) content += static_cast<char>(i * 13 + i / 251);
  plant("model.bin", content);
  pc::detail::resetFileCallCounters();
  pc::FileChannel f;
  pc::fileAssign(f, "MODEL.BIN");
  ASSERT_EQ(pc::fileReset(f), pc::err::kNone);
  const uint32_t seeks[] = {0, 14000, 6, 7000, 14994, 1};
  for (uint32_t at : seeks) {
    ASSERT_EQ(pc::fileSeek(f, at), pc::err::kNone);
    char b[6];
    ASSERT_EQ(pc::fileRead(f, b, sizeof b), pc::err::kNone);
    EXPECT_EQ(std::string(b, sizeof b), content.substr(at, sizeof b));
    uint32_t position = 0;
    ASSERT_EQ(pc::filePos(f, position), pc::err::kNone);
    EXPECT_EQ(position, at + sizeof b);
  }
  EXPECT_EQ(pc::detail::fileCallCounters.hostReads, 1u);
  char c;
  ASSERT_EQ(pc::fileSeek(f, 15000), pc::err::kNone);
  EXPECT_EQ(pc::fileRead(f, &c, 1), pc::err::kDiskReadError);
  ASSERT_EQ(pc::fileSeek(f, 14999), pc::err::kNone);
  char two[2];
  EXPECT_EQ(pc::fileRead(f, two, 2), pc::err::kDiskReadError);
  uint32_t position = 0;
  ASSERT_EQ(pc::filePos(f, position), pc::err::kNone);
  EXPECT_EQ(position, 15000u);  // the byte there was taken
  EXPECT_EQ(pc::detail::fileCallCounters.hostReads, 1u);
  EXPECT_EQ(pc::fileClose(f), pc::err::kNone);
}

// Files larger than a window, several channels reading at once (more of them
// than there are windows), and a channel opened again on another file: every
// read gives the file's own bytes at the channel's own position.
TEST_F(DosFiles, ReadsAcrossWindowsAndChannelsGiveEachFilesOwnBytes) {
  std::string contents[3];
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 150000 + k * 1000; ++i)
      contents[k] += static_cast<char>(i * (k + 3) + i / 4093 + k);
    plant("file" + std::to_string(k), contents[k]);
  }
  pc::FileChannel channels[3];
  uint32_t positions[3] = {};
  for (int k = 0; k < 3; ++k) {
    pc::fileAssign(channels[k], ("file" + std::to_string(k)).c_str());
    ASSERT_EQ(pc::fileReset(channels[k]), pc::err::kNone);
  }
  std::mt19937 random(5);
  for (int step = 0; step < 300; ++step) {
    const int k = static_cast<int>(random() % 3);
    if (random() % 3 == 0) {
      positions[k] = static_cast<uint32_t>(random() % (contents[k].size() - 2000));
      ASSERT_EQ(pc::fileSeek(channels[k], positions[k]), pc::err::kNone);
    }
    const uint16_t count = static_cast<uint16_t>(1 + random() % 1500);
    std::string buffer(count, '\0');
    ASSERT_EQ(pc::fileRead(channels[k], buffer.data(), count), pc::err::kNone) << "step " << step;
    ASSERT_EQ(buffer, contents[k].substr(positions[k], count)) << "step " << step;
    positions[k] += count;
    if (positions[k] > contents[k].size() - 2000) {
      positions[k] = 0;
      ASSERT_EQ(pc::fileSeek(channels[k], 0), pc::err::kNone);
    }
  }
  // Closed and opened again on another file, most likely under the same
  // handle number: the new file's bytes, from its start, not the old one's.
  char b[64];
  ASSERT_EQ(pc::fileSeek(channels[0], 0), pc::err::kNone);
  ASSERT_EQ(pc::fileRead(channels[0], b, sizeof b), pc::err::kNone);
  ASSERT_EQ(pc::fileClose(channels[0]), pc::err::kNone);
  pc::fileAssign(channels[0], "file2");
  ASSERT_EQ(pc::fileReset(channels[0]), pc::err::kNone);
  ASSERT_EQ(pc::fileRead(channels[0], b, sizeof b), pc::err::kNone);
  EXPECT_EQ(std::string(b, sizeof b), contents[2].substr(0, sizeof b));
  for (pc::FileChannel& f : channels) pc::fileClose(f);
}

TEST_F(DosFiles, CountersSeeEveryReadAndSeek) {
  plant("data", "0123456789");
  pc::detail::resetFileCallCounters();
  pc::FileChannel f;
  pc::fileAssign(f, "data");
  ASSERT_EQ(pc::fileReset(f), pc::err::kNone);
  char b[4];
  pc::fileRead(f, b, 4);
  pc::fileSeek(f, 8);
  pc::fileRead(f, b, 4);  // fails, still counted
  pc::fileClose(f);
  EXPECT_EQ(pc::detail::fileCallCounters.opens, 1u);
  EXPECT_EQ(pc::detail::fileCallCounters.reads, 2u);
  EXPECT_EQ(pc::detail::fileCallCounters.seeks, 1u);
  EXPECT_EQ(pc::detail::fileCallCounters.closes, 1u);
}

}  // namespace
