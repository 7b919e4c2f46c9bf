// The object selection: ten name slots, read from slot 1 up to the first
// empty one, and the upper-casing that names and slots are compared in.
#include "model3ds/load3ds.h"

ShortString ObjectSelection[10];

void InitObjectSelection() { ObjectSelection[0] = ShortString{}; }

// Only a to z are folded; bytes from 80h up are left as they are, so names in
// any code page compare byte for byte.
ShortString UpperStr(const ShortString& s) {
  ShortString r = s;
  for (uint16_t i = 0; i < r.length; ++i) {
    if (r.text[i] >= 'a' && r.text[i] <= 'z') r.text[i] = static_cast<char>(r.text[i] - 0x20);
  }
  return r;
}
