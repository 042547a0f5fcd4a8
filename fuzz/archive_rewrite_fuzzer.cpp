// Fuzzing the archive editing: the fuzzer's bytes as an archive, rewritten with a comment and
// stripped in each date mode, and once more named as a program, against a model of the
// readers' rule written here from their search rules (the highest signature of the last
// 65,535 + 22 bytes, a whole record whose comment ends in the file, no lower record reaching
// it, zip64 records that agree, a directory that walks, no second archive in front):
// - where the model finds the readers' record: result 0, the file its first EndPos + 20 bytes
//   as before, the new comment length, then the comment; the date is the policy's;
// - anywhere else: result 1, every byte and the date as before, and a reason given;
// - never a halt: one archive's bytes never end the run.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_comment.h"
#include "run/run_records.h"
#include "fuzz_machine.h"
#include "pc/dos_files.h"
#include "pc/dos_search.h"

namespace {

using vnl::DateMode;

constexpr size_t LargestInput = 1 << 20;  // bigger inputs teach nothing the small ones do not
constexpr size_t EndRecordSize = 22;
constexpr size_t LengthAt = 20;  // the comment length's offset in the end record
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

// The readers' rule, written out from their search rules on the whole file's bytes: what
// the rewrite must do with them. Nothing here calls the program's own code.
constexpr size_t ReadersTail = 0xFFFF + EndRecordSize;  // as far from the end as a reader looks

struct Directory {
  uint64_t start = 0, end = 0, entries = 0, offset = 0;
  bool empty = false;
};

// The zip64 end records a reader could reach from the locator in front of the record at
// endPos: at the locator's offset, and directly in front of the locator.
std::vector<uint64_t> Zip64Records(const std::string& file, uint64_t endPos, bool sizeMustFit) {
  std::vector<uint64_t> found;
  if (endPos < 20 || !HoldsAt(file, endPos - 20, Zip64Locator)) return found;
  const uint64_t locatorAt = endPos - 20;
  if (locatorAt < 56) return found;
  for (const uint64_t candidate : {Little(file, locatorAt + 8, 8), locatorAt - 56}) {
    if (candidate > locatorAt - 56 || !HoldsAt(file, candidate, Zip64Record)) continue;
    if (sizeMustFit && Little(file, candidate + 4, 8) > locatorAt - candidate - 12) continue;
    found.push_back(candidate);
  }
  return found;
}

Directory DirectoryOf(const std::string& file, uint64_t at) {
  Directory d;
  uint64_t size = Little(file, at + 12, 4);
  d.end = at;
  d.entries = Little(file, at + 8, 2);
  d.offset = Little(file, at + 16, 4);
  d.empty = Little(file, at + 8, 2) == 0 && Little(file, at + 10, 2) == 0 && size == 0;
  if (const auto records = Zip64Records(file, at, true); !records.empty()) {
    const uint64_t z = records.front();
    size = Little(file, z + 40, 8);
    d.end = z;
    d.entries = Little(file, z + 24, 8);
    d.offset = Little(file, z + 48, 8);
    d.empty = d.entries == 0 && Little(file, z + 32, 8) == 0 && size == 0;
  }
  d.start = size <= d.end ? d.end - size : d.end + 1;
  return d;
}

// Whether every reader takes the record at the returned offset for the end, its directory
// checks out and the rewrite may write there; nullopt when the file must be left alone.
std::optional<size_t> ReadersRecord(const std::string& file, uint32_t& newest) {
  const size_t low = file.size() > ReadersTail ? file.size() - ReadersTail : 0;
  // Info-ZIP and Python: the highest four signature bytes of the tail.
  const size_t highest = file.rfind(Signature);
  if (highest == std::string::npos || highest < low) return std::nullopt;
  // Go and libarchive: the highest whole record; Go's comment must end within the file.
  if (highest + EndRecordSize > file.size()) return std::nullopt;
  if (highest + EndRecordSize + Little(file, highest + LengthAt, 2) > file.size()) return std::nullopt;
  // A lower record of the tail whose comment reaches the chosen one.
  for (size_t lower = file.find(Signature, low); lower < highest; lower = file.find(Signature, lower + 1))
    if (lower + EndRecordSize + Little(file, lower + LengthAt, 2) >= highest) return std::nullopt;
  // The zip64 records a reader may read instead say what the plain one says.
  const auto agrees = [&](uint64_t plain, uint64_t full, uint64_t zip64) { return plain == full || plain == zip64; };
  std::optional<uint64_t> previous;
  for (const uint64_t z : Zip64Records(file, highest, false)) {
    if (!agrees(Little(file, highest + 8, 2), 0xFFFF, Little(file, z + 24, 8)) ||
        !agrees(Little(file, highest + 10, 2), 0xFFFF, Little(file, z + 32, 8)) ||
        !agrees(Little(file, highest + 12, 4), 0xFFFFFFFF, Little(file, z + 40, 8)) ||
        !agrees(Little(file, highest + 16, 4), 0xFFFFFFFF, Little(file, z + 48, 8)))
      return std::nullopt;
    if (previous && file.compare(*previous + 24, 32, file, z + 24, 32) != 0) return std::nullopt;
    previous = z;
  }
  const Directory d = DirectoryOf(file, highest);
  if (!d.empty) {
    const uint64_t size = d.end - d.start;
    if (d.start > d.end || size == 0 || d.entries > size / 46) return std::nullopt;
    if (!HoldsAt(file, d.start, "PK\x01\x02")) return std::nullopt;
  }
  // Behind a stub that begins with a local header: two archives, 7-Zip reads the first.
  if (d.offset < d.start && HoldsAt(file, 0, "PK\x03\x04")) return std::nullopt;
  // The walk: every header signed, within the directory, its member in front of it.
  const uint64_t archiveStart = d.start - std::min(d.offset, d.start);
  uint64_t at = d.start;
  newest = 0;
  for (uint64_t entry = 0; entry < d.entries; ++entry) {
    if (d.end - at < 46 || !HoldsAt(file, at, "PK\x01\x02")) return std::nullopt;
    const uint64_t local = Little(file, at + 42, 4);
    if (local != 0xFFFFFFFF && (archiveStart + local >= d.start || d.start - (archiveStart + local) < 30))
      return std::nullopt;
    const uint64_t rest = Little(file, at + 28, 2) + Little(file, at + 30, 2) + Little(file, at + 32, 2);
    newest = std::max(newest, static_cast<uint32_t>(Little(file, at + 12, 4)));
    if (d.end - at - 46 < rest) return std::nullopt;
    at += 46 + rest;
  }
  return highest;
}

// Whether a file named as a program passes the self-extractor test: the first mark, in
// front of the archive's directory, stands at an offset above 0.
bool MarkedBefore(const std::string& bytes, size_t end) {
  const size_t mark = bytes.find(ProgramMark);
  return mark != std::string::npos && mark > 0 && mark + ProgramMark.size() <= end;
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

void RunOne(const Rewrite& rewrite, const std::string& before, std::string comment) {
  const std::string what = Describe(rewrite);
  vnlfuzz::Scratch().write(rewrite.name, before);
  vnlfuzz::SetModification(rewrite.name, FormerTime);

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
  vnlfuzz::Require(!halt, what + ": one archive's bytes ended the run, exit code " + std::to_string(halt.value_or(0)));

  uint32_t newest = 0;
  std::optional<size_t> record = ReadersRecord(before, newest);
  if (record && rewrite.name == "SETUP.EXE" && !MarkedBefore(before, DirectoryOf(before, *record).start))
    record.reset();
  if (!record) {
    vnlfuzz::Require(result == 1, what + ": rewritten where a reader could take another end");
    vnlfuzz::Require(after == before, what + ": left alone, but the bytes changed");
    vnlfuzz::Require(vnlfuzz::SameTime(now, FormerTime), what + ": left alone, but the date changed");
    vnlfuzz::Require(vnl::Dates.LatestMember == 0, what + ": left alone with a newest member");
    vnlfuzz::Require(vnl::ArchiveFailure != vnl::FailureReason::None, what + ": left alone without a reason");
    return;
  }
  vnlfuzz::Require(result == 0, what + ": left alone, though every reader takes the record at " +
                                    std::to_string(*record));
  std::string expected = before.substr(0, *record + LengthAt);
  expected += static_cast<char>(comment.size() & 0xFF);
  expected += static_cast<char>(comment.size() >> 8);
  vnlfuzz::Require(after == expected + comment, what + ": not the readers' record's bytes and the comment");
  CheckDate(rewrite, now, started, finished, rewrite.mode == DateMode::Latest ? newest : 0);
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
