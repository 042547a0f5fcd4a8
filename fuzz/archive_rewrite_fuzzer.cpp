// Fuzzing the archive editing: the fuzzer's bytes as an archive, rewritten with a comment and
// stripped in each date mode, and once more named as a program. After each rewrite:
// - result 0: the file is its first EndPos + 4 bytes as before, the 18 fields as read with the
//   new comment length, then the comment; the date is the policy's. EndPos is the signature
//   the backward search found, or one that a model of the records' ranks (whole, behind a
//   stub, neither) prefers: a higher one ranking at least as high, a lower one ranking higher
//   whose comment (or a chain of comments) holds it. A whole record above the found one is
//   never passed over, and a lower record that outranks a found one kept is never missed;
// - result 1: every byte and the date as before;
// - a halt only in the newest-member walk, and only where a model of the walk over the
//   file's own bytes fails too: the walk never takes a byte from outside the file.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "archive/archive_comment.h"
#include "archive/signature_search.h"
#include "run/run_records.h"
#include "fuzz_machine.h"
#include "pc/dos_files.h"
#include "pc/dos_search.h"

namespace {

using vnl::DateMode;

constexpr size_t LargestInput = 1 << 20;  // bigger inputs teach nothing the small ones do not
constexpr size_t EndRecordSize = 22;
constexpr size_t SignatureSize = 4;
constexpr size_t LengthAt = 20;  // the comment length's offset in the end record
constexpr int HaltFatal = 1;                  // FatalError's exit code: the date could not be set
constexpr int HaltShortRead = 100;            // the runtime error of a read that came short
constexpr time_t FirstDosMoment = 315532800;  // 1 January 1980 00:00:00 UTC
constexpr time_t Slack = 2;                   // seconds either side of a rewrite for the Current date

const std::string Signature("PK\x05\x06", 4);
const std::string Zip64Locator("PK\x06\x07", 4);
const std::string Zip64Record("PK\x06\x06", 4);
// A comment of the usual kind: lines ending in CR LF, no signature in it.
const std::string Board = "\r\n  Welcome to the board, fuzzed\r\n  Call again!\r\n";
const std::string ProgramMark = "PKWARE Inc.";
const timespec FormerTime{981173106, 123456789};  // 3 February 2001 04:05:06.123456789 UTC

uint64_t Little(const std::string& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

bool HoldsAt(const std::string& bytes, uint64_t at, const std::string& what) {
  return at <= bytes.size() && bytes.size() - at >= what.size() && bytes.compare(at, what.size(), what) == 0;
}

// The packed DOS value of a UTC moment, and whether a packed value is a real date.
uint32_t Packed(time_t seconds) {
  tm parts{};
  gmtime_r(&seconds, &parts);
  return (static_cast<uint32_t>(parts.tm_year - 80) << 25) | (static_cast<uint32_t>(parts.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(parts.tm_mday) << 16) | (static_cast<uint32_t>(parts.tm_hour) << 11) |
         (static_cast<uint32_t>(parts.tm_min) << 5) | static_cast<uint32_t>(parts.tm_sec / 2);
}

bool RealDate(uint32_t packed) {
  tm parts{};
  parts.tm_year = static_cast<int>(80 + (packed >> 25));
  parts.tm_mon = static_cast<int>((packed >> 21) & 0x0F) - 1;
  parts.tm_mday = static_cast<int>((packed >> 16) & 0x1F);
  parts.tm_hour = static_cast<int>((packed >> 11) & 0x1F);
  parts.tm_min = static_cast<int>((packed >> 5) & 0x3F);
  parts.tm_sec = static_cast<int>(packed & 0x1F) * 2;
  if (parts.tm_mon < 0 || parts.tm_mday == 0) return false;
  return Packed(timegm(&parts)) == packed;
}

// How the newest-member walk over a file ends.
struct Walk {
  enum class End { Dated, ShortRead, DateNotSet } end = End::Dated;
  uint32_t latest = 0;
};

// A zip64 end record named by the locator in front of the end record at endPos, or standing
// directly in front of the locator.
std::optional<uint64_t> Zip64RecordOf(const std::string& file, uint64_t endPos) {
  if (endPos < 20 + 56 || !HoldsAt(file, endPos - 20, Zip64Locator)) return std::nullopt;
  const uint64_t locatorAt = endPos - 20;
  for (const uint64_t candidate : {Little(file, locatorAt + 8, 8), locatorAt - 56}) {
    if (candidate > locatorAt - 56 || !HoldsAt(file, candidate, Zip64Record)) continue;
    if (Little(file, candidate + 4, 8) > locatorAt - candidate - 12) continue;
    return candidate;
  }
  return std::nullopt;
}

// The walk as a reader of the file's bytes and nothing else: a read that finds fewer bytes
// than it asks for fails, and the failure is held until tested.
Walk ModelWalk(const std::string& file, uint64_t endPos) {
  // A size larger than the record's offset wraps to a start beyond any file.
  uint64_t start = endPos - Little(file, endPos + 12, 4);
  uint64_t entries = Little(file, endPos + 8, 2);
  if (const auto record = Zip64RecordOf(file, endPos)) {
    start = *record - Little(file, *record + 40, 8);
    entries = Little(file, *record + 24, 8);
  }
  uint64_t position = start;
  bool failed = false;
  std::string header;
  const auto read = [&](uint64_t count) {
    const uint64_t there = position < file.size() ? file.size() - position : 0;
    header = file.substr(static_cast<size_t>(std::min<uint64_t>(position, file.size())),
                         static_cast<size_t>(std::min(count, there)));
    position += std::min(count, there);
    if (there < count) failed = true;
  };
  Walk walk;
  for (uint64_t entry = 0; entry < entries; ++entry) {
    read(46);
    const std::string fixed = header;
    if (failed) return {Walk::End::ShortRead, 0};
    read(Little(fixed, 28, 2));
    if (failed) return {Walk::End::ShortRead, 0};
    walk.latest = std::max(walk.latest, static_cast<uint32_t>(Little(fixed, 12, 4)));
    position += Little(fixed, 30, 2);
    read(Little(fixed, 32, 2));
  }
  if (failed) walk.end = Walk::End::DateNotSet;
  return walk;
}

// One rewrite of the input and what it left.
struct Rewrite {
  std::string name;
  bool strip = false;
  DateMode mode = DateMode::Latest;
};

std::string Describe(const Rewrite& rewrite) {
  const char* modes[] = {"Latest", "Original", "Current"};
  return rewrite.name + (rewrite.strip ? " strip " : " comment ") + modes[static_cast<int>(rewrite.mode)];
}

// How well a record is the archive's own: its directory (the zip64 one where the locator
// holds) ends at it and starts with a central header where its offset says (whole) or
// elsewhere (behind a stub); an empty record where its offset says, or elsewhere. A record
// cut short by the file's end ranks below all.
enum class Rank { Neither, BehindStub, Whole };

Rank ModelRank(const std::string& bytes, size_t at) {
  if (at + EndRecordSize > bytes.size()) return Rank::Neither;
  uint64_t end = at;
  uint64_t size = Little(bytes, at + 12, 4);
  uint64_t offset = Little(bytes, at + 16, 4);
  bool empty = Little(bytes, at + 8, 2) == 0 && Little(bytes, at + 10, 2) == 0 && size == 0;
  if (const auto record = Zip64RecordOf(bytes, at)) {
    end = *record;
    size = Little(bytes, end + 40, 8);
    offset = Little(bytes, end + 48, 8);
    empty = Little(bytes, end + 24, 8) == 0 && Little(bytes, end + 32, 8) == 0 && size == 0;
  }
  if (empty) return offset == end ? Rank::Whole : Rank::BehindStub;
  if (size == 0 || size > end || !HoldsAt(bytes, end - size, "PK\x01\x02")) return Rank::Neither;
  return offset == end - size ? Rank::Whole : Rank::BehindStub;
}

// Whether the comment of the record at lower reaches over a signature at or above found, or
// over one whose own comment does, and so on: a signature inside a comment is no record. A
// comment reaches as far as its length says, even where the file ends first.
bool HoldsHigherRecord(const std::string& bytes, size_t lower, size_t found, std::map<size_t, bool>& known) {
  if (lower >= found) return true;
  if (const auto seen = known.find(lower); seen != known.end()) return seen->second;
  known[lower] = false;
  const uint64_t reach = lower + EndRecordSize + Little(bytes, lower + LengthAt, 2);
  for (size_t at = bytes.find(Signature, lower + 1); at != std::string::npos && at + SignatureSize <= reach;
       at = bytes.find(Signature, at + 1)) {
    // A record in between must be whole; the one found may be cut short.
    const bool whole = at + EndRecordSize <= bytes.size();
    if ((whole || at >= found) && HoldsHigherRecord(bytes, at, found, known)) return known[lower] = true;
  }
  return false;
}

// The end record a result 0 chose, read back from the new file's length.
int64_t ChosenEndPos(const std::string& after, size_t commentLength) {
  return static_cast<int64_t>(after.size()) - static_cast<int64_t>(EndRecordSize + commentLength);
}

void CheckRewritten(const Rewrite& rewrite, const std::string& before, const std::string& after, int64_t searched,
                    const std::string& comment) {
  const int64_t endPos = ChosenEndPos(after, comment.size());
  const std::string what =
      Describe(rewrite) + " (end record at " + std::to_string(endPos) + ", found at " + std::to_string(searched) + ")";
  vnlfuzz::Require(endPos >= 0, what + ": the file's length fits no end record");
  const size_t at = static_cast<size_t>(endPos);
  vnlfuzz::Require(at + EndRecordSize <= before.size(), what + ": the end record was not whole in the file");
  vnlfuzz::Require(HoldsAt(before, at, Signature), what + ": no signature at the chosen end record");
  vnlfuzz::Require(after.compare(0, at + LengthAt, before, 0, at + LengthAt) == 0,
                   what + ": bytes in front of the comment length changed");
  vnlfuzz::Require(Little(after, at + LengthAt, 2) == comment.size(),
                   what + ": the comment length is not the comment's");
  vnlfuzz::Require(after.compare(at + EndRecordSize, std::string::npos, comment) == 0,
                   what + ": the comment is not the one given");
  vnlfuzz::Require(searched != vnl::NotFound, what + ": rewritten though the search found nothing");
  const size_t found = static_cast<size_t>(searched);
  const Rank chosen = ModelRank(before, at);
  const Rank first = ModelRank(before, found);
  for (size_t higher = before.find(Signature, found + 1); higher != std::string::npos;
       higher = before.find(Signature, higher + 1)) {
    if (ModelRank(before, higher) == Rank::Whole)
      vnlfuzz::Require(chosen == Rank::Whole, what + ": a whole record above the found one was passed over");
  }
  if (at > found) {
    vnlfuzz::Require(chosen != Rank::Neither && chosen >= first, what + ": a higher record that ranks lower");
  } else if (std::map<size_t, bool> known; at < found) {
    vnlfuzz::Require(chosen > first, what + ": a lower record that does not outrank the one found");
    vnlfuzz::Require(HoldsHigherRecord(before, at, found, known),
                     what + ": a lower end record whose comment does not hold the one found");
  } else if (first != Rank::Whole) {
    // Kept though not whole: no lower record whose comment covers it ranks higher.
    for (size_t lower = found > 0 ? before.rfind(Signature, found - 1) : std::string::npos;
         lower != std::string::npos; lower = lower > 0 ? before.rfind(Signature, lower - 1) : std::string::npos) {
      if (found - lower > EndRecordSize + 0xFFFF) break;  // no comment reaches that far
      if (lower + EndRecordSize > before.size()) continue;
      if (lower + EndRecordSize + Little(before, lower + LengthAt, 2) < found + SignatureSize) continue;
      vnlfuzz::Require(ModelRank(before, lower) <= first, what + ": a lower record that ranks higher was missed");
    }
  }
}

void CheckDate(const Rewrite& rewrite, const timespec& now, time_t started, time_t finished, uint32_t newest) {
  const std::string what = Describe(rewrite);
  switch (rewrite.mode) {
    case DateMode::Latest:
      vnlfuzz::Require(vnl::Dates.LatestMember == newest, what + ": not the newest member date");
      if (newest == Packed(FormerTime.tv_sec)) {
        vnlfuzz::Require(vnlfuzz::SameTime(now, FormerTime), what + ": the former date did not come back exactly");
      } else if (RealDate(newest)) {
        vnlfuzz::Require(Packed(now.tv_sec) == newest && now.tv_nsec == 0,
                         what + ": dated otherwise than the newest member");
      } else {
        vnlfuzz::Require(now.tv_sec == FirstDosMoment && now.tv_nsec == 0,
                         what + ": a date that is none is not 1 January 1980");
      }
      break;
    case DateMode::Original:
      vnlfuzz::Require(vnlfuzz::SameTime(now, FormerTime), what + ": the original date was not kept");
      vnlfuzz::Require(vnl::Dates.LatestMember == 0, what + ": a newest member without the walk");
      break;
    case DateMode::Current:
      vnlfuzz::Require(now.tv_sec >= started - Slack && now.tv_sec <= finished + Slack,
                       what + ": not dated at the rewrite");
      vnlfuzz::Require(vnl::Dates.LatestMember == 0, what + ": a newest member without the walk");
      break;
  }
}

// Where the rewrite's own search finds the end record, over the archive opened as it opens it.
int64_t SearchedEndRecord(const std::string& name) {
  pc::dos::File file;
  if (!pc::dos::open_file(file, name, pc::dos::OpenMode::ReadWrite)) {
    pc::dos::io_result();
    return vnl::NotFound;
  }
  const int64_t size = pc::dos::file_size(file);
  vnl::ArchiveTail tail;
  tail.Load(file, size);
  const int64_t found =
      vnl::FindPatternBackward(file, tail, size, reinterpret_cast<const uint8_t*>(Signature.data()), SignatureSize, 0);
  pc::dos::close_file(file);
  pc::dos::io_result();
  return found;
}

void RunOne(const Rewrite& rewrite, const std::string& before, std::string comment) {
  const std::string what = Describe(rewrite);
  vnlfuzz::Scratch().write(rewrite.name, before);
  vnlfuzz::SetModification(rewrite.name, FormerTime);
  const int64_t searched = SearchedEndRecord(rewrite.name);

  vnl::Settings = vnl::RunSettings{};
  vnl::Settings.StripMode = rewrite.strip;
  vnl::Settings.DateMode = rewrite.mode;
  vnl::Comment.Data = reinterpret_cast<uint8_t*>(comment.data());
  vnl::Comment.Length = static_cast<uint16_t>(comment.size());
  pc::dos::SearchRec search;
  vnl::Dates.DirectoryDate =
      pc::dos::find_first(rewrite.name, pc::dos::attribute::Archive, search) == 0 ? search.entry.time : 0;
  vnl::Dates.LatestMember = 0xDEADBEEF;  // the rewrite must start from nothing
  if (rewrite.strip) comment.clear();

  int16_t result = -1;
  const time_t started = time(nullptr);
  const std::optional<int> halt = vnlfuzz::HaltOf([&] { result = vnl::RewriteArchiveComment(rewrite.name); });
  const time_t finished = time(nullptr);
  vnl::Comment = vnl::CommentBuffer{};
  const std::string after = vnlfuzz::Scratch().read(rewrite.name);
  const timespec now = vnlfuzz::Modification(rewrite.name);

  if (!halt && result == 1) {
    vnlfuzz::Require(after == before, what + ": result 1, but the bytes changed");
    vnlfuzz::Require(vnlfuzz::SameTime(now, FormerTime), what + ": result 1, but the date changed");
    vnlfuzz::Require(vnl::Dates.LatestMember == 0, what + ": result 1 with a newest member");
    return;
  }
  vnlfuzz::Require(halt || result == 0, what + ": a result other than 0 and 1");
  CheckRewritten(rewrite, before, after, searched, comment);

  if (rewrite.mode != DateMode::Latest) {
    vnlfuzz::Require(!halt, what + ": the run ended outside the walk, exit code " + std::to_string(halt.value_or(0)));
    CheckDate(rewrite, now, started, finished, 0);
    return;
  }
  const Walk walk = ModelWalk(after, static_cast<uint64_t>(ChosenEndPos(after, comment.size())));
  switch (walk.end) {
    case Walk::End::Dated:
      vnlfuzz::Require(!halt, what + ": the walk ended the run where every read finds its bytes");
      CheckDate(rewrite, now, started, finished, walk.latest);
      break;
    case Walk::End::ShortRead:
      vnlfuzz::Require(halt == HaltShortRead, what + ": a header or name past the end is not runtime error 100");
      break;
    case Walk::End::DateNotSet:
      vnlfuzz::Require(halt == HaltFatal, what + ": the last entry's comment past the end is not the date stop");
      break;
  }
}

// Whether a file named as a program passes the self-extractor test: its mark first stands
// at an offset above 0.
bool MarkedProgram(const std::string& bytes) {
  const size_t mark = bytes.find(ProgramMark);
  return mark != std::string::npos && mark > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vnlfuzz::StartFuzzMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LargestInput) return -1;
  const vnlfuzz::InScratch inScratch;
  const std::string before(reinterpret_cast<const char*>(data), size);
  for (const bool strip : {false, true})
    for (const DateMode mode : {DateMode::Latest, DateMode::Original, DateMode::Current})
      RunOne({"A.ZIP", strip, mode}, before, Board);
  // A program is rewritten only with the mark; then like any archive.
  const Rewrite program{"SETUP.EXE", false, DateMode::Latest};
  RunOne(program, before, Board);
  if (!MarkedProgram(before)) {
    vnlfuzz::Require(vnlfuzz::Scratch().read(program.name) == before, "a program without the mark was changed");
  }
  return 0;
}
