// Archive tests: readers' views, file times, corpus facts and the rewrite as the batch calls it.
#include "archive_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "archive/archive_comment.h"
#include "driver/progress_marker.h"
#include "driver/run_sequence.h"
#include "pc/dos_date.h"
#include "pc/dos_files.h"
#include "pc/dos_search.h"
#include "run/run_calls.h"

namespace archivetest {

namespace {

// Prepares archives and the program's global state for the archive tests, and checks the results
// with outside tools. A test usually copies a corpus file, picks Stamp or Strip, and then calls
// Rewrite, which hands over to the program's own rewriting routine. Stamp and Strip pass their
// choice through the globals Settings and Comment, so one of them must come before Rewrite.
// ReadersAccept then compares what Python's zipfile, unzip and zipinfo make of the file.
constexpr uint32_t FirstDosMoment = 0x00210000;  // 1 January 1980 00:00:00

// Keeps blanks and dollar signs literal in a shell command. The text itself must hold no single
// quote, which would end the quoting.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// What unzip -z prints: line ends as LF, and always a last line end.
std::string AsUnzipShowsIt(const std::string& comment) {
  std::string shown;
  for (size_t i = 0; i < comment.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a", CR, LF, "b" becomes "a", LF, "b", LF. A
    // lone CR stays, and an empty comment stays empty.
    if (comment[i] == '\r' && i + 1 < comment.size() && comment[i + 1] == '\n') continue;
    shown += comment[i];
  }
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  return shown;
}

// Two digits make one byte, so "504B" gives "PK"; an odd digit at the end is ignored.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

ZipfileView ViewWithZipfile(const std::string& path) {
  const std::string script = std::string(VNL_SOURCE_DIR) + "/tests/support/zip_view.py";
  std::istringstream lines(vnltest::ShellOutput("python3 " + Quoted(script) + " " + Quoted(path) + " 2>/dev/null"));
  ZipfileView view;
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first blank separates key and value, so values may hold blanks themselves. A line
    // without a blank is a key with an empty value.
    const size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "comment") view.comment = FromHex(value);
    if (key == "member") view.members += value + "\n";
    if (key == "newest") view.newest = static_cast<uint32_t>(std::stoul(value));
    // The view counts as opened only once this line arrives; a script that stops earlier leaves it
    // unopened.
    if (key == "test") {
      view.test = value;
      view.opened = true;
    }
  }
  return view;
}

::testing::AssertionResult ReadersAccept(const std::string& path, const std::string& comment, ZipfileView* seen) {
  const ZipfileView view = ViewWithZipfile(path);
  // Handed over before the first check, so the caller has the view even when the result is a
  // failure.
  if (seen != nullptr) *seen = view;
  if (!view.opened) return ::testing::AssertionFailure() << "zipfile cannot read " << path;
  if (view.test != "None") return ::testing::AssertionFailure() << "zipfile finds member " << view.test << " bad";
  if (view.comment != comment) return ::testing::AssertionFailure() << "zipfile shows the comment " << view.comment;
  // unzip and zipinfo report an archive without members as empty, with status 1.
  const bool empty = view.members.empty();
  // The echoed status joins the captured output, so one comparison covers both: a good archive
  // gives exactly "status 0" and any extra message fails.
  const std::string tested = vnltest::ShellOutput("unzip -tqq " + Quoted(path) + " 2>&1; echo status $?");
  if (tested != "status 0\n" && !(empty && tested.find("zipfile is empty") != std::string::npos))
    return ::testing::AssertionFailure() << "unzip -t: " << tested;
  const int listed = vnltest::Shell("zipinfo " + Quoted(path) + " >/dev/null 2>&1");
  if (listed != 0 && !(empty && listed == 1)) return ::testing::AssertionFailure() << "zipinfo status " << listed;
  const std::string shown = vnltest::ShellOutput("unzip -z " + Quoted(path) + " 2>&1");
  // The whole output must match, heading included. Without a comment, the heading line is all that
  // is expected.
  const std::string expected = "Archive:  " + path + "\n" + AsUnzipShowsIt(comment);
  if (shown != expected) return ::testing::AssertionFailure() << "unzip -z shows " << shown;
  return ::testing::AssertionSuccess();
}

timespec Modification(const std::string& path) {
  struct stat facts {};
  stat(path.c_str(), &facts);
  return facts.st_mtim;
}

// Uses local time, as DOS times carry no zone. The C fields count years from 1900 and months from
// 0, so January 1990 arrives as 90 and 0 and is packed as 1990 and 1.
uint32_t PackedModification(const std::string& path) {
  const time_t seconds = Modification(path).tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  return pc::dos::pack_date_time({static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
                                  static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_hour),
                                  static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(local.tm_sec)});
}

// Changes the modification time alone; touch reads the date as local time unless it names a zone.
void SetModification(const std::string& path, const char* touchDate) {
  vnltest::Shell("touch -m -d '" + std::string(touchDate) + "' " + Quoted(path));
}

