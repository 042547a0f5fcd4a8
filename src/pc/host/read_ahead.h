// Reading ahead on a cold cache: the kernel is told about the ends of the files a batch
// opens next, so that their reads are under way together instead of one at a time.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host::read_ahead {

// The bytes at a file's end asked for: the end record's first read and the central
// directory of a small archive.
constexpr int64_t TailBytes = 16 * 1024;

enum class Tail : uint8_t { InMemory, Asked, Unknown };

// Opens the file name of the open directory (or the current one, files::CurrentDirectory)
// for reading without waiting or following a link, looks whether its last byte is in
// memory, and if not asks the kernel to read its last TailBytes; the descriptor is closed
// before the call returns. Unknown: no regular file, or the kernel cannot tell.
Tail ask_for_tail(int directory, const std::string& name);

// The files of a list taken in order: while their ends are found in memory, every
// ProbeEvery-th is looked at and nothing else is done; once one is not, the next Window
// files are asked for ahead of the one taken, until Window of them in a row were in memory.
// No descriptor of its own stays open, so none stands in the way of a lease on the file
// taken next; and the order the files are taken in is the caller's.
class TailReader {
 public:
  static constexpr size_t Window = 64;
  static constexpr size_t ProbeEvery = 64;

  // The file at current (of count) is taken now; name_of(i) gives the name of file i in the
  // open directory.
  template <typename NameOf>
  void taken(size_t current, size_t count, int directory, NameOf&& name_of) {
    if (!cold_ && current < next_probe_) return;
    if (current + 1 >= count) return;  // nothing after it to read ahead
    if (!cold_) {
      next_probe_ = current + ProbeEvery;
      if (ask_for_tail(directory, name_of(current)) != Tail::Asked) return;
      cold_ = true;
      in_memory_run_ = 0;
    }
    const size_t until = std::min(count, current + 1 + Window);
    for (ahead_ = std::max(ahead_, current + 1); ahead_ < until; ++ahead_) {
      if (ask_for_tail(directory, name_of(ahead_)) != Tail::InMemory) {
        in_memory_run_ = 0;
      } else if (++in_memory_run_ >= Window) {
        cold_ = false;
        next_probe_ = current + ProbeEvery;
        return;
      }
    }
  }

 private:
  bool cold_ = false;
  size_t next_probe_ = 0;     // the next file looked at while the cache is warm
  size_t ahead_ = 0;          // the first file not yet asked for
  size_t in_memory_run_ = 0;  // files in a row found in memory while cold
};

}  // namespace host::read_ahead
