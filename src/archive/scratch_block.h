// A block of scratch bytes released on every way out of the scope that holds it. One of the
// sizes a rewrite usually needs (an end record with a comment of a kilobyte or two) lies in
// the object itself; a larger one is taken from the heap, as every block used to be.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/runtime.h"

namespace vnl {

class ScratchBlock {
 public:
  static constexpr size_t InlineSize = 2048;

  explicit ScratchBlock(size_t size)
      : bytes_(size <= InlineSize ? inline_ : static_cast<uint8_t*>(pc::runtime::get_mem(size))), size_(size) {}
  ~ScratchBlock() {
    if (bytes_ != inline_) pc::runtime::free_mem(bytes_);
  }
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  alignas(8) uint8_t inline_[InlineSize];
  uint8_t* bytes_;
  size_t size_;
};

}  // namespace vnl
