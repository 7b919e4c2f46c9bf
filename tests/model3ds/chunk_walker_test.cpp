// The chunk walk: file names, the first header, object selection, rebasing,
// the end tests of each level, and chunks whose lengths are unusable.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model3ds/load3ds.h"
#include "pc/dos_files_internal.h"
#include "tests/model3ds/chunk_builder.h"

namespace {

using namespace chunks;

// The input brackets the alphabet: '`' and '{' are the neighbours of 'a' and 'z', '@' comes right
// before 'A', and three bytes from 80h up catch a fold that mistakes high characters for letters.
TEST(UpperStr, FoldsOnlyTheLettersAToZ) {
  ShortString s = MakeShortString("aZz{`@ \x80\xE9\xFF-object");
  ShortString u = UpperStr(s);
  EXPECT_EQ(std::string(u.text, u.length), "AZZ{`@ \x80\xE9\xFF-OBJECT");
  // The argument has to keep its small letters: the folded text is a separate value, not an edit
  // in place.
  EXPECT_EQ(std::string(s.text, s.length), "aZz{`@ \x80\xE9\xFF-object");
}

TEST(InitObjectSelection, EmptiesSlotOne) {
  // Slot one is index 0. It is filled first, so that the zero length below must come from the
  // call.
  ObjectSelection[0] = MakeShortString("*");
  InitObjectSelection();
  EXPECT_EQ(ObjectSelection[0].length, 0);
}

using Walker = LoaderTest;

TEST_F(Walker, NamesWithoutADotGetTheExtension) {
  std::filesystem::create_directory("v1.0");
  // 253 characters plus the four of ".3DS" make 257. A short string holds 255, so the last two are
  // lost and the file to be found ends in ".3".
  const std::string longName(253, 'L');  // cut to 255 once ".3DS" is added
  struct Case {
    std::string onDisk, given;
  };
  const Case cases[] = {
      {"MODEL.3DS", "MODEL"},
      {"zov.3ds", "ZOV.3ds"},
      {"v1.0/MODEL", "v1.0/MODEL"},  // a dot in the directory part: nothing appended
      {longName + ".3", longName},
  };
  for (const Case& c : cases) {
    writeFile(c.onDisk, model({object("Object", {simpleMesh(3, 1)})}));
    Outcome o = load(c.given.c_str());
    EXPECT_TRUE(o.returned && o.result) << c.given;
    // A file left behind could satisfy a later case by accident. This also takes MODEL.3DS away,
    // which the check after the loop depends on.
    std::filesystem::remove(c.onDisk);
  }
  // MODEL opens MODEL.3DS, not a file called MODEL.
  writeFile("MODEL", model({object("Object", {simpleMesh(3, 1)})}));
  Outcome o = load("MODEL");
  EXPECT_TRUE(o.returned);
  EXPECT_FALSE(o.result);
}

// The counts are set to odd values beforehand so that a reset would show. The selection must still
// be in small letters, which means the open is tried before the slots are upper-cased.
TEST_F(Walker, AMissingFileChangesNothing) {
  VertexList.count = 5;
  FaceList.count = 7;
  select({"object"});
  Outcome o = load("absent.3ds");
  EXPECT_TRUE(o.returned);
  EXPECT_FALSE(o.result);
  EXPECT_EQ(VertexList.count, 5);
  EXPECT_EQ(FaceList.count, 7);
  EXPECT_EQ(std::string(ObjectSelection[0].text, ObjectSelection[0].length), "object");
}

TEST_F(Walker, AFileWithoutAMainChunkLoadsNothing) {
  const Bytes good = model({object("Object", {simpleMesh(3, 1)})});
  std::vector<Bytes> files;
  // A chunk header is 6 bytes, a 16-bit id and a 32-bit length, so the prefixes of 0 to 5 bytes
  // cover each way of cutting the first one short.
  for (size_t n = 0; n <= 5; ++n) files.emplace_back(good.begin(), good.begin() + n);
  Bytes wrongId = good;
  wrongId[0] = 0x3D;  // 3D3Dh first: even the editor chunk is no main chunk
  files.push_back(wrongId);
  for (const Bytes& f : files) {
    // Unlike a missing file, a file that opens does clear both lists, even when nothing is loaded
    // from it. The values here make that visible.
    VertexList.count = 5;
    FaceList.count = 7;
    pc::detail::resetFileCallCounters();
    Outcome o = loadBytes(f);
    EXPECT_TRUE(o.returned) << f.size();
    EXPECT_FALSE(o.result);
    EXPECT_EQ(VertexList.count, 0);
    EXPECT_EQ(FaceList.count, 0);
    EXPECT_EQ(pc::detail::fileCallCounters.reads, 1u) << "nothing after the first header is read";
  }
}

TEST_F(Walker, TheSelectionDecidesWhichObjectsLoad) {
  struct Case {
    std::vector<const char*> slots;
    bool loaded;
  };
  const Case cases[] = {
      {{"*"}, true},
      {{"object"}, true},  // slots are upper-cased, then compared whole
      {{"OBJ"}, false},
      {{"OBJECTS"}, false},
      {{"", "*"}, false},  // the list ends at the first empty slot
      {{"A", "*"}, true},
      {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}, false},
      {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "Object"}, true},
      {{"**"}, false},
  };
  writeFile("model.3ds", model({object("Object", {simpleMesh(3, 1)})}));
  for (const Case& c : cases) {
    // Slots of an earlier, longer case must not survive. After the ten-slot case, "**" would
    // otherwise still be followed by "B" to "Object", and the object would load through the tenth
    // slot.
    for (ShortString& slot : ObjectSelection) slot = ShortString{};
    for (size_t i = 0; i < c.slots.size(); ++i) ObjectSelection[i] = MakeShortString(c.slots[i]);
    Outcome o = load("model.3ds");
    ASSERT_TRUE(o.returned);
    EXPECT_EQ(o.result, c.loaded) << c.slots[0] << " ... (" << c.slots.size() << " slots)";
    EXPECT_EQ(VertexList.count, c.loaded ? 3 : 0);
  }
  // The loader upper-cases the slots in place, so a caller reads its own selection back changed.
  select({"object"});
  load("model.3ds");
  EXPECT_EQ(std::string(ObjectSelection[0].text, ObjectSelection[0].length), "OBJECT");
}

