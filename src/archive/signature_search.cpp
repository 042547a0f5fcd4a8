// Finding a short byte pattern in a memory block, forward through a file in blocks, or
// backward from a file's end in small windows; the self-extractor test.
#include "archive/signature_search.h"

#include <algorithm>
#include <cstring>

#include "archive/heap_block.h"
#include "pc/dos_files.h"

namespace vnl {

const uint8_t SelfExtractorMark[11] = {'P', 'K', 'W', 'A', 'R', 'E', ' ', 'I', 'n', 'c', '.'};

namespace {

constexpr uint16_t ForwardBlockSize = 4096;   // bytes per forward read
constexpr uint16_t BackwardWindowSize = 128;  // bytes per backward window

// One file search: the file, opened for reading and writing as every block file is (so a
// read-only file is refused), and its block buffer; both are released on every way out. A
// file that cannot be opened takes nothing from the heap.
class SearchedFile {
 public:
  SearchedFile(const PString& fileName, uint16_t bufferSize) {
    if (pc::dos::open_file(file_, fileName, pc::dos::OpenMode::ReadWrite)) {
      block_ = HeapBlock(bufferSize);
    } else {
      pc::dos::io_result();
    }
  }
  ~SearchedFile() {
    if (block_.empty()) return;
    pc::dos::close_file(file_);
    pc::dos::io_result();  // a failed close changes nothing found
  }
  SearchedFile(const SearchedFile&) = delete;
  SearchedFile& operator=(const SearchedFile&) = delete;

  bool opened() const { return !block_.empty(); }
  pc::dos::File& file() { return file_; }
  uint8_t* block() const { return block_.bytes(); }

