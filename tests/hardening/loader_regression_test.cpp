// Inputs that 3DS readers have crashed or hung on: unusable chunk lengths,
// chunks longer than their parents, names without their zero byte, counts at
// the edges of 16 bits, faces naming vertices that do not exist, coordinates
// that are not numbers, lists without their partner, and every truncation of
// the stored model. Each must end cleanly: a result, or a message or silence
// with exit code 0; never a crash, a hang or lists the renderer cannot draw.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/stored_model.h"
#include "pc/dos_files_internal.h"
#include "tests/hardening/loader_fixture.h"

namespace {

using namespace chunks;
using hardening::Ending;

// What a case must end with. kAny: any clean ending (the treatment is the
// loader's own choice); the others also fix the counts and the output.
enum class End { kAny, kFalse, kTrue, kSilentExit, kMessage };

struct Expect {
  End end;
  uint16_t vertices = 0;
  uint16_t faces = 0;
  const char* message = nullptr;
};

Expect Any() { return {End::kAny}; }
Expect False(uint16_t v, uint16_t f) { return {End::kFalse, v, f}; }
Expect True(uint16_t v, uint16_t f) { return {End::kTrue, v, f}; }
Expect SilentExit() { return {End::kSilentExit}; }
Expect Message(const char* m) { return {End::kMessage, 0, 0, m}; }

struct Case {
  std::string label;
  Bytes file;
  Expect expect;
};

class LoaderRegression : public hardening::HostileLoad {
 protected:
  void Check(const Case& c) {
    Ending e = Load(c.file, c.label);
    ExpectCleanEnding(e, c.label);
    SCOPED_TRACE(c.label);
    switch (c.expect.end) {
      case End::kAny:
        break;
      case End::kFalse:
      case End::kTrue:
        EXPECT_TRUE(e.returned);
        EXPECT_EQ(e.result, c.expect.end == End::kTrue);
        EXPECT_EQ(VertexList.count, c.expect.vertices);
        EXPECT_EQ(FaceList.count, c.expect.faces);
        EXPECT_EQ(e.console, "");
        break;
      case End::kSilentExit:
        EXPECT_FALSE(e.returned);
        EXPECT_EQ(e.console, "");
        break;
      case End::kMessage:
        EXPECT_FALSE(e.returned);
        EXPECT_EQ(e.console, c.expect.message);
        break;
    }
  }
};

const std::vector<Xyz> kTriangle = {{0, 0, 0}, {7, 0, 0}, {0, 7, 0}};

Bytes TriangleMesh() { return mesh({vertexList(kTriangle), faceList({{0, 1, 2}})}); }

// ---- Chunk lengths ----------------------------------------------------------

// One file with a chunk at every level, before and after the parts that load;
// `target` names the chunk whose length field is replaced.
enum class At {
  kMain,          // the 4D4Dh chunk itself
  kMainBefore,    // a main-level chunk before the editor chunk
  kEditor,        // the 3D3Dh chunk itself
  kEditorBefore,  // an editor-level chunk before the object
  kObject,        // the 4000h chunk itself
  kObjectBefore,  // an object-level chunk before the mesh
  kMesh,          // the 4100h chunk itself
  kMeshBefore,    // a mesh-level chunk before the vertex list
  kVertexList,
  kFaceList,
  kMeshAfter,    // a mesh-level chunk after the face list
  kEditorAfter,  // an editor-level chunk after the object
};

Bytes Layered(At target, uint32_t length) {
  auto sized = [&](At at, uint16_t id, const Bytes& body) {
    return at == target ? chunkWithLength(id, length, body) : chunk(id, body);
  };
  Bytes vertexBody =
      cat({u16(3), f32(0), f32(0), f32(0), f32(7), f32(0), f32(0), f32(0), f32(7), f32(0)});
  Bytes faceBody = cat({u16(1), u16(0), u16(1), u16(2), u16(7)});
  Bytes meshBody =
      cat({sized(At::kMeshBefore, 0x4111, cat({u16(3), u16(0), u16(0), u16(0)})),
           sized(At::kVertexList, 0x4110, vertexBody), sized(At::kFaceList, 0x4120, faceBody),
           sized(At::kMeshAfter, 0x4165, {0x07})});
  Bytes objectBody = cat({zname("Object"), sized(At::kObjectBefore, 0x4010, u32(0)),
                          sized(At::kMesh, 0x4100, meshBody)});
  Bytes editorBody =
      cat({sized(At::kEditorBefore, 0x0100, f32(1)), sized(At::kObject, 0x4000, objectBody),
           sized(At::kEditorAfter, 0x1400, f32(1))});
  return sized(
      At::kMain, 0x4D4D,
      cat({sized(At::kMainBefore, 0x0002, u32(3)), sized(At::kEditor, 0x3D3D, editorBody)}));
}

TEST_F(LoaderRegression, UnusableChunkLengthsEndTheirLevelAtEveryDepth) {
  // Lengths that send the walk back into bytes it has read: 0, inside the
  // header, and so large that P + length wraps below P.
  const uint32_t backwards[] = {0, 1, 2, 3, 4, 5, 0xFFFFFFFF, 0xFFFFFFFA, 0xFFFFFF00, 0xFFFFFFF9};
  // Lengths that send it past the end of the file: the next read there fails.
  const uint32_t pastTheEnd[] = {4096, 0x7FFFFFFF};
  struct Where {
    At at;
    const char* name;
    Expect backwards, pastTheEnd;
  };
  // A level that ends early loses what follows it at that level; the level
  // above seeks on from its own position. The chunks the walk acts on may or
  // may not be acted on before their level ends: that is the loader's choice.
  const Where places[] = {
      {At::kMain, "main chunk", True(3, 1), True(3, 1)},  // its length is not used
      {At::kMainBefore, "main-level chunk before the editor", False(0, 0), False(0, 0)},
      {At::kEditor, "editor chunk", Any(), True(3, 1)},
      {At::kEditorBefore, "editor-level chunk before the object", False(0, 0), False(0, 0)},
      {At::kObject, "object chunk", Any(), True(3, 1)},
      {At::kObjectBefore, "object-level chunk before the mesh", False(0, 0), False(0, 0)},
      {At::kMesh, "mesh chunk", Any(), True(3, 1)},
      {At::kMeshBefore, "mesh-level chunk before the vertex list", False(0, 0), False(0, 0)},
      {At::kVertexList, "vertex list", Any(), False(3, 0)},
      {At::kFaceList, "face list", Any(), True(3, 1)},
      {At::kMeshAfter, "mesh-level chunk after the face list", True(3, 1), True(3, 1)},
      {At::kEditorAfter, "editor-level chunk after the object", True(3, 1), True(3, 1)},
  };
  for (const Where& w : places) {
    for (uint32_t length : backwards) {
      Check({std::string(w.name) + ", length " + std::to_string(length), Layered(w.at, length),
             w.backwards});
    }
    for (uint32_t length : pastTheEnd) {
      Check({std::string(w.name) + ", length " + std::to_string(length), Layered(w.at, length),
             w.pastTheEnd});
    }
  }
}

TEST_F(LoaderRegression, ChunksLongerThanTheirParentsAreWalkedByTheirOwnLengths) {
  const Bytes name = zname("Object");
  const Bytes tri = TriangleMesh();
  const std::vector<Case> cases = {
      // The object claims less than it holds: its mesh is still walked whole,
      // and the editor level then seeks into the middle of the mesh's bytes.
      {"object shorter than its mesh", model({chunkWithLength(0x4000, 20, cat({name, tri}))}),
       Any()},
      {"object claiming only its header", model({chunkWithLength(0x4000, 6, cat({name, tri}))}),
       Any()},
      // The mesh claims more than the object and the file hold.
      {"mesh longer than the object and the file",
       model({object(
           "Object",
           {chunkWithLength(0x4100, 1000, cat({vertexList(kTriangle), faceList({{0, 1, 2}})}))})}),
       True(3, 1)},
      {"editor shorter than the object",
       mainChunk({chunkWithLength(0x3D3D, 12, object("Object", {tri}))}), Any()},
      {"vertex list longer than its mesh",
       model({object(
           "Object",
           {chunkWithLength(0x4100, 16, cat({vertexList(kTriangle), faceList({{0, 1, 2}})}))})}),
       Any()},
  };
  for (const Case& c : cases) Check(c);
}

// No level knows where its parent ends, and each level above seeks on from
// its own position: a level's walk can run on through chunks that an
// enclosing level then walks again. Here editor chunks each jump to the same
// run of objects, each object jumps to the same run of meshes, and each mesh
// to one shared run of mesh-level chunks, so the walk repeats that run once
// for every editor x object x mesh: 60 x 60 x 60 x 300 header reads, some 65
// million, for a file of 4 KiB. Well-formed files never re-walk more than
// the one header past a parent's end; a file this small must load in
// milliseconds like any other.
TEST_F(LoaderRegression, AWalkThatEveryLevelRepeatsStillEndsPromptly) {
  const uint32_t kEditors = 60, kObjects = 60, kMeshes = 60, kRun = 300;
  const uint32_t editorSize = 12, objectSize = 13, meshSize = 12;
  const uint32_t objectsAt = 6 + kEditors * editorSize;
  const uint32_t meshesAt = objectsAt + kObjects * objectSize;
  const uint32_t runAt = meshesAt + kMeshes * meshSize;
  Bytes file = chunkWithLength(0x4D4D, 0, {});
  for (uint32_t i = 0; i < kEditors; ++i) {
    // 3D3Dh holding a 0100h chunk whose length reaches the objects.
    uint32_t at = 6 + i * editorSize;
    file = cat({file, u16(0x3D3D), u32(editorSize), u16(0x0100), u32(objectsAt - (at + 6))});
  }
  for (uint32_t i = 0; i < kObjects; ++i) {
    // 4000h with an empty name, then a 4010h chunk reaching the meshes.
    uint32_t at = objectsAt + i * objectSize;
    file =
        cat({file, u16(0x4000), u32(objectSize), Bytes{0}, u16(0x4010), u32(meshesAt - (at + 7))});
  }
  for (uint32_t i = 0; i < kMeshes; ++i) {
    // 4100h holding a 4111h chunk whose length reaches the shared run.
    uint32_t at = meshesAt + i * meshSize;
    file = cat({file, u16(0x4100), u32(meshSize), u16(0x4111), u32(runAt - (at + 6))});
  }
  for (uint32_t i = 0; i < kRun; ++i) file = cat({file, u16(0x4111), u32(6)});
  ASSERT_LT(file.size(), 4096u);
  Check({"editors x objects x meshes x shared run", file, False(0, 0)});
}

// Runs of more headers in a row than any fixed table holds, walked again by
// many enclosing chunks, entered at its start or part way in, with and
// without lists that append at its end. However the re-walks are arranged,
// each level reads each header position once while nothing is appended, so
// the header reads stay linear in the file's size.
TEST_F(LoaderRegression, LongRunsWalkedAgainCostReadsLinearInTheFileSize) {
  const uint32_t kWalkers = 200, kRun = 40000;
  // A run of passed-over chunks at one level, after `walkers` chunks whose
  // one sub-chunk reaches into it; walker i enters it `stride` * i chunks in.
  struct Shape {
    const char* label;
    uint16_t walkerId, innerId, runId;
    bool named;        // walkers are objects: an empty name before the sub-chunk
    uint32_t stride;   // 0: every walker enters at the run's start
    bool appendAtEnd;  // a 4-vertex list after the run: every walk appends
    Expect expect;
  };
  const Shape shapes[] = {
      {"editors over one run", 0x3D3D, 0x0100, 0x0100, false, 0, false, False(0, 0)},
      {"editors entering one run part way", 0x3D3D, 0x0100, 0x0100, false, 97, false, False(0, 0)},
      {"objects over one run", 0x4000, 0x4010, 0x4010, true, 0, false, False(0, 0)},
      {"objects entering one run part way", 0x4000, 0x4010, 0x4010, true, 131, false, False(0, 0)},
      {"meshes over one run", 0x4100, 0x4111, 0x4111, false, 0, false, False(0, 0)},
      {"meshes over one run that ends in a vertex", 0x4100, 0x4111, 0x4111, false, 0, true,
       Message(kTooManyCoordinates)},
  };
  for (const Shape& s : shapes) {
    const uint32_t walkerSize = s.named ? 13 : 12;
    const uint32_t walkersAt = s.walkerId == 0x3D3D ? 6 : s.walkerId == 0x4000 ? 12 : 19;
    const uint32_t runAt = walkersAt + kWalkers * walkerSize;
    Bytes file = chunkWithLength(0x4D4D, 0, {});
    // The enclosing chunks' lengths only have to be usable: the walk never
    // uses them again.
    if (s.walkerId != 0x3D3D) file = cat({file, chunkWithLength(0x3D3D, 0x10000000, {})});
    if (s.walkerId == 0x4100) file = cat({file, chunkWithLength(0x4000, 0x10000000, {0})});
    ASSERT_EQ(file.size(), walkersAt) << s.label;
    for (uint32_t i = 0; i < kWalkers; ++i) {
      const uint32_t innerAt = walkersAt + i * walkerSize + walkerSize - 6;
      const uint32_t entry = runAt + 6 * (s.stride * i % kRun);
      const Bytes walker = cat({u16(s.walkerId), u32(walkerSize), s.named ? Bytes{0} : Bytes{},
                                u16(s.innerId), u32(entry - innerAt)});
      file.insert(file.end(), walker.begin(), walker.end());
    }
    const Bytes runChunk = cat({u16(s.runId), u32(6)});
    for (uint32_t i = 0; i < kRun; ++i) file.insert(file.end(), runChunk.begin(), runChunk.end());
    if (s.appendAtEnd) file = cat({file, vertexList({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}})});
    pc::detail::resetFileCallCounters();
    Check({s.label, file, s.expect});
    EXPECT_LE(pc::detail::fileCallCounters.reads, file.size() / 2) << s.label;
  }
}

