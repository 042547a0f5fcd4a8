// Figures for bench/dos_search.sh: directory search and name lookup in one large directory.
// Usage: dos_search_bench DIRECTORY
#include <chrono>
#include <cstdio>
#include <string>

#include "pc/dos_files.h"
#include "pc/dos_search.h"
#include "pc/machine.h"

namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  // A double-based duration keeps fractions of a millisecond, and the steady clock does not jump
  // when the wall clock is set.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void MeasureSearchAndLookup(const std::string& dir) {

  auto start = std::chrono::steady_clock::now();
  pc::dos::SearchRec search;
  size_t matches = 0;
  // A zero code means a match is in hand; the first nonzero code from either call ends the count.
  for (uint16_t code = pc::dos::find_first(dir + "\\*.ZIP", pc::dos::attribute::Archive, search); code == 0;
       code = pc::dos::find_next(search)) {
    ++matches;
  }
  std::printf("find_first/find_next *.ZIP: %zu matches in %.1f ms\n", matches, milliseconds_since(start));

  start = std::chrono::steady_clock::now();
  matches = 0;
  // With no match the body never runs, so the figure is the cost of the single find_first call.
  for (uint16_t code = pc::dos::find_first(dir + "\\*.TXT", pc::dos::attribute::Archive, search); code == 0;
       code = pc::dos::find_next(search)) {
    ++matches;
  }
  std::printf("find_first *.TXT (no match expected): %zu matches in %.1f ms\n", matches, milliseconds_since(start));

  // Milliseconds per open and close of count names made by name_of.
  const auto time_opens = [](int count, const auto& name_of) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      pc::dos::File file;
      // A failed open is skipped silently yet still counts in the mean, so the figure holds only
      // if the directory has a0.zip to a999.zip.
      if (pc::dos::open_file(file, name_of(i), pc::dos::OpenMode::ReadWrite)) pc::dos::close_file(file);
    }
    pc::dos::io_result();
    // The double is divided by count, which must be above zero: 50 ms over 1000 opens gives 0.05.
    return milliseconds_since(begin) / count;
  };
  std::printf("open+close by exact name: %.3f ms each\n",
              time_opens(1000, [&](int i) { return dir + "/a" + std::to_string(i) + ".zip"; }));
  // A0.ZIP to A19.ZIP differ from the names above only in case; 20 rounds suffice for a mean.
  std::printf("open+close by case-blind name (one directory pass): %.1f ms each\n",
              time_opens(20, [&](int i) { return dir + "/A" + std::to_string(i) + ".ZIP"; }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  // Runs before the measuring, which makes all the pc::dos calls.
  pc::power_on(pc::host_profile(25));
  MeasureSearchAndLookup(argv[1]);
  return 0;
}
