// A tiny 3DS chunk builder and the loader's messages the tests expect; the
// fixture that runs Load3DS is tests/support/loader.h.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model3ds/chunk_ids.h"
#include "model3ds/chunk_writer.h"
#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/loader.h"
#include "tests/support/scratch_dir.h"

namespace chunks {

using Bytes = std::vector<uint8_t>;

// The bytes one writer call makes.
template <class Write>
Bytes written(Write write) {
  ChunkWriter w;
  write(w);
  return w.Take();
}
inline Bytes u16(uint16_t v) {
  return written([&](ChunkWriter& w) { w.U16(v); });
}
inline Bytes u32(uint32_t v) {
  return written([&](ChunkWriter& w) { w.U32(v); });
}
inline Bytes f32(float f) {
  return written([&](ChunkWriter& w) { w.F32(f); });
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A chunk with the length its contents give it.
inline Bytes chunk(uint16_t id, const Bytes& body) {
  return written([&](ChunkWriter& w) {
    w.Begin(id);
    w.Append(body);
    w.End();
  });
}
// A chunk whose length field says whatever the test wants.
inline Bytes chunkWithLength(uint16_t id, uint32_t length, const Bytes& body) {
  return written([&](ChunkWriter& w) {
    w.Header(id, length);
    w.Append(body);
  });
}
inline Bytes zname(const std::string& s) {
  return written([&](ChunkWriter& w) { w.Text(s); });
}

struct Xyz {
  float x, y, z;
};
struct Abc {
  uint16_t a, b, c;
};

// A vertex list body announcing `count` vertices (default: as many as given).
inline Bytes vertexList(const std::vector<Xyz>& v, int32_t count = -1) {
  Bytes body = u16(static_cast<uint16_t>(count < 0 ? v.size() : count));
  for (const Xyz& p : v) body = cat({body, f32(p.x), f32(p.y), f32(p.z)});
  return chunk(chunk_id::kVertexList, body);
}
inline Bytes faceList(const std::vector<Abc>& f, int32_t count = -1, const Bytes& subChunks = {}) {
  Bytes body = u16(static_cast<uint16_t>(count < 0 ? f.size() : count));
  for (const Abc& t : f) body = cat({body, u16(t.a), u16(t.b), u16(t.c), u16(0x0007)});
  return chunk(chunk_id::kFaceList, cat({body, subChunks}));
}
inline Bytes mesh(std::initializer_list<Bytes> parts) {
  return chunk(chunk_id::kTriangleMesh, cat(parts));
}
inline Bytes object(const std::string& name, std::initializer_list<Bytes> parts) {
  return chunk(chunk_id::kNamedObject, cat({zname(name), cat(parts)}));
}
inline Bytes editor(std::initializer_list<Bytes> parts) {
  return chunk(chunk_id::kEditor, cat(parts));
}
inline Bytes mainChunk(std::initializer_list<Bytes> parts) {
  return chunk(chunk_id::kMain, cat(parts));
}
// The usual file: one main chunk holding one editor chunk.
inline Bytes model(std::initializer_list<Bytes> objects) { return mainChunk({editor(objects)}); }

// n distinct small vertices, and the faces (k, k+1, k+2) over them.
inline std::vector<Xyz> someVertices(size_t n) {
  std::vector<Xyz> v;
  for (size_t k = 0; k < n; ++k) v.push_back({static_cast<float>(k % 100), 1.4f, -2.8f});
  return v;
}
inline std::vector<Abc> someFaces(size_t n, uint16_t vertexCount) {
  std::vector<Abc> f;
  for (size_t k = 0; k < n; ++k) {
    uint16_t a = static_cast<uint16_t>(k % (vertexCount - 2));
    f.push_back({a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + 2)});
  }
  return f;
}
// A mesh with n vertices and m faces.
inline Bytes simpleMesh(size_t n, size_t m) {
  return mesh({vertexList(someVertices(n)), faceList(someFaces(m, static_cast<uint16_t>(n)))});
}

// The builder's name for writing its bytes out, and the loader fixture under
// the names the loader tests know it by.
inline void writeFile(const std::string& path, const Bytes& bytes) {
  support::WriteFile(path, bytes);
}
using support::LoaderTest;
using support::Outcome;

constexpr const char* kTooManyCoordinates =
    "Too many coordinates. Increase ARRAY_MAXCOORDS constant.\r\n";
constexpr const char* kTooLarge =
    "Coordinates too large for world. Increase DIVFACTOR constant.\r\n";
constexpr const char* kTooManyFaces = "Too many faces. Increase ARRAY_MAXFACES constant.\r\n";

}  // namespace chunks
