// The one vertex list and the one face list of the system.
#include "model3ds/lists.h"

VertexArray VertexList;
FaceArray FaceList;
