// The shared 3DS corpus lives outside the repository (UNCHAINED_SHARED_DIR);
// a clone without it skips the tests that read it, saying so.
#pragma once

#include <string>

namespace support {

inline const std::string kCorpusDir = UNCHAINED_SHARED_DIR "/corpus3ds";

// Why a test that needs the corpus file at path skips.
inline std::string CorpusMissing(const std::string& path) {
  return "the shared 3DS corpus is not here: looked for " + path +
         "; point the build at the folder that holds corpus3ds/ with cmake --preset debug -DUNCHAINED_SHARED_DIR=DIR";
}

}  // namespace support
