// Finding a short byte pattern in a memory block, forward through a file in blocks, or
// backward from a file's end in small windows; the self-extractor test.
#include "archive/signature_search.h"

#include <cstring>

#include "pc/dos_files.h"
#include "pc/runtime.h"

namespace vnl {

const uint8_t SelfExtractorMark[11] = {'P', 'K', 'W', 'A', 'R', 'E', ' ', 'I', 'n', 'c', '.'};

namespace {

constexpr uint16_t ForwardBlockSize = 4096;  // bytes per forward read
constexpr uint16_t BackwardWindowSize = 128; // bytes per backward window
constexpr int64_t LargestOffset = 0x7FFFFFFF; // file offsets are signed 32-bit

// A block buffer from the heap, released on every way out of the search.
class SearchBuffer {
 public:
  explicit SearchBuffer(uint16_t size) : bytes_(static_cast<uint8_t*>(pc::runtime::get_mem(size))) {}
  ~SearchBuffer() { pc::runtime::free_mem(bytes_); }
  SearchBuffer(const SearchBuffer&) = delete;
  SearchBuffer& operator=(const SearchBuffer&) = delete;
  uint8_t* bytes() const { return bytes_; }

 private:
  uint8_t* bytes_;
};

// Every block file is opened for reading and writing, so a read-only file is refused.
bool OpenForSearch(pc::dos::File& file, const PString& fileName) {
  if (pc::dos::open_file(file, fileName, pc::dos::OpenMode::ReadWrite)) return true;
  pc::dos::io_result();
  return false;
}

void CloseAfterSearch(pc::dos::File& file) {
  pc::dos::close_file(file);
  pc::dos::io_result();  // a failed close changes nothing found
}

// Read up to count bytes at the current position; a failed read is reported as false.
bool ReadSome(pc::dos::File& file, uint8_t* into, uint32_t count, uint32_t& got) {
  got = pc::dos::read_block(file, into, count);
  return pc::dos::io_result() == pc::dos::error::None;
}

int32_t AsFileOffset(int64_t offset) { return offset > LargestOffset ? NotFound : static_cast<int32_t>(offset); }

}  // namespace

uint16_t FindPatternInBuffer(const uint8_t* block, uint16_t count, const uint8_t* pattern, uint16_t length) {
  if (length == 0 || count < length) return NoOccurrence;
  const uint16_t last = static_cast<uint16_t>(count - length);
  for (uint16_t at = 0; at <= last; ++at) {
    if (block[at] == pattern[0] && std::memcmp(block + at + 1, pattern + 1, length - 1u) == 0) return at;
  }
  return NoOccurrence;
}

int32_t FindPatternForward(const PString& fileName, const uint8_t* pattern, uint16_t length, int32_t start) {
  if (length == 0 || length >= ForwardBlockSize || start < 0) return NotFound;
  pc::dos::File file;
  if (!OpenForSearch(file, fileName)) return NotFound;
  SearchBuffer buffer(ForwardBlockSize);
  uint8_t* block = buffer.bytes();

  pc::dos::seek(file, start);
  uint32_t got = 0;
  if (!ReadSome(file, block, ForwardBlockSize, got)) got = 0;
  int64_t blockEnd = int64_t{start} + got;
  uint16_t idx = FindPatternInBuffer(block, static_cast<uint16_t>(got), pattern, length);

  int32_t result = NotFound;
  for (;;) {
    if (idx != NoOccurrence) {
      result = AsFileOffset(blockEnd - got + idx);
      break;
    }
    if (got < length) break;
    // The last bytes are carried so an occurrence straddling two reads is seen whole.
    std::memmove(block, block + got - length, length);
    uint32_t fresh = 0;
    if (!ReadSome(file, block + length, ForwardBlockSize - length, fresh)) break;
    if (fresh > 0) {
      blockEnd += fresh;
      got = length + fresh;
      idx = FindPatternInBuffer(block, static_cast<uint16_t>(got), pattern, length);
    } else {
      got = 0;
    }
  }
  CloseAfterSearch(file);
  return result;
}

int32_t FindPatternBackward(const PString& fileName, const uint8_t* pattern, uint16_t length, int32_t back) {
  if (length == 0 || length >= BackwardWindowSize || back < 0) return NotFound;
  pc::dos::File file;
  if (!OpenForSearch(file, fileName)) return NotFound;
  SearchBuffer buffer(BackwardWindowSize);
  uint8_t* window = buffer.bytes();
  const uint16_t step = static_cast<uint16_t>(BackwardWindowSize - length);

  int64_t winStart = pc::dos::file_size(file) - back - BackwardWindowSize;
  if (winStart < 0) winStart = 0;
  pc::dos::seek(file, winStart);
  uint32_t got = 0;
  if (!ReadSome(file, window, BackwardWindowSize, got)) {
    CloseAfterSearch(file);
    return NotFound;
  }
  uint16_t idx = FindPatternInBuffer(window, static_cast<uint16_t>(got), pattern, length);

  int32_t result = NotFound;
  for (;;) {
    if (idx != NoOccurrence) {
      result = AsFileOffset(winStart + idx);
      break;
    }
    if (winStart == 0) break;
    // The lowest bytes of this window end the next one, for an occurrence across both.
    std::memmove(window + step, window, length);
    const int64_t newStart = winStart > step ? winStart - step : 0;
    pc::dos::seek(file, newStart);
    uint32_t fresh = 0;
    if (!ReadSome(file, window, static_cast<uint32_t>(winStart - newStart), fresh)) break;
    if (fresh < step) std::memmove(window + fresh, window + step, length);
    winStart = newStart;
    if (fresh > 0) {
      got = fresh + length;
      idx = FindPatternInBuffer(window, static_cast<uint16_t>(got), pattern, length);
    }
  }
  CloseAfterSearch(file);
  return result;
}

bool IsSelfExtractor(const PString& fileName) {
  return FindPatternForward(fileName, SelfExtractorMark, sizeof SelfExtractorMark, 0) > 0;
}

}  // namespace vnl