// Compares down to the nanosecond, so it also notices a rewrite within the same second.
bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A packed zero has month 0 and day 0, which is no date, so the earliest DOS moment is expected in
// its place.
uint32_t AsSet(uint32_t packed) { return packed == 0 ? FirstDosMoment : packed; }

// Returns the copy's name, not its full path. The mode is set outright so that the owner can write
// to the copy whatever mode it came with.
std::string CopyCorpus(const vnltest::ScratchDir& dir, const std::string& corpusName, const std::string& as) {
  const std::string path = dir.copyCorpus(corpusName, as);
  chmod(path.c_str(), 0644);
  return as.empty() ? corpusName : as;
}

uint32_t ManifestNewest(const std::string& corpusName) {
  // Python reads the manifest once, on the first call, and later calls use the kept table. A name
  // that is not in it makes at() throw.
  static const std::map<std::string, uint32_t> newest = [] {
    // The code stands in double quotes for the shell, so it uses only single quotes itself. The
    // line break is needed because Python allows no for statement after a semicolon.
    const std::string code =
        "import json,sys\nfor name, facts in json.load(open(sys.argv[1])).items(): print(name, facts['newest_dos'])";
    const std::string manifest = std::string(VNL_CORPUS_DIR) + "/manifest.json";
    std::istringstream lines(vnltest::ShellOutput("python3 -c \"" + code + "\" " + Quoted(manifest)));
    std::map<std::string, uint32_t> table;
    std::string name;
    unsigned long value;
    while (lines >> name >> value) table[name] = static_cast<uint32_t>(value);
    return table;
  }();
  return newest.at(corpusName);
}

// The script lies in the current directory while it runs, so relative paths in the code start
// there. WriteFile has closed it before Python starts.
int Python(const std::string& code) {
  WriteFile("make_fixture.py", code);
  const int status = vnltest::Shell("python3 make_fixture.py");
  std::remove("make_fixture.py");
  return status;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Stores the low byte first, as ZIP fields are laid out: 1234h becomes 34h, 12h. Both positions
// must already exist, since the string is not extended.
void PatchWord(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// Searches from the back, because the same four bytes may occur earlier in member data. The
// archive comment must not hold them; without any match the result is npos.
size_t EndRecordOffset(const std::string& bytes) { return bytes.rfind(std::string("PK\x05\x06", 4)); }

void CloseFilesLeftOpen(const vnltest::ScratchDir& dir) {
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) return;
  std::vector<int> left;
  while (const dirent* entry = readdir(descriptors)) {
    char target[4096] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    // The added slash keeps a sibling directory whose name merely starts the same from matching.
    // Entries that are no links give a negative length and are skipped.
    if (length > 0 && std::string(target, static_cast<size_t>(length)).rfind(dir.path() + "/", 0) == 0)
      left.push_back(std::atoi(entry->d_name));
  }
  closedir(descriptors);
  // Closing waits until the listing is finished, since each close changes the directory being
  // read.
  for (const int descriptor : left) close(descriptor);
}

// The rewrite works through globals, so they return to their defaults here and no test inherits
// another's mode, dates or comment.
void ArchiveTest::SetUp() {
  vnltest::PowerOn();
  pc::dos::io_result();
  vnl::Settings = vnl::RunSettings{};
  vnl::Dates = vnl::ArchiveDates{};
  vnl::Comment = vnl::CommentBuffer{};
  vnl::Options = vnl::HostOptions{};
  vnl::Progress = nullptr;
  vnl::InstallRunCalls(vnl::StepProgress, vnl::FatalError);  // as the run installs them
}

// The global may still point into this fixture's comment_, which is destroyed with the fixture, so
// the pointer is dropped first.
void ArchiveTest::TearDown() { vnl::Comment = vnl::CommentBuffer{}; }

// The fixture keeps its own copy because the global holds only a pointer. That pointer is taken
// after the assignment, which may move the bytes. The length has 16 bits, so a comment may have at
// most 65535 bytes.
void ArchiveTest::Stamp(const std::string& commentBytes) {
  comment_ = commentBytes;
  vnl::Settings.StripMode = false;
  vnl::Comment.Data = reinterpret_cast<uint8_t*>(comment_.data());
  vnl::Comment.Length = static_cast<uint16_t>(comment_.size());
}

// Also empties the buffer, so that nothing from an earlier Stamp stays behind.
void ArchiveTest::Strip() {
  vnl::Settings.StripMode = true;
  vnl::Comment = vnl::CommentBuffer{};
}

int16_t ArchiveTest::Rewrite(const std::string& name, vnl::DateMode mode) {
  vnl::Settings.DateMode = mode;
  pc::dos::SearchRec search;
  // A file that is not found gives directory date 0, but the rewrite is still called, so the
  // returned code is its own answer.
  const bool found = pc::dos::find_first(name, pc::dos::attribute::Archive, search) == 0;
  vnl::Dates.DirectoryDate = found ? search.entry.time : 0;
  vnl::Dates.LatestMember = 0xDEADBEEF;  // the rewrite must start from nothing
  return vnl::RewriteArchiveComment(name);
}

}  // namespace archivetest