// One object with a long name, selected and appending a vertex each time it
// is walked, reached again by every editor chunk: the name's bytes are
// scanned once, not once for each walk.
TEST_F(LoaderRegression, ALongNameWalkedAgainIsScannedOnce) {
  const uint32_t kEditors = 800, kNameBytes = 100000;
  const uint32_t objectAt = 6 + kEditors * 12;
  Bytes file = chunkWithLength(0x4D4D, 0, {});
  for (uint32_t i = 0; i < kEditors; ++i) {
    const Bytes editorChunk =
        cat({u16(0x3D3D), u32(12), u16(0x0100), u32(objectAt - (6 + i * 12 + 6))});
    file.insert(file.end(), editorChunk.begin(), editorChunk.end());
  }
  const Bytes named = object(std::string(kNameBytes, 'N'), {mesh({vertexList({{1, 1, 1}})})});
  file.insert(file.end(), named.begin(), named.end());
  for (const char* slot : {"*", "NNN"}) {
    SCOPED_TRACE(slot);
    pc::detail::resetFileCallCounters();
    chunks::writeFile("model.3ds", file);
    Ending e = LoadSelecting(slot, "long name");
    ExpectCleanEnding(e, "long name");
    EXPECT_EQ(e.console, std::string(slot) == "*" ? kTooManyCoordinates : "");
    EXPECT_LE(pc::detail::fileCallCounters.reads, 4 * file.size()) << slot;
  }
}

