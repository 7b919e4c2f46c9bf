// A fixture that runs Load3DS as a DOS process in a scratch directory of its
// own, with the console caught, and says how each load ended.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/console.h"
#include "tests/support/scratch_dir.h"

namespace support {

// How one load ended: returned with a result, or the process ended inside.
struct Outcome {
  bool returned = false;
  bool result = false;
  int exitCode = -1;
  std::string console;
};

// The object names the loader looks for, in order; "*" selects every object.
inline void SelectObjects(std::initializer_list<const char*> names) {
  for (ShortString& slot : ObjectSelection) slot = ShortString{};
  size_t i = 0;
  for (const char* n : names) ObjectSelection[i++] = MakeShortString(n);
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    pc::reset(pc::ClockMode::kVirtual);
    pc::setHostHooks(consoleInto(console_));
    SelectObjects({"*"});
    VertexList.count = 0;
    FaceList.count = 0;
  }
  void TearDown() override { pc::setHostHooks(pc::HostHooks{}); }

  void select(std::initializer_list<const char*> names) { SelectObjects(names); }

  Outcome load(const char* name, float divFactor = DIVFACTOR) {
    struct Call {
      const char* name;
      float divFactor;
      Outcome* out;
    };
    Outcome out;
    console_.clear();
    Call call{name, divFactor, &out};
    out.exitCode = pc::runProgram(
        [](void* context) {
          Call& c = *static_cast<Call*>(context);
          c.out->result = Load3DS(MakeShortString(c.name), c.divFactor, FaceList, VertexList);
          c.out->returned = true;
        },
        &call);
    out.console = console_;
    return out;
  }
  Outcome loadBytes(const std::vector<uint8_t>& file, float divFactor = DIVFACTOR) {
    WriteFile("model.3ds", file);
    return load("model.3ds", divFactor);
  }

  ScratchDir scratch_{"3ds"};
  std::string dir_ = scratch_.path();  // the current directory meanwhile
  std::string console_;
};

}  // namespace support