// The mesh comes after the name, so it loads only if all 300 characters and the terminator are
// consumed. Stopping at 255 would take the remaining 45 for a chunk header.
TEST_F(Walker, ALongNameIsConsumedWholeAndComparedByItsFirst255Characters) {
  const std::string longName(300, 'n');
  writeFile("model.3ds", model({object(longName, {simpleMesh(3, 1)})}));
  select({std::string(255, 'N').c_str()});
  Outcome o = load("model.3ds");
  EXPECT_TRUE(o.result);
  EXPECT_EQ(VertexList.count, 3);
}

TEST_F(Walker, LaterObjectsFollowAndTheirFacesAreRebased) {
  // The first object has 336 vertices, too many for a byte-sized index, so the second object's
  // indices 0, 1 and 2 must become 336, 337 and 338.
  Outcome o = loadBytes(model({
      object("First", {simpleMesh(336, 334)}),
      object("Second", {mesh({vertexList({{0.7f, 1.4f, 2.1f}, {3, 3, 3}, {4, 4, 4}}),
                              faceList({{0, 1, 2}, {2, 1, 0}})})}),
  }));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(VertexList.count, 339);
  EXPECT_EQ(FaceList.count, 336);
  // The first object fills face entries 0 to 333, so 334 is the second object's first face. Entry
  // 335 was given as (2, 1, 0), hence its a is 2 + 336 = 338.
  const ModelFace& f = FaceList.entries[334];
  EXPECT_EQ(f.a, 336);
  EXPECT_EQ(f.b, 337);
  EXPECT_EQ(f.c, 338);
  EXPECT_EQ(FaceList.entries[335].a, 338);
  // Coordinates are scaled on loading: 0.7 becomes 1 and 1.4 becomes 2.
  EXPECT_EQ(VertexList.entries[336].x, 1);
  EXPECT_EQ(VertexList.entries[336].y, 2);
}

TEST_F(Walker, ResultNeedsBothListsButKeepsWhatWasLoaded) {
  struct Case {
    const char* what;
    Bytes file;
    bool result;
    uint16_t vertices, faces;
  };
  // The result is a verdict on the finished lists, and a refusal does not empty them. With three
  // vertices the valid indices are 0 to 2, so 3 is refused while the counts stay 3 and 1. In the
  // wrapping case 65533 + 3 is 65536, which is 0 in 16 bits and so a valid vertex.
  const Case cases[] = {
      {"vertices only", model({object("O", {mesh({vertexList(someVertices(3))})})}), false, 3, 0},
      {"faces only", model({object("O", {mesh({faceList({{0, 1, 2}})})})}), false, 0, 1},
      {"no mesh", model({object("O", {})}), false, 0, 0},
      // A face that names a vertex the file does not hold is no usable model.
      {"face beyond the vertices",
       model({object("O", {mesh({vertexList(someVertices(3)), faceList({{0, 1, 3}})})})}), false, 3,
       1},
      {"index wrapping past 65535",
       model({object("A", {simpleMesh(3, 1)}),
              object("B", {mesh({vertexList(someVertices(3)), faceList({{0, 1, 0xFFFD}})})})}),
       true, 6, 2},
  };
  for (const Case& c : cases) {
    Outcome o = loadBytes(c.file);
    ASSERT_TRUE(o.returned) << c.what;
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(VertexList.count, c.vertices) << c.what;
    EXPECT_EQ(FaceList.count, c.faces) << c.what;
  }
}

