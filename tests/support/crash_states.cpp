// The file-service hook's record of a rewrite, and the crash states over it.
#include "crash_states.h"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "pc/host/host_files.h"

namespace crashtest {
namespace {

// Turns a recorded rewrite into the file contents a power loss could leave. Between Start and Stop
// the hook appends writes, cuts, syncs and time sets to this one list, so two recordings cannot
// overlap. CrashStates works only on the steps handed to it: it walks the crash points, folds
// synced steps into a durable image, splits the later writes into pieces and builds a candidate
// file for each choice of pieces and size.
std::vector<Step> recorded;

void Record(int descriptor, host::files::Event event, int64_t offset, uint32_t count) {
  using host::files::Event;
  Step step;
  switch (event) {
    case Event::Write: {
      step.kind = Step::Kind::Write;
      step.offset = offset;
      step.bytes.resize(count);
      // pread leaves the descriptor's file position alone, so the rewrite being watched goes on
      // undisturbed.
      if (::pread(descriptor, step.bytes.data(), count, offset) != static_cast<ssize_t>(count)) step.bytes.clear();
      break;
    }
    case Event::Cut:
      step.kind = Step::Kind::Cut;
      step.offset = offset;
      break;
    case Event::Sync: step.kind = Step::Kind::Sync; break;
    case Event::Time: step.kind = Step::Kind::Time; break;
    case Event::Read: return;
  }
  recorded.push_back(std::move(step));
}

// One piece of a write that may or may not have reached the device.
struct Piece {
  size_t step;
  int64_t start;
  int64_t end;
};

std::vector<Piece> PiecesOf(const std::vector<Step>& steps, size_t from, size_t to, int64_t piece) {
  std::vector<Piece> pieces;
  for (size_t i = from; i < to; ++i) {
    if (steps[i].kind != Step::Kind::Write) continue;
    const int64_t end = steps[i].offset + static_cast<int64_t>(steps[i].bytes.size());
    for (int64_t at = steps[i].offset; at < end;) {
      // Cuts fall on multiples of piece in the file, not counted from the write's start: with
      // piece 4, a write over 10..14 gives 10..12 and 12..14.
      const int64_t next = std::min(end, (at / piece + 1) * piece);
      pieces.push_back({i, at, next});
      at = next;
    }
  }
  return pieces;
}

// The file after the steps [from, to) over durable, with the chosen pieces reaching the
// device and the sizes of the first sized steps (0: the durable size).
std::string StateOf(const std::string& durable, const std::vector<Step>& steps, size_t from, size_t to,
                    const std::vector<Piece>& pieces, const std::vector<bool>& chosen, size_t sized) {
  std::string bytes = durable;
  int64_t size = static_cast<int64_t>(durable.size());
  size_t next = 0;
  for (size_t i = from; i < to; ++i) {
    const Step& step = steps[i];
    if (step.kind == Step::Kind::Write) {
      // Relies on pieces being in step order, as PiecesOf makes them; next also moves past pieces
      // that are not chosen, keeping it in step with chosen.
      for (; next < pieces.size() && pieces[next].step == i; ++next) {
        if (!chosen[next]) continue;
        const Piece& p = pieces[next];
        if (static_cast<int64_t>(bytes.size()) < p.end) bytes.resize(static_cast<size_t>(p.end), '\0');
        bytes.replace(static_cast<size_t>(p.start), static_cast<size_t>(p.end - p.start),
                      step.bytes, static_cast<size_t>(p.start - step.offset), static_cast<size_t>(p.end - p.start));
      }
      // Size and data are separate: a counted size whose piece was lost leaves zeros, and a piece
      // beyond the final size is dropped by the last resize.
      if (i < from + sized) size = std::max(size, step.offset + static_cast<int64_t>(step.bytes.size()));
    } else if (step.kind == Step::Kind::Cut && i < from + sized) {
      size = step.offset;
      // Drops the old tail now, so a later write past the cut leaves zeros in the gap and not the
      // old bytes.
      if (static_cast<int64_t>(bytes.size()) > size) bytes.resize(static_cast<size_t>(size));
    }
  }
  bytes.resize(static_cast<size_t>(size), '\0');
  return bytes;
}

// The file once steps [from, to) all reached the device.
std::string Replayed(const std::string& durable, const std::vector<Step>& steps, size_t from, size_t to) {
  // Pieces this large only split a write at a 1 GiB boundary, and all are chosen anyway.
  const std::vector<Piece> pieces = PiecesOf(steps, from, to, 1 << 30);
  return StateOf(durable, steps, from, to, pieces, std::vector<bool>(pieces.size(), true), to - from);
}

}  // namespace

void Start() {
  recorded.clear();
  host::files::observe(Record);
}

std::vector<Step> Stop() {
  host::files::observe(nullptr);
  // The move leaves the list empty, so a second Stop gives no steps.
  return std::move(recorded);
}

std::vector<std::string> CrashStates(const std::string& before, const std::vector<Step>& steps, int64_t piece,
                                     size_t limit, uint32_t seed) {
  std::set<std::string> states;
  std::mt19937 random(seed);
  std::string durable = before;
  size_t barrier = 0;  // the first step after the last sync
  // A crash value of n means the first n steps were issued; 0 gives the untouched file.
  for (size_t crash = 0; crash <= steps.size(); ++crash) {
    if (crash > 0 && steps[crash - 1].kind == Step::Kind::Sync) {
      durable = Replayed(durable, steps, barrier, crash);
      barrier = crash;
    }
    const std::vector<Piece> pieces = PiecesOf(steps, barrier, crash, piece);
    const size_t sizes = crash - barrier + 1;
    // The test for under 20 pieces comes first and keeps the shift in range.
    const bool every = pieces.size() < 20 && (size_t{1} << pieces.size()) * sizes <= limit;
    const size_t count = every ? (size_t{1} << pieces.size()) * sizes : limit;
    for (size_t n = 0; n < count; ++n) {
      std::vector<bool> chosen(pieces.size());
      size_t sized;
      if (every) {
        // n holds both choices: the remainder by sizes is the number of sized steps, the quotient
        // a bit mask of pieces. With 2 pieces and 2 sizes, n = 5 gives mask 2, the second piece
        // only, and one sized step.
        for (size_t p = 0; p < pieces.size(); ++p) chosen[p] = ((n / sizes) >> p) & 1;
        sized = n % sizes;
      } else {
        for (size_t p = 0; p < pieces.size(); ++p) chosen[p] = (random() & 1) != 0;
        sized = random() % sizes;
      }
      states.insert(StateOf(durable, steps, barrier, crash, pieces, chosen, sized));
    }
  }
  return {states.begin(), states.end()};
}

}  // namespace crashtest
