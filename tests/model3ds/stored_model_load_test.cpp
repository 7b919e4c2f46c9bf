// The stored model read back the way the driver reads it: written as
// "zov.3ds", loaded as "ZOV.3ds" with every object selected.
#include <cstdlib>

#include <gtest/gtest.h>

#include "driver/stored_model.h"
#include "model3ds/load3ds.h"
#include "tests/model3ds/chunk_builder.h"

namespace {

using namespace chunks;

using StoredModelLoad = LoaderTest;

TEST_F(StoredModelLoad, LoadsItsOneObjectWithinTheWorld) {
  writeFile("zov.3ds", Bytes(StoredModel, StoredModel + kStoredModelSize));
  select({"*", ""});
  Outcome o = load("ZOV.3ds");
  ASSERT_TRUE(o.returned);
  EXPECT_TRUE(o.result);
  EXPECT_EQ(o.console, "");
  ASSERT_EQ(VertexList.count, 336);
  ASSERT_EQ(FaceList.count, 668);
  // Coordinates up to 376 stay inside the reader's limit of 400. Face corners are zero-based
  // indices into the vertex list, so with 336 vertices the largest usable one is 335.
  for (uint16_t i = 0; i < VertexList.count; ++i) {
    const ModelVertex& v = VertexList.entries[i];
    EXPECT_LE(std::abs(v.x), 376);
    EXPECT_LE(std::abs(v.y), 376);
    EXPECT_LE(std::abs(v.z), 376);
  }
  for (uint16_t i = 0; i < FaceList.count; ++i) {
    const ModelFace& f = FaceList.entries[i];
    EXPECT_LT(f.a, 336);
    EXPECT_LT(f.b, 336);
    EXPECT_LT(f.c, 336);
  }
}

TEST_F(StoredModelLoad, ObjectIsFoundByItsUpperCasedName) {
  writeFile("zov.3ds", Bytes(StoredModel, StoredModel + kStoredModelSize));
  struct Case {
    const char* slot;
    bool loaded;
  };
  // Names must match as a whole, whatever their case: "OBJ" is only the start of the object's name
  // and finds nothing, yet the load still returns. Because it runs second, its count of 0 also
  // shows that the 336 vertices of the load before do not carry over.
  for (const Case& c : {Case{"object", true}, Case{"OBJ", false}}) {
    select({c.slot});
    Outcome o = load("ZOV.3ds");
    ASSERT_TRUE(o.returned) << c.slot;
    EXPECT_EQ(o.result, c.loaded) << c.slot;
    EXPECT_EQ(VertexList.count, c.loaded ? 336 : 0) << c.slot;
  }
}

}  // namespace