// Every face and every one of its three indices counts, wherever the face
// lies in the list; the depth keys (left from before) never do.
TEST_F(Walker, AnyIndexBeyondTheVerticesRefusesTheModel) {
  for (uint16_t faces : {1, 6, 7}) {
    // One number names both the face and the corner: at / 3 is the face and at % 3 picks a, b or
    // c. With 7 faces, 20 is corner c of the last face.
    for (int at = -1; at < 3 * faces; ++at) {  // -1: every index within
      std::vector<Abc> list(faces, Abc{0, 1, 2});
      if (at >= 0) {
        // With three vertices, 3 is the smallest index out of range, so a bound that is off by one
        // shows here.
        Abc& f = list[static_cast<size_t>(at / 3)];
        (at % 3 == 0 ? f.a : at % 3 == 1 ? f.b : f.c) = 3;
      }
      // If the range check took the key for an index, -1 would be out of range and the case with
      // all indices valid would fail.
      for (ModelFace& f : FaceList.entries) f.key = -1;
      Outcome o =
          loadBytes(model({object("O", {mesh({vertexList(someVertices(3)), faceList(list)})})}));
      ASSERT_TRUE(o.returned);
      EXPECT_EQ(o.result, at < 0) << faces << " faces, index " << at;
    }
  }
}

TEST_F(Walker, LightsAndCamerasAreReadOnlyInSelectedObjects) {
  const Bytes light = chunk(0x4600, cat({f32(1), f32(2), f32(3)}));
  const Bytes camera = chunk(0x4700, Bytes(32, 0x41));
  // The length of 18 is the 6-byte header plus three 4-byte floats, but only 5 bytes of them are
  // there.
  const Bytes cutLight = chunkWithLength(0x4600, 18, Bytes(5, 0));  // file ends inside it
  struct Case {
    const char* what;
    Bytes file;
    std::vector<const char*> selection;
    bool ends;  // the run ends inside the loader, silently
  };
  // The same cut light is harmless in a skipped object, which is passed by its length, and ends
  // the run in a selected one, where its floats are read.
  const Case cases[] = {
      {"light and camera read",
       model({object("M", {light, camera, simpleMesh(3, 1)})}),
       {"*"},
       false},
      {"cut light in a skipped object",
       model({object("M", {simpleMesh(3, 1)}), object("L", {cutLight})}),
       {"M"},
       false},
      {"cut light in a selected object",
       model({object("M", {simpleMesh(3, 1)}), object("L", {cutLight})}),
       {"*"},
       true},
  };
  for (const Case& c : cases) {
    for (ShortString& slot : ObjectSelection) slot = ShortString{};
    for (size_t i = 0; i < c.selection.size(); ++i) {
      ObjectSelection[i] = MakeShortString(c.selection[i]);
    }
    Outcome o = loadBytes(c.file);
    EXPECT_EQ(o.returned, !c.ends) << c.what;
    EXPECT_EQ(o.exitCode, 0) << c.what;
    EXPECT_EQ(o.console, "") << c.what;
    // This holds even when the run ends inside the loader, because object M comes first and its
    // three vertices are already in the list.
    EXPECT_EQ(VertexList.count, 3) << c.what;
    if (!c.ends) {
      EXPECT_TRUE(o.result) << c.what;
    }
  }
}

