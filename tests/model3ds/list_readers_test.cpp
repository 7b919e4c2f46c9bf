// The vertex and face list readers: the shared capacity, the counts, the
// scaling and truncation of coordinates, the world limit and short lists.
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model3ds/load3ds.h"
#include "tests/model3ds/chunk_builder.h"

namespace {

using namespace chunks;

using Readers = LoaderTest;

// Each case's counts stand on their own, so a load starts from empty lists and nothing carries
// over from the case before, while meshes within one load add up in the same two lists.
TEST_F(Readers, TheCapacityIs701AcrossAllListsOfOneLoad) {
  struct Case {
    const char* what;
    Bytes file;
    const char* message;  // nullptr: the load returns true
    // Checked after a refused load too: entries stored before the limit was met stay counted.
    uint16_t vertices, faces;
  };
  // In the second case the file ends where vertex 702 would start, yet the limit's message is
  // expected, so capacity is tested before the vertex is read; the other order would end the run
  // silently. With two lists of 400, A gives 400 vertices and 1 face, B adds 301 vertices to reach
  // 701, and its next vertex ends the run before B's face list is reached, so the face count stays
  // 1.
  const Case cases[] = {
      {"701 vertices", model({object("A", {simpleMesh(701, 1)})}), nullptr, 701, 1},
      {"a 702nd vertex announced, with no bytes for it",
       model({object("A", {mesh({vertexList(someVertices(701), 702)})})}), kTooManyCoordinates, 701,
       0},
      {"two lists of 400",
       model({object("A", {simpleMesh(400, 1)}), object("B", {simpleMesh(400, 1)})}),
       kTooManyCoordinates, 701, 1},
      {"701 faces", model({object("A", {simpleMesh(3, 701)})}), nullptr, 3, 701},
      {"a 702nd face", model({object("A", {simpleMesh(3, 702)})}), kTooManyFaces, 3, 701},
      {"faces across two meshes",
       model({object("A", {simpleMesh(3, 400)}), object("B", {simpleMesh(3, 400)})}), kTooManyFaces,
       6, 701},
      // An unsigned face count: 8000h is an ordinary count that runs into the limit.
      {"face count 8000h",
       model({object("A",
                     {mesh({vertexList(someVertices(3)), faceList(someFaces(701, 3), 0x8000)})})}),
       kTooManyFaces, 3, 701},
  };
  for (const Case& c : cases) {
    Outcome o = loadBytes(c.file);
    // Even a refused file ends with exit code 0, so only the console text and the missing return
    // tell the outcomes apart.
    EXPECT_EQ(o.exitCode, 0) << c.what;
    if (c.message == nullptr) {
      EXPECT_TRUE(o.returned && o.result) << c.what;
      EXPECT_EQ(o.console, "") << c.what;
    } else {
      EXPECT_FALSE(o.returned) << c.what;
      EXPECT_EQ(o.console, c.message) << c.what;
    }
    EXPECT_EQ(VertexList.count, c.vertices) << c.what;
    EXPECT_EQ(FaceList.count, c.faces) << c.what;
  }
}

TEST_F(Readers, VertexCountsOfZeroOrWithTheTopBitSetReadNothing) {
  // As signed 16-bit numbers these are 0, -32768 and -1, so no vertex is due. Face counts differ:
  // there 8000h means 32768 faces.
  for (uint16_t count : {0x0000, 0x8000, 0xFFFF}) {
    // The list's bytes would be read as vertices if the count were taken as
    // unsigned; the walk goes on to the next list.
    Outcome o = loadBytes(
        model({object("A", {mesh({vertexList(someVertices(2), count), vertexList(someVertices(3)),
                                  faceList({{0, 1, 2}})})})}));
    ASSERT_TRUE(o.returned) << count;
    EXPECT_TRUE(o.result) << count;
    EXPECT_EQ(o.console, "");
    // Only the second list's three vertices count; any taken from the first would raise the total.
    EXPECT_EQ(VertexList.count, 3) << count;
  }
  // An empty face list is passed over in the same way, and the one after it still loads.
  Outcome o = loadBytes(model(
      {object("A", {mesh({vertexList(someVertices(3)), faceList({}), faceList({{0, 1, 2}})})})}));
  EXPECT_TRUE(o.result);
  EXPECT_EQ(FaceList.count, 1);
}

TEST_F(Readers, CoordinatesAreDividedInDoubleAndTruncatedTowardZero) {
  struct Case {
    float coordinate;
    float divFactor;
    int16_t stored;  // or the world message when tooLarge
    bool tooLarge;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The limit applies after truncation: 280.6 / 0.7 is about 400.86, which becomes 400 and is
  // accepted, while 280.7 / 0.7 gives 401 and is refused. For 2.1 the double quotient lies just
  // below 3 and is cut to 2, where single precision would round it to 3 first.
  const Case cases[] = {
      {280.6f, DIVFACTOR, 400, false},
      {-280.6f, DIVFACTOR, -400, false},
      {0.69f, DIVFACTOR, 0, false},
      {-0.69f, DIVFACTOR, 0, false},  // toward zero, not downward
      {0.7f, DIVFACTOR, 1, false},
      {-0.7f, DIVFACTOR, -1, false},
      // In single precision these quotients round up to the next integer.
      {2.1f, DIVFACTOR, 2, false},
      {4.2f, DIVFACTOR, 5, false},
      {279.3f, DIVFACTOR, 398, false},
      {280.7f, DIVFACTOR, 0, true},  // 401
      {-280.7f, DIVFACTOR, 0, true},
      {46130.0f, DIVFACTOR, 0, true},  // 65,900: beyond 16 bits, never wrapped
      {3.0e9f, DIVFACTOR, 0, true},    // beyond 32 bits
      {inf, DIVFACTOR, 0, true},
      {-inf, DIVFACTOR, 0, true},
      {nan, DIVFACTOR, 0, true},
      {0.7f, -0.7f, -1, false},  // a negative divisor flips the sign
      {0.0f, 0.0f, 0, true},     // a zero divisor gives no finite quotient
      {1.0f, 0.0f, 0, true},
      {1.0f, nan, 0, true},
      {1.0e-30f, 1.0e-30f, 1, false},
  };
  for (const Case& c : cases) {
    Outcome o = loadBytes(
        model({object("A", {mesh({vertexList({{c.coordinate, 0, 0}, {0, 0, 0}, {0, 0, 0}}),
                                  faceList({{0, 1, 2}})})})}),
        c.divFactor);
    // Six decimals are printed, so the 1.0e-30 case shows up as 0.000000 / 0.000000.
    std::string what = std::to_string(c.coordinate) + " / " + std::to_string(c.divFactor);
    EXPECT_EQ(o.exitCode, 0) << what;
    if (c.tooLarge) {
      EXPECT_FALSE(o.returned) << what;
      EXPECT_EQ(o.console, kTooLarge) << what;
      EXPECT_EQ(VertexList.count, 0) << what << ": the vertex is not counted";
    } else {
      // Has to stop the test on failure, since entry 0 could otherwise still hold a value from an
      // earlier case.
      ASSERT_TRUE(o.returned && o.result) << what;
      EXPECT_EQ(VertexList.entries[0].x, c.stored) << what;
    }
  }
}

TEST_F(Readers, AnyOneCoordinateTooLargeStopsTheList) {
  // 300 / 0.7 truncates to 428, beyond 400, and is put in x, y and z in turn so that a check
  // missing on one axis shows.
  for (int axis = 0; axis < 3; ++axis) {
    Xyz bad{1, 1, 1};
    (axis == 0 ? bad.x : axis == 1 ? bad.y : bad.z) = 300.0f;
    Outcome o = loadBytes(model(
        {object("A", {mesh({vertexList({{0, 0, 0}, bad, {0, 0, 0}}), faceList({{0, 1, 2}})})})}));
    EXPECT_FALSE(o.returned) << axis;
    EXPECT_EQ(o.console, kTooLarge) << axis;
    // The first vertex stays counted; the bad one is not, even when only its z is too large.
    EXPECT_EQ(VertexList.count, 1) << axis;
  }
}

TEST_F(Readers, StoredValuesKeepTheFilesAxesAndOrder) {
  Outcome o = loadBytes(
      model({object("A", {mesh({vertexList({{7.0f, -14.0f, 0.7f}, {1.4f, 2.1f, -2.8f}, {0, 0, 0}}),
                                faceList({{2, 0, 1}})})})}));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(VertexList.entries[0].x, 10);
  EXPECT_EQ(VertexList.entries[0].y, -20);
  EXPECT_EQ(VertexList.entries[0].z, 1);
  // 2.1 again: the quotient just under 3 is cut to 2.
  EXPECT_EQ(VertexList.entries[1].y, 2);
  EXPECT_EQ(VertexList.entries[1].z, -4);
  // The corners are given out of numeric order so that sorting or swapping them would show.
  EXPECT_EQ(FaceList.entries[0].a, 2);
  EXPECT_EQ(FaceList.entries[0].b, 0);
  EXPECT_EQ(FaceList.entries[0].c, 1);
}

TEST_F(Readers, ReadersNeverWriteTheFaceKey) {
  // Planted before the load, so the mark survives only if neither the face reader nor any clearing
  // of the list touches the key.
  FaceList.entries[0].key = 0x1234;
  Outcome o = loadBytes(model({object("A", {simpleMesh(3, 1)})}));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(FaceList.entries[0].key, 0x1234);
}

TEST_F(Readers, AListThatEndsEarlyEndsTheRunSilently) {
  const Bytes vertices = vertexList(someVertices(3));
  const Bytes faces = faceList({{0, 1, 2}});
  struct Case {
    const char* what;
    Bytes tail;  // the file is a mesh level running into the end of the file
    uint16_t vertices, faces;
  };
  // A list has a 6-byte chunk header and a 2-byte count, so keeping 7 bytes cuts the count in
  // half. Dropping the last byte instead spoils only the final entry, which is then not counted:
  // two of three vertices remain, or no face.
  const Case cases[] = {
      {"vertex count cut", Bytes(vertices.begin(), vertices.begin() + 7), 0, 0},
      {"third vertex cut", Bytes(vertices.begin(), vertices.end() - 1), 2, 0},
      {"face count cut", cat({vertices, Bytes(faces.begin(), faces.begin() + 7)}), 3, 0},
      {"face cut", cat({vertices, Bytes(faces.begin(), faces.end() - 1)}), 3, 0},
  };
  for (const Case& c : cases) {
    // The tail follows a complete model with an empty mesh, and the expected counts require its
    // lists to be read all the same.
    Bytes file = cat({model({object("A", {mesh({})})}), c.tail});
    Outcome o = loadBytes(file);
    EXPECT_FALSE(o.returned) << c.what;
    EXPECT_EQ(o.exitCode, 0) << c.what;
    // Unlike a limit or an oversized coordinate, a short file leaves no message, though the load
    // does not return either.
    EXPECT_EQ(o.console, "") << c.what;
    EXPECT_EQ(VertexList.count, c.vertices) << c.what;
    EXPECT_EQ(FaceList.count, c.faces) << c.what;
  }
}

}  // namespace
