// A block taken from the heap and released on every way out of the scope that holds it,
// the one owner of heap blocks in the archive code. An empty one holds nothing; moving
// one hands its block on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

#include "pc/runtime.h"

namespace vnl {

class HeapBlock {
 public:
  HeapBlock() = default;
  explicit HeapBlock(size_t size) : bytes_(static_cast<uint8_t*>(pc::runtime::get_mem(size))), size_(size) {}
  ~HeapBlock() { Release(); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  HeapBlock(HeapBlock&& other) noexcept
      : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  HeapBlock& operator=(HeapBlock&& other) noexcept {
    if (this != &other) {
      Release();
      bytes_ = std::exchange(other.bytes_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }
  bool empty() const { return bytes_ == nullptr; }

 private:
  void Release() {
    if (bytes_ != nullptr) pc::runtime::free_mem(bytes_);
  }

  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vnl
