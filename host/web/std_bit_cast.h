// The C++ library of this emscripten predates std::bit_cast; the compiler
// has the builtin the standard one is made of. Included ahead of every file
// of the page's build.
#pragma once

#include <bit>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
