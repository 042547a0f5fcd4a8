// SHA-256 (FIPS 180-4): the journal's fingerprint of the comment a run writes, so an undo
// can tell that an archive's end is still exactly what the run left.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace vnl {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Add(const uint8_t* data, size_t length);
  Sha256Digest Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingLength_ = 0;
  uint64_t totalLength_ = 0;
};

Sha256Digest Sha256Of(const uint8_t* data, size_t length);

}  // namespace vnl
