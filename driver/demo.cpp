// The program driver: extracts the stored model to a file, loads it back,
// prepares the display and the tables, installs the handlers, renders until
// Escape is released, and shuts down in order.
#include "driver/demo.h"

#include <bit>
#include <cstdint>

#include "driver/stored_model.h"
#include "hw/keyboard.h"
#include "hw/mode_x.h"
#include "hw/timer_irq.h"
#include "model3ds/load3ds.h"
#include "pc/pc.h"
#include "render/frame.h"
#include "render/tables.h"

namespace {

// The divisor handed to the loader is the single nearest to 0.7.
constexpr float kDivFactor = std::bit_cast<float>(0x3F333333u);
static_assert(kDivFactor == DIVFACTOR);

constexpr char kStopCharacter = 'e';

// Code locations printed by the run-time error line, one per checked
// operation, so the line tells which one failed.
constexpr uint16_t kCodeSegment = 0x0000;
constexpr uint16_t kAtCreate = 0x0031;
constexpr uint16_t kAtWrite = 0x0058;
constexpr uint16_t kAtClose = 0x0072;
constexpr uint16_t kAtErase = 0x00E4;

// Bound to the name before the file is created and kept, closed, to the end
// of the run: the final erase uses the name it holds.
pc::FileChannel ModelFile;

void IOCheck(uint16_t result, uint16_t location) {
  if (result != pc::err::kNone) pc::runError(result, kCodeSegment, location);
}

void ExtractStoredModel() {
  pc::fileAssign(ModelFile, "zov.3ds");
  IOCheck(pc::fileRewrite(ModelFile), kAtCreate);
  for (uint16_t k = 1; k <= kStoredModelSize; ++k) {
    IOCheck(pc::fileWrite(ModelFile, &StoredModel[k - 1], 1), kAtWrite);
  }
  IOCheck(pc::fileClose(ModelFile), kAtClose);
}

}  // namespace

void DemoMain() {
  InitObjectSelection();

  ExtractStoredModel();

  pc::setVideoMode(0x13);

  ObjectSelection[0] = MakeShortString("*");
  ObjectSelection[1] = ShortString{};

  if (!Load3DS(MakeShortString("ZOV.3ds"), kDivFactor, FaceList, VertexList)) pc::halt(0);

  EnterModeX();
  SetupPaletteAndTables();
  InstallInterrupts();

  do {
    RenderFrame();
  } while (LastKey != kStopCharacter);

  IOCheck(pc::fileErase(ModelFile), kAtErase);
  RemoveInterrupts();
  RestoreTextMode();
  pc::halt(0);
}
