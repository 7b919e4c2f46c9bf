// The program driver: extracts the model image to a file, loads it back,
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

// Byte k of the image is written as byte k of the file, one at a time, each
// checked: 00h, 0Ah, 0Dh and 1Ah pass unchanged.
void ExtractModel() {
  pc::fileAssign(ModelFile, "zov.3ds");
  IOCheck(pc::fileRewrite(ModelFile), kAtCreate);
  for (uint32_t k = 1; k <= DemoModel.size; ++k) {
    IOCheck(pc::fileWrite(ModelFile, &DemoModel.image[k - 1], 1), kAtWrite);
  }
  IOCheck(pc::fileClose(ModelFile), kAtClose);
}

DemoModelRec StoredModelRec() {
  DemoModelRec m{StoredModel, kStoredModelSize, {}, kDivFactor};
  m.selection[0] = MakeShortString("*");
  return m;
}

}  // namespace

DemoModelRec DemoModel = StoredModelRec();

void UseStoredModel() { DemoModel = StoredModelRec(); }

void DemoMain() {
  InitObjectSelection();

  ExtractModel();

  pc::setVideoMode(0x13);

  // For the stored model: slot 1 "*", slot 2 empty.
  for (int slot = 0; slot < 10; ++slot) ObjectSelection[slot] = DemoModel.selection[slot];

  if (!Load3DS(MakeShortString("ZOV.3ds"), DemoModel.divFactor, FaceList, VertexList)) pc::halt(0);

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
