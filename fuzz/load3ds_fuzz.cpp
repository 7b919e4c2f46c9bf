// libFuzzer target: Load3DS on arbitrary bytes, through the same DOS file
// services the program uses (fuzz/load_harness.h says what counts as a
// finding).
#include <cstddef>
#include <cstdint>

#include "fuzz/load_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzload::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzload::LoadAndCheck(data, size);
  return 0;
}
