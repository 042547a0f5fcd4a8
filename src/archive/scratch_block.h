// A block of scratch bytes released on every way out of the scope that holds it. One of the
// sizes a rewrite usually needs (an end record with a comment of a kilobyte or two) lies in
// the object itself; a larger one is taken from the heap, as every block used to be.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/heap_block.h"

namespace vnl {

class ScratchBlock {
 public:
  static constexpr size_t InlineSize = 2048;

  explicit ScratchBlock(size_t size)
      : heap_(size <= InlineSize ? HeapBlock() : HeapBlock(size)),
        bytes_(heap_.empty() ? inline_ : heap_.bytes()),
        size_(size) {}
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  alignas(8) uint8_t inline_[InlineSize];
  HeapBlock heap_;
  uint8_t* bytes_;
  size_t size_;
};

}  // namespace vnl
