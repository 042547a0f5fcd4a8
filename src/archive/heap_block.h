// A block taken from the heap and released on every way out of the scope that holds it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/runtime.h"

namespace vnl {

class HeapBlock {
 public:
  explicit HeapBlock(size_t size) : bytes_(static_cast<uint8_t*>(pc::runtime::get_mem(size))), size_(size) {}
  ~HeapBlock() { pc::runtime::free_mem(bytes_); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  uint8_t* bytes_;
  size_t size_;
};

}  // namespace vnl
