// Writes 3DS bytes: little-endian integers, singles by their bit pattern,
// zero-terminated names, and chunks whose length field is filled in when
// they close. The stored-model generator, the tests' chunk builder and the
// fuzzer's tree builder all write with it; nothing in the system writes 3DS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

class ChunkWriter {
 public:
  // A writer that stops at `limit` bytes and drops the rest, so that a
  // builder driven by arbitrary input stays within a size.
  explicit ChunkWriter(size_t limit = std::numeric_limits<size_t>::max()) : limit_(limit) {}

  bool Full() const { return bytes_.size() >= limit_; }
  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

  void U8(uint8_t v) {
    if (!Full()) bytes_.push_back(v);
  }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    U32(bits);
  }
  void Floats(std::initializer_list<float> vs) {
    for (float v : vs) F32(v);
  }
  void Text(std::string_view s) {  // with its terminating zero byte
    for (char c : s) U8(static_cast<uint8_t>(c));
    U8(0);
  }
  void Zeros(size_t n) {
    for (size_t i = 0; i < n; ++i) U8(0);
  }
  void Append(const std::vector<uint8_t>& b) {
    for (uint8_t v : b) U8(v);
  }
  void Header(uint16_t id, uint32_t length) {
    U16(id);
    U32(length);
  }

  // A chunk opened with a zero length, closed by End() with its exact one
  // or by EndWithLength() with whatever length the caller wants.
  void Begin(uint16_t id) {
    open_.push_back(bytes_.size());
    Header(id, 0);
  }
  size_t Open() const { return open_.size(); }
  // Each returns where the chunk closed began. A header the limit cut short
  // is left as it was written.
  size_t End() { return Close(true, 0); }
  size_t EndWithLength(uint32_t length) { return Close(false, length); }

 private:
  size_t Close(bool exact, uint32_t length) {
    const size_t start = open_.back();
    open_.pop_back();
    if (start + 6 > bytes_.size()) return start;
    const uint32_t value = exact ? static_cast<uint32_t>(bytes_.size() - start) : length;
    for (int k = 0; k < 4; ++k) bytes_[start + 2 + k] = static_cast<uint8_t>(value >> (8 * k));
    return start;
  }

  std::vector<uint8_t> bytes_;
  std::vector<size_t> open_;
  size_t limit_;
};