 private:
  pc::dos::File file_;
  HeapBlock block_;
};

// Read up to count bytes at the current position; a failed read is reported as false.
bool ReadSome(pc::dos::File& file, uint8_t* into, uint32_t count, uint32_t& got) {
  got = pc::dos::read_block(file, into, count);
  return pc::dos::io_result() == pc::dos::error::None;
}

}  // namespace

uint16_t FindPatternInBuffer(const uint8_t* block, uint16_t count, const uint8_t* pattern, uint16_t length) {
  if (length == 0 || count < length) return NoOccurrence;
  // Candidates are the places of the first byte, found with memchr, then compared whole.
  const uint8_t* const candidates_end = block + (count - length) + 1;
  for (const uint8_t* at = block; at < candidates_end; ++at) {
    at = static_cast<const uint8_t*>(std::memchr(at, pattern[0], static_cast<size_t>(candidates_end - at)));
    if (at == nullptr) break;
    if (std::memcmp(at + 1, pattern + 1, length - 1u) == 0) return static_cast<uint16_t>(at - block);
  }
  return NoOccurrence;
}

int64_t FindLastInBuffer(const uint8_t* block, size_t count, const uint8_t* pattern, uint16_t length) {
  if (length == 0 || count < length) return -1;
  for (size_t candidates = count - length + 1u; candidates > 0;) {
    const auto* at = static_cast<const uint8_t*>(memrchr(block, pattern[0], candidates));
    if (at == nullptr) break;
    if (std::memcmp(at + 1, pattern + 1, length - 1u) == 0) return at - block;
    candidates = static_cast<size_t>(at - block);
  }
  return -1;
}

int64_t FindPatternForward(const PString& fileName, const uint8_t* pattern, uint16_t length, int64_t start) {
  if (length == 0 || length >= ForwardBlockSize || start < 0) return NotFound;
  SearchedFile search(fileName, ForwardBlockSize);
  if (!search.opened()) return NotFound;
  pc::dos::File& file = search.file();
  uint8_t* block = search.block();

  pc::dos::seek(file, start);
  uint32_t got = 0;
  if (!ReadSome(file, block, ForwardBlockSize, got)) got = 0;
  int64_t blockEnd = start + got;
  uint16_t idx = FindPatternInBuffer(block, static_cast<uint16_t>(got), pattern, length);

  int64_t result = NotFound;
  for (;;) {
    if (idx != NoOccurrence) {
      result = blockEnd - got + idx;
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
  return result;
}

namespace {

// The backward search over windows that read gives: read(offset, into, count, got) fills up
// to count bytes, fewer at the file's end, and is false when the read failed.
template <typename WindowRead>
int64_t SearchBackward(int64_t fileSize, uint8_t* window, const uint8_t* pattern, uint16_t length, int64_t back,
                       WindowRead read) {
  const uint16_t step = static_cast<uint16_t>(BackwardWindowSize - length);
  int64_t winStart = back > fileSize ? 0 : fileSize - back - BackwardWindowSize;  // no overflow for any distance
  if (winStart < 0) winStart = 0;
  uint32_t got = 0;
  if (!read(winStart, window, BackwardWindowSize, got)) return NotFound;
  uint16_t idx = FindPatternInBuffer(window, static_cast<uint16_t>(got), pattern, length);

  int64_t result = NotFound;
  for (;;) {
    if (idx != NoOccurrence) {
      result = winStart + idx;
      break;
    }
    if (winStart == 0) break;
    // The lowest bytes of this window end the next one, for an occurrence across both.
    std::memmove(window + step, window, length);
    const int64_t newStart = winStart > step ? winStart - step : 0;
    uint32_t fresh = 0;
    if (!read(newStart, window, static_cast<uint32_t>(winStart - newStart), fresh)) break;
    if (fresh < step) std::memmove(window + fresh, window + step, length);
    winStart = newStart;
    if (fresh > 0) {
      got = fresh + length;
      idx = FindPatternInBuffer(window, static_cast<uint16_t>(got), pattern, length);
    }
  }
  return result;
}

// The same answer as reading the windows one by one, found in the bytes the tail holds.
// The highest occurrence decides: no window above the first one that holds it whole holds
// any, so the answer is the lowest occurrence in that window. When the tail does not hold
// the bytes that decide, held turns false and the result means nothing. The tail is asked
// to reach as far as the windows would ask it.
int64_t SearchHeldBackward(pc::dos::File& file, ArchiveTail& tail, int64_t fileSize, const uint8_t* pattern,
                           uint16_t length, int64_t back, bool& held) {
  const int64_t step = BackwardWindowSize - length;
  int64_t first = back > fileSize ? 0 : fileSize - back - BackwardWindowSize;
  if (first < 0) first = 0;
  const int64_t firstEnd = std::min<int64_t>(first + BackwardWindowSize, fileSize);
  tail.Reach(file, first);
  if (firstEnd <= first || tail.View(first, static_cast<uint32_t>(firstEnd - first)) == nullptr) {
    held = false;
    return NotFound;
  }
  // Occurrences are looked for from the highest down, in what the tail holds; below it the
  // tail reaches once, as a window below it would make it.
  int64_t top = firstEnd;  // occurrences end at or below it
  for (;;) {
    const int64_t low = tail.HeldStart();
    const uint8_t* bytes = tail.View(low, static_cast<uint32_t>(top - low));
    if (bytes == nullptr) {
      held = false;
      return NotFound;
    }
    const int64_t last = FindLastInBuffer(bytes, static_cast<size_t>(top - low), pattern, length);
    if (last >= 0) {
      const int64_t highest = low + last;
      // The first window that holds it whole, and that window's bounds.
      const int64_t k = highest >= first ? 0 : (first - highest + step - 1) / step;
      const int64_t start = std::max<int64_t>(0, first - k * step);
      const int64_t end = k == 0 ? firstEnd : first - (k - 1) * step + length;
      tail.Reach(file, start);
      const uint8_t* window = tail.View(start, static_cast<uint32_t>(end - start));
      if (window == nullptr) {
        held = false;
        return NotFound;
      }
      return start + FindPatternInBuffer(window, static_cast<uint16_t>(end - start), pattern, length);
    }
    if (low == 0) return NotFound;
    tail.Reach(file, low - 1);
    if (tail.HeldStart() == low) {
      held = false;
      return NotFound;
    }
    top = low - 1 + length;
  }
}

}  // namespace

int64_t FindPatternBackward(pc::dos::File& file, ArchiveTail& tail, int64_t fileSize, const uint8_t* pattern,
                            uint16_t length, int64_t back) {
  if (length == 0 || length >= BackwardWindowSize || back < 0) return NotFound;
  // A search that stays within the bytes the tail holds (every archive whose end record is
  // near its end) reads nothing; one that runs past them starts again, window by window.
  bool held = true;
  const int64_t found = SearchHeldBackward(file, tail, fileSize, pattern, length, back, held);
  if (held) return found;
  uint8_t window[BackwardWindowSize];
  return SearchBackward(fileSize, window, pattern, length, back,
                        [&](int64_t offset, uint8_t* into, uint32_t count, uint32_t& got) {
                          tail.Reach(file, offset);
                          return tail.ReadSome(file, offset, into, count, got);
                        });
}

bool IsSelfExtractor(const PString& fileName) {
  return FindPatternForward(fileName, SelfExtractorMark, sizeof SelfExtractorMark, 0) > 0;
}

bool HoldsSelfExtractorMark(pc::dos::File& file, int64_t end) {
  constexpr uint16_t length = sizeof SelfExtractorMark;
  uint8_t block[ForwardBlockSize];
  // Blocks overlap by the mark's length less one, so a mark across two reads is seen whole.
  // A hole in a sparse file holds zeros, never the mark: it is stepped over unread, so a
  // stub of a tebibyte costs what its data does.
  for (int64_t start = 0; end - start >= length; start += ForwardBlockSize - (length - 1)) {
    start = std::max(start, pc::dos::next_data(file, start));
    if (pc::dos::io_result() != pc::dos::error::None || end - start < length) return false;
    const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(ForwardBlockSize, end - start));
    pc::dos::seek(file, start);
    pc::dos::read_exact(file, block, count);
    if (pc::dos::io_result() != pc::dos::error::None) return false;
    const uint16_t at = FindPatternInBuffer(block, static_cast<uint16_t>(count), SelfExtractorMark, length);
    // The first mark decides, as in the test by name: one at offset 0 makes no program.
    if (at != NoOccurrence) return start + at > 0;
  }
  return false;
}

}  // namespace vnl
