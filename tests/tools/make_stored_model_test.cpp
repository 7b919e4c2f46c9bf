// make-stored-model: the committed asset and the embedded image are what
// the generator makes from the committed outline, and a broken outline is
// refused without writing anything.
#include "driver/stored_model.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kGenerator = UNCHAINED_BINARY_DIR "/tools/make-stored-model";
const std::string kOutline = UNCHAINED_SOURCE_DIR "/tools/stored_model_outline.txt";
const std::string kAsset = UNCHAINED_SOURCE_DIR "/driver/assets/stored_model.3ds";

// A file that cannot be opened gives an empty vector, not an error, so a missing file shows up as
// a failed comparison in the caller.
std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MakeStoredModel : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so Run never works with an empty dir_.
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

  // Runs the generator; its exit status, or -1 if it did not exit.
  int Run(const std::string& outline, const fs::path& output) const {
    // The single quotes let the shell take paths with spaces; a path must not hold a single quote
    // itself.
    const std::string command = "'" + kGenerator + "' '" + outline + "' '" + output.string() +
                                "' 2>'" + (dir_ / "stderr.txt").string() + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  support::ScratchDir scratch_{"make-stored-model", support::ScratchDir::kStayOutside};
  // Initialised from scratch_, so it must stay declared after it.
  fs::path dir_ = scratch_.path();
};

TEST_F(MakeStoredModel, RebuildsTheCommittedAssetAndTheEmbeddedImage) {
  const fs::path out = dir_ / "stored_model.3ds";
  ASSERT_EQ(Run(kOutline, out), 0) << "generator " << kGenerator;
  const std::vector<uint8_t> made = ReadAll(out);
  EXPECT_EQ(made.size(), kStoredModelSize);
  EXPECT_TRUE(made == ReadAll(kAsset)) << "the committed asset is not what the outline makes";
  // Compared inside EXPECT_TRUE so that a mismatch prints the message, not both byte arrays.
  EXPECT_TRUE(made == std::vector<uint8_t>(StoredModel, StoredModel + kStoredModelSize))
      << "the embedded image is not what the outline makes";
}

TEST_F(MakeStoredModel, RefusesAnOutlineWithAPointMissing) {
  // Drop the last point line of the committed outline.
  std::ifstream in(kOutline);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // A point line has a digit before its '#': "1 2 # a" matches, while "# 12" does not (digit at
    // 2, '#' at 0).
    if (it->find('#') != std::string::npos && it->find_first_of("0123456789") < it->find('#')) {
      // A reverse iterator's base() is one element further on, so stepping first gives the forward
      // iterator to this same line. The erase invalidates it, hence the break.
      lines.erase(std::next(it).base());
      break;
    }
  }
  const fs::path outline = dir_ / "short.txt";
  // The temporary stream closes at the end of this statement, so the outline is on disk before the
  // generator reads it.
  std::ofstream(outline) << [&] {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }();
  const fs::path out = dir_ / "never.3ds";
  EXPECT_EQ(Run(outline.string(), out), 1);
  EXPECT_FALSE(fs::exists(out));
  const std::vector<uint8_t> message = ReadAll(dir_ / "stderr.txt");
  // One point fewer than expected, which shows that the refusal came from the dropped line and not
  // from another error.
  EXPECT_NE(std::string(message.begin(), message.end()).find("167 points, expected 168"),
            std::string::npos);
}

}  // namespace
