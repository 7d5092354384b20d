// Positions in the decoder core's buffers. A position carries its buffer as a type, so
// positions of different buffers cannot be mixed; it never holds an address, and range
// checks happen only where a buffer is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "stream/error.h"

namespace kestrune::decoder {

enum class PointerDest : uint8_t { Null = 0, Input = 1, Output = 2, Scratch = 3, Temp = 4 };

// "Null", "Input", "Output", "Scratch", "Temp".
const char* to_text(PointerDest d);

template <PointerDest D>
struct Pointer {
  size_t index = 0;

  static constexpr PointerDest dest = D;

  friend Pointer operator+(Pointer p, size_t n) { return Pointer{p.index + n}; }
  friend Pointer operator-(Pointer p, size_t n) { return Pointer{p.index - n}; }
  friend size_t operator-(Pointer a, Pointer b) { return a.index - b.index; }
  Pointer& operator+=(size_t n) {
    index += n;
    return *this;
  }
  Pointer& operator-=(size_t n) {
    index -= n;
    return *this;
  }
  friend auto operator<=>(Pointer a, Pointer b) = default;
  friend bool operator==(Pointer a, Pointer b) = default;

  // Display form: "Input[1234]".
  friend std::string to_text(Pointer p) { return std::string(decoder::to_text(D)) + "[" + stream::num(p.index) + "]"; }
};

using InPtr = Pointer<PointerDest::Input>;
using OutPtr = Pointer<PointerDest::Output>;
using ScratchPtr = Pointer<PointerDest::Scratch>;
using TempPtr = Pointer<PointerDest::Temp>;

// Debug forms: "Pointer { index: 250 }" and "(Pointer { index: 250 }, 10)".
inline std::string debug_text(size_t index) { return "Pointer { index: " + stream::num(index) + " }"; }
inline std::string pair_text(size_t index, size_t n) { return "(" + debug_text(index) + ", " + stream::num(n) + ")"; }

}  // namespace kestrune::decoder