TEST_F(Walker, LevelsEndOnTheirOwnTestsAndTheLevelAboveWalksOn) {
  const Bytes keyframer = chunk(0xB000, chunk(0xB002, Bytes(10, 0)));
  struct Case {
    const char* what;
    Bytes file;
    uint16_t vertices;
  };
  // The vertex counts tell which objects were read: A brings 3 and B brings 4, so 7 needs both. A
  // keyframer ends the editor level, and the main level then goes on from the end of the editor
  // chunk; that is why B is lost when it follows the keyframer inside the same editor chunk.
  const Case cases[] = {
      {"a second editor chunk after the keyframer is walked",
       mainChunk({editor({object("A", {simpleMesh(3, 1)})}), keyframer,
                  editor({object("B", {simpleMesh(4, 1)})})}),
       7},
      {"without a keyframer the editor level runs on past its chunk",
       cat({mainChunk({editor({object("A", {simpleMesh(3, 1)})})}),
            object("B", {simpleMesh(4, 1)})}),
       7},
      {"an object after the keyframer, still inside the editor chunk, is not read",
       mainChunk(
           {editor({object("A", {simpleMesh(3, 1)}), keyframer, object("B", {simpleMesh(4, 1)})})}),
       3},
      {"mesh sub-chunks and face sub-chunks are passed over",
       model(
           {object("A", {mesh({chunk(0x4111, Bytes(8, 0)), vertexList(someVertices(3)),
                               chunk(0x4160, Bytes(48, 0)),
                               faceList({{0, 1, 2}}, -1,
                                        cat({chunk(0x4130, zname("mat")), chunk(0x4150, u32(1))})),
                               chunk(0x4165, Bytes(1, 2))})})}),
       3},
      {"two meshes in one object", model({object("A", {simpleMesh(3, 1), simpleMesh(5, 2)})}), 8},
      {"the main level walks on after the main chunk's end",
       cat({mainChunk({}), editor({object("A", {simpleMesh(3, 1)})})}), 3},
  };
  for (const Case& c : cases) {
    Outcome o = loadBytes(c.file);
    ASSERT_TRUE(o.returned) << c.what;
    EXPECT_TRUE(o.result) << c.what;
    EXPECT_EQ(VertexList.count, c.vertices) << c.what;
  }
}

TEST_F(Walker, UnusableChunkLengthsEndTheirLevelWithoutHanging) {
  struct Case {
    const char* what;
    Bytes file;
    bool result;
    uint16_t vertices, faces;
  };
  std::vector<Case> cases;
  // The first three lengths are smaller than the 6-byte header itself. The last two are -1 and -6
  // when taken as signed, so adding them would move the walk backwards and could repeat it
  // forever.
  for (uint32_t length : {0u, 1u, 5u, 0xFFFFFFFFu, 0xFFFFFFFAu}) {
    const Bytes bad = chunkWithLength(0x4111, length, {});
    cases.push_back(
        {"after both lists",
         model({object("A", {mesh({vertexList(someVertices(3)), faceList({{0, 1, 2}}), bad})})}),
         true, 3, 1});
    // The bad chunk ends A's mesh before its face list, so A gives three vertices and no face. The
    // level above still has A's own good length and reaches B, which makes 6 vertices and 1 face.
    cases.push_back(
        {"between the lists",
         model({object("A", {mesh({vertexList(someVertices(3)), bad, faceList({{0, 1, 2}})})}),
                object("B", {simpleMesh(3, 1)})}),
         true, 6, 1});
    cases.push_back({"an editor chunk too short to hold itself is not walked",
                     mainChunk({chunkWithLength(0x3D3D, length, object("A", {simpleMesh(3, 1)}))}),
                     false, 0, 0});
    // Here the bad chunk stands ahead of A's mesh, so A gives nothing at all and the 3 vertices
    // and 1 face are B's.
    cases.push_back({"at the object level",
                     model({object("A", {chunkWithLength(0x4010, length, {}), simpleMesh(3, 1)}),
                            object("B", {simpleMesh(3, 1)})}),
                     true, 3, 1});
  }
  // A length far beyond the end: the next header read there fails.
  cases.push_back(
      {"beyond the end",
       model({object("A", {simpleMesh(3, 1)}), chunkWithLength(0x4000, 0x7FFFFFF0u, zname("B"))}),
       true, 3, 1});
  for (const Case& c : cases) {
    Outcome o = loadBytes(c.file);
    ASSERT_TRUE(o.returned) << c.what;
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(VertexList.count, c.vertices) << c.what;
    EXPECT_EQ(FaceList.count, c.faces) << c.what;
  }
}

TEST_F(Walker, ANameRunningIntoTheEndOfTheFileStopsThere) {
  Bytes file = model({object("A", {simpleMesh(3, 1)})});
  // An object header announcing 100 bytes is followed by three letters and no terminator. It lies
  // behind the main chunk, where the walk still arrives because the editor level runs on past its
  // own end.
  Bytes cut = cat({file, u16(0x4000), u32(100), Bytes{'N', 'a', 'm'}});
  Outcome o = loadBytes(cut);
  ASSERT_TRUE(o.returned);
  EXPECT_TRUE(o.result);
  EXPECT_EQ(VertexList.count, 3);
}

