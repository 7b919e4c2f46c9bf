// The 3DS chunk walker, the object selection and the two list readers.
#pragma once

#include <cstdint>

#include "model3ds/lists.h"
#include "model3ds/short_string.h"
#include "pc/pc.h"

// Slots 1..10 are ObjectSelection[0..9]; the list ends at the first empty
// slot, and "*" accepts every object.
extern ShortString ObjectSelection[10];

void InitObjectSelection();
ShortString UpperStr(const ShortString& s);

// Walks the file and fills the lists. True when both counts are non-zero.
// May end the run (limit messages, short lists) through pc::halt(0).
bool Load3DS(ShortString name, float divFactor, FaceArray& faces, VertexArray& vertices);

// The name Load3DS opens: ".3DS" appended when there is no dot, cut to 255.
ShortString ModelFileName(ShortString name);
// Load3DS after its open: the walk on a file already open for reading, at
// offset 0, which it closes. For tools that must read the file only once.
bool Load3DSFile(pc::FileChannel& file, float divFactor, FaceArray& faces, VertexArray& vertices);

// The list readers, entered with the file at the chunk's body.
void ReadPointArray(pc::FileChannel& file, float divFactor, VertexArray& vertices);
void ReadFaceArray(pc::FileChannel& file, uint16_t base, FaceArray& faces);