// ---- Names ------------------------------------------------------------------

TEST_F(LoaderRegression, NamesWithoutTheirZeroByteStopAtTheEndOfTheFile) {
  const Bytes tri = TriangleMesh();
  auto unterminated = [](size_t n) { return Bytes(n, 'N'); };
  const std::vector<Case> cases = {
      {"empty object body at the end", model({chunk(0x4000, {})}), False(0, 0)},
      {"name of 6 bytes, no zero", model({chunk(0x4000, unterminated(6))}), False(0, 0)},
      {"name of 300 bytes, no zero", model({chunk(0x4000, unterminated(300))}), False(0, 0)},
      {"name running out, object length huge",
       model({chunkWithLength(0x4000, 0x7FFFFFFF, unterminated(40))}), False(0, 0)},
      // A long name is consumed whole: the mesh after it still loads.
      {"name of 70000 bytes, then a mesh",
       model({chunk(0x4000, cat({unterminated(70000), Bytes{0}, tri}))}), True(3, 1)},
  };
  for (const Case& c : cases) Check(c);
}

// ---- Counts -----------------------------------------------------------------

TEST_F(LoaderRegression, CountsAtTheEdgesOf16BitsEndCleanly) {
  const Bytes faces1 = faceList({{0, 1, 2}});
  const Bytes verts3 = vertexList(kTriangle);
  // The list with the hostile count comes last in the file, so that what a
  // reader takes for its next entry is the end of the file, not another chunk.
  auto lastVertices = [&](uint16_t count, size_t present) {
    return model({object("Object", {mesh({faces1, vertexList(someVertices(present), count)})})});
  };
  auto lastFaces = [&](uint16_t count, size_t present) {
    return model({object("Object", {mesh({verts3, faceList(someFaces(present, 3), count)})})});
  };
  const std::vector<Case> cases = {
      {"vertex count 7FFFh, 3 present", lastVertices(0x7FFF, 3), SilentExit()},
      {"vertex count 7FFFh, 702 present", lastVertices(0x7FFF, 702), Message(kTooManyCoordinates)},
      {"vertex count 701, 701 present", lastVertices(701, 701), True(701, 1)},
      {"vertex count 8000h reads nothing", lastVertices(0x8000, 3), False(0, 1)},
      {"vertex count FFFFh reads nothing", lastVertices(0xFFFF, 3), False(0, 1)},
      {"face count 7FFFh, 1 present", lastFaces(0x7FFF, 1), SilentExit()},
      {"face count 8000h, 1 present", lastFaces(0x8000, 1), SilentExit()},
      {"face count FFFFh, 1 present", lastFaces(0xFFFF, 1), SilentExit()},
      {"face count FFFFh, 702 present", lastFaces(0xFFFF, 702), Message(kTooManyFaces)},
      {"face count 8000h, 702 present", lastFaces(0x8000, 702), Message(kTooManyFaces)},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(LoaderRegression, FacesNamingMissingVerticesNeverReachTheRenderer) {
  auto oneMesh = [](std::vector<Abc> faces) {
    return model({object("Object", {mesh({vertexList(kTriangle), faceList(faces)})})});
  };
  const std::vector<Case> cases = {
      {"index equal to the count", oneMesh({{0, 1, 3}}), Any()},
      {"index FFFFh", oneMesh({{0xFFFF, 0, 1}}), Any()},
      {"all three past the end", oneMesh({{3, 4, 5}}), Any()},
      {"one bad face among good ones", oneMesh({{0, 1, 2}, {2, 1, 700}, {0, 2, 1}}), Any()},
      // Rebasing is 16-bit: the second mesh's FFFDh..FFFFh plus 3 are 0..2.
      {"rebased indices that wrap to valid ones",
       model({object("Object", {TriangleMesh(), mesh({vertexList(kTriangle),
                                                      faceList({{0xFFFD, 0xFFFE, 0xFFFF}})})})}),
       True(6, 2)},
      // Rebasing carries a face past the vertices its own mesh brought.
      {"second mesh's index past its own vertices",
       model({object("Object",
                     {TriangleMesh(), mesh({vertexList(kTriangle), faceList({{0, 1, 3}})})})}),
       Any()},
  };
  for (const Case& c : cases) Check(c);
}

// ---- Coordinates ------------------------------------------------------------

TEST_F(LoaderRegression, CoordinatesThatAreNotNumbersAreNeverStored) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float snan = std::numeric_limits<float>::signaling_NaN();
  struct Value {
    const char* name;
    float v;
    Expect expect;
  };
  const Value values[] = {
      {"NaN", nan, Any()},
      {"-NaN", -nan, Any()},
      {"signalling NaN", snan, Any()},
      {"+infinity", inf, Message(kTooLarge)},
      {"-infinity", -inf, Message(kTooLarge)},
      {"largest float", std::numeric_limits<float>::max(), Message(kTooLarge)},
      {"-0.0", -0.0f, True(3, 1)},
      {"smallest denormal", std::numeric_limits<float>::denorm_min(), True(3, 1)},
  };
  for (const Value& value : values) {
    for (int axis = 0; axis < 3; ++axis) {
      std::vector<Xyz> v = kTriangle;
      (axis == 0 ? v[1].x : axis == 1 ? v[1].y : v[1].z) = value.v;
      Bytes file = model({object("Object", {mesh({vertexList(v), faceList({{0, 1, 2}})})})});
      Check({std::string(value.name) + " in axis " + std::to_string(axis), file, value.expect});
      if (value.expect.end == End::kAny && VertexList.count > 1) {
        // Whatever the loader makes of a NaN, it is no value beyond the world.
        EXPECT_LE(std::abs(VertexList.entries[1].x), kWorldLimit);
      }
    }
  }
}

// ---- Lists without their partner, several meshes -----------------------------

TEST_F(LoaderRegression, ListsWithoutTheirPartnerAndSeveralMeshesPerObject) {
  const Bytes v = vertexList(kTriangle);
  const Bytes f = faceList({{0, 1, 2}});
  const std::vector<Case> cases = {
      {"vertex list, no face list", model({object("Object", {mesh({v})})}), False(3, 0)},
      {"face list, no vertex list", model({object("Object", {mesh({f})})}), Any()},
      {"face list before its vertex list", model({object("Object", {mesh({f, v})})}), True(3, 1)},
      {"a mesh of vertices and a mesh of faces",
       model({object("Object", {mesh({v}), mesh({faceList({{0xFFFD, 0xFFFE, 0xFFFF}})})})}),
       True(3, 1)},
      {"two meshes in one object", model({object("Object", {TriangleMesh(), TriangleMesh()})}),
       True(6, 2)},
      {"three meshes, one empty",
       model({object("Object", {TriangleMesh(), mesh({}), TriangleMesh()})}), True(6, 2)},
      {"two objects of two meshes",
       model({object("A", {TriangleMesh(), TriangleMesh()}),
              object("B", {TriangleMesh(), TriangleMesh()})}),
       True(12, 4)},
  };
  for (const Case& c : cases) Check(c);
  // Each mesh's faces are raised by the vertices loaded before it.
  Check({"rebasing",
         model({object("A", {TriangleMesh(), TriangleMesh()}), object("B", {TriangleMesh()})}),
         True(9, 3)});
  EXPECT_EQ(FaceList.entries[1].a, 3);
  EXPECT_EQ(FaceList.entries[2].c, 8);
}

// ---- Truncation -------------------------------------------------------------

// Offsets in the stored model (its chunk tree is fixed): the vertex list's
// body starts at 1040 and ends at 5074, the face list's body runs from 5821
// to 11167; nothing after that is read but headers.
constexpr size_t kVertexBody = 1040, kVertexEnd = 5074, kFaceBody = 5821, kFaceEnd = 11167;

TEST_F(LoaderRegression, EveryTruncationOfTheStoredModelEndsCleanly) {
  const Bytes full(StoredModel, StoredModel + kStoredModelSize);
  int returnedTrue = 0, returnedFalse = 0, silentExits = 0;
  for (size_t n = 0; n <= full.size(); ++n) {
    std::string label = "stored model cut to " + std::to_string(n) + " bytes";
    Ending e = Load(Bytes(full.begin(), full.begin() + n), label);
    ExpectCleanEnding(e, label);
    // The model is within every limit, so no cut makes the loader speak.
    ASSERT_EQ(e.console, "") << label;
    bool inList = (n >= kVertexBody && n < kVertexEnd) || (n >= kFaceBody && n < kFaceEnd);
    ASSERT_EQ(e.returned, !inList) << label;
    if (e.returned) {
      ASSERT_EQ(e.result, n >= kFaceEnd) << label;
      if (e.result) {
        ASSERT_EQ(VertexList.count, 336);
        ASSERT_EQ(FaceList.count, 668);
      }
    }
    (e.returned ? (e.result ? returnedTrue : returnedFalse) : silentExits)++;
  }
  EXPECT_EQ(returnedTrue, static_cast<int>(kStoredModelSize - kFaceEnd + 1));
  EXPECT_EQ(silentExits, static_cast<int>((kVertexEnd - kVertexBody) + (kFaceEnd - kFaceBody)));
}

TEST_F(LoaderRegression, EveryTruncationOfAFileWithLightsCamerasAndMeshesEndsCleanly) {
  const Bytes light =
      chunk(0x4600, cat({f32(10), f32(20), f32(30), chunk(0x0010, cat({f32(1), f32(1), f32(1)}))}));
  const Bytes camera =
      chunk(0x4700, cat({f32(0), f32(-300), f32(100), f32(0), f32(0), f32(0), f32(0), f32(35)}));
  const Bytes file = mainChunk({chunk(0x0002, u32(3)),
                                editor({object("Lamp", {light}), object("Camera01", {camera}),
                                        object("A", {TriangleMesh(), light, TriangleMesh()}),
                                        object("B", {camera, simpleMesh(5, 3)})}),
                                chunk(0xB000, chunk(0xB00A, cat({u16(5), zname(""), u32(30)}))),
                                editor({object("Late", {TriangleMesh()})})});
  for (size_t n = 0; n <= file.size(); ++n) {
    std::string label = "rich file cut to " + std::to_string(n) + " bytes";
    Ending e = Load(Bytes(file.begin(), file.begin() + n), label);
    ExpectCleanEnding(e, label);
    ASSERT_EQ(e.console, "") << label;
  }
  Ending whole = Load(file, "rich file whole");
  EXPECT_TRUE(whole.returned && whole.result);
  EXPECT_EQ(VertexList.count, 3 + 3 + 5 + 3);
  EXPECT_EQ(FaceList.count, 1 + 1 + 3 + 1);
}

}  // namespace