TEST_F(Walker, StreamsOneHeaderReadAndOneSeekPerPassedChunk) {
  // main { editor { 3 passed chunks } }: each passed chunk costs one header
  // read and one seek, and its body is never read.
  Bytes file = mainChunk({editor(
      {chunk(0x0002, Bytes(1000, 0)), chunk(0x0100, Bytes(4, 0)), chunk(0xAFFF, Bytes(2000, 0))})});
  // The count starts here, so it covers this load alone. The three bodies hold 3,004 bytes, and
  // reading any of them would push the reads above the expected number.
  pc::detail::resetFileCallCounters();
  Outcome o = loadBytes(file);
  ASSERT_TRUE(o.returned);
  // Reads: main header, editor header, 3 passed headers, the failed header at
  // the end of the editor level and then at the main level.
  EXPECT_EQ(pc::detail::fileCallCounters.reads, 7u);
  // Seeks: after each passed chunk and after the editor chunk.
  EXPECT_EQ(pc::detail::fileCallCounters.seeks, 4u);
}

}  // namespace

namespace {

using namespace chunks;

// Editor chunks that each hold one chunk whose length reaches a shared run of
// chunks, after which comes `tail`: every editor walks the run again.
Bytes sharedRun(uint32_t editors, uint32_t runLength, const Bytes& tail) {
  // Two headers of 6 bytes: the editor chunk's own and that of the single chunk inside it.
  const uint32_t editorSize = 12;
  // The run starts behind the main header and all the editors: with three editors at 6 + 3 * 12 =
  // 42.
  const uint32_t runAt = 6 + editors * editorSize;
  // The main chunk's length is left at 0. The loads below still get through to the tail, so that
  // field does not bound the walk.
  Bytes file = chunkWithLength(0x4D4D, 0, {});
  for (uint32_t i = 0; i < editors; ++i) {
    uint32_t at = 6 + i * editorSize;
    // The inner chunk starts at at + 6 and its length must end exactly at the run. With three
    // editors the lengths are 30, 18 and 6: 12 + 30, 24 + 18 and 36 + 6 all give 42.
    file = cat({file, u16(0x3D3D), u32(editorSize), u16(0x0100), u32(runAt - (at + 6))});
  }
  // Each chunk of the run is a bare header, so passing it costs a read and moves the walk on by
  // just 6 bytes.
  for (uint32_t i = 0; i < runLength; ++i) file = cat({file, u16(0x0001), u32(6)});
  return cat({file, tail});
}

// Walking a stretch again that appended nothing the first time changes
// nothing, so the walk jumps over it; what appends is walked every time.
TEST_F(Walker, RepeatedStretchesAreJumpedButWhatAppendsIsReadEveryTime) {
  const Bytes box = object("Box", {simpleMesh(3, 1)});
  // The smallest object that still appends: one vertex, and one face using it for all three
  // corners.
  const Bytes dot = object("Dot", {mesh({vertexList({{0, 0, 0}}), faceList({{0, 0, 0}})})});
  struct Case {
    const char* what;
    Bytes file;
    bool returned;
    uint16_t vertices, faces;
    uint64_t maxReads;
  };
  // The read limits show whether the jump works. Without it, three editors would need over 6,000
  // reads for the run alone and 702 editors about 1.4 million. In the second case the 702nd vertex
  // finds the list full, so the run ends with the message and 701 of each remain.
  const Case cases[] = {
      // The run is read once by the editor level and once by the main level.
      {"three editors load the shared object three times", sharedRun(3, 2000, box), true, 9, 3,
       4500},
      {"702 editors each add a vertex until the list is full", sharedRun(702, 2000, dot), false,
       701, 701, 20000},
  };
  for (const Case& c : cases) {
    pc::detail::resetFileCallCounters();
    Outcome o = loadBytes(c.file);
    EXPECT_EQ(o.returned, c.returned) << c.what;
    EXPECT_EQ(o.console, c.returned ? "" : kTooManyCoordinates) << c.what;
    EXPECT_EQ(VertexList.count, c.vertices) << c.what;
    EXPECT_EQ(FaceList.count, c.faces) << c.what;
    EXPECT_LT(pc::detail::fileCallCounters.reads, c.maxReads) << c.what;
  }
  // The last case left its own 701 entries in the lists, so the three-editor file is loaded again
  // before its faces are examined.
  loadBytes(sharedRun(3, 2000, box));
  for (uint16_t i = 0; i < 3; ++i) {
    // Each pass over the box must be rebased by the vertices already there, so the faces start at
    // 0, 3 and 6 and end at 2, 5 and 8.
    EXPECT_EQ(FaceList.entries[i].a, 3 * i);
    EXPECT_EQ(FaceList.entries[i].c, 3 * i + 2);
  }
}

}  // namespace
