// No other hands on an archive while it is rewritten: an archive another descriptor has
// open is left alone; while one is held nobody else gets it open; one that changes under
// the write and the cut gets its former bytes and date back. The changes come from a hook
// in the host, between its calls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "archive/archive_comment.h"
#include "archive_fixture.h"
#include "driver/progress_marker.h"
#include "pc/host/host_files.h"
#include "test_machine.h"

namespace {

using archivetest::ArchiveTest;
using archivetest::ReadFile;
using host::files::Event;
using vnl::DateMode;

const std::string Board = "\r\n  The Board welcomes you\r\n  Call again!\r\n";
const std::string OldComment(3000, 'o');  // longer than the new one: the cut takes bytes

// Another writer: once, after the first host call of the given kind, it changes the file
// through the descriptor the rewrite holds (offset and count are the call's).
struct OtherWriter {
  static inline Event when = Event::Read;
  static inline std::function<void(int descriptor, int64_t offset, uint32_t count)> change;
  static inline bool done = false;
  static void Observe(int descriptor, Event event, int64_t offset, uint32_t count) {
    if (done || event != when) return;
    done = true;
    change(descriptor, offset, count);
  }
};

void Put(int descriptor, const std::string& bytes, int64_t at) {
  ASSERT_EQ(pwrite(descriptor, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
}

struct ChangeCase {
  const char* what;
  Event when;
  std::function<void(int descriptor, int64_t offset, uint32_t count)> change;
  bool restored;  // the rewrite wrote and put the former bytes back; else it never wrote
};

// Another process's open of the archive: refused at once while it is held (the open does
// not wait), else the descriptor.
struct Intruder {
  static inline std::string path;
  static inline int refusals = 0;
  static inline int attempts = 0;
  static void Observe(int, Event event, int64_t, uint32_t) {
    if (event != Event::Read || attempts > 0) return;
    for (const int mode : {O_WRONLY, O_RDONLY, O_RDWR | O_TRUNC}) {
      ++attempts;
      const int descriptor = open(path.c_str(), mode | O_NONBLOCK);
      if (descriptor >= 0) {
        close(descriptor);
      } else if (errno == EWOULDBLOCK) {
        ++refusals;
      }
    }
  }
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.what; }

const ChangeCase ChangeCases[] = {
    // After the cut, offset is the new length: the comment ends there.
    {"the new comment is overwritten after the cut", Event::Cut,
     [](int descriptor, int64_t length, uint32_t) { Put(descriptor, "X", length - 1); }, true},
    {"bytes are appended after the cut", Event::Cut,
     [](int descriptor, int64_t length, uint32_t) { Put(descriptor, "appended", length); }, true},
    {"the new record's fields are overwritten after the write", Event::Write,
     [](int descriptor, int64_t offset, uint32_t) { Put(descriptor, std::string(4, '\xFF'), offset + 4); }, true},
};

class ChangedUnderTheRewrite : public ArchiveTest, public ::testing::WithParamInterface<ChangeCase> {
 protected:
  void TearDown() override {
    host::files::observe(nullptr);
    vnl::Progress = nullptr;
    ArchiveTest::TearDown();
  }
};

TEST_P(ChangedUnderTheRewrite, FailsTheArchive) {
  const ChangeCase& c = GetParam();
  archivetest::CopyCorpus(dir, "infozip-store.zip", "A.ZIP");
  std::string bytes = ReadFile("A.ZIP");
  const size_t endPos = archivetest::EndRecordOffset(bytes);
  archivetest::PatchWord(bytes, endPos + 20, static_cast<uint16_t>(OldComment.size()));
  archivetest::WriteFile("A.ZIP", bytes.substr(0, endPos + 22) + OldComment);
  archivetest::SetModification(dir.file("A.ZIP"), "2003-04-05 06:07:08.987654321");
  const std::string before = ReadFile("A.ZIP");
  const timespec formerTime = archivetest::Modification("A.ZIP");

  vnl::ProgressMarker marker(10, 3, 60, 7, 1, 15, '\xFE', '\xB0');
  vnl::Progress = &marker;
  OtherWriter::when = c.when;
  OtherWriter::change = c.change;
  OtherWriter::done = false;
  host::files::observe(OtherWriter::Observe);
  Stamp(Board);
  EXPECT_EQ(Rewrite("A.ZIP", DateMode::Latest), 1);
  host::files::observe(nullptr);
  ASSERT_TRUE(OtherWriter::done);
  EXPECT_EQ(vnl::Dates.LatestMember, 0u);

  if (c.restored) {
    EXPECT_EQ(ReadFile("A.ZIP"), before);
    EXPECT_TRUE(archivetest::SameTime(archivetest::Modification("A.ZIP"), formerTime));
    EXPECT_EQ(marker.Position, 1);
  } else {
    EXPECT_EQ(ReadFile("A.ZIP").substr(0, before.size()), before) << "the rewrite wrote";
    EXPECT_EQ(marker.Position, 0) << "the marker stepped for an archive that was not written";
  }
  // Left alone, the archive is stamped by the next run.
  EXPECT_EQ(Rewrite("A.ZIP", DateMode::Latest), 0);
}

INSTANTIATE_TEST_SUITE_P(OtherWriters, ChangedUnderTheRewrite, ::testing::ValuesIn(ChangeCases), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

class HeldElsewhere : public ArchiveTest {
 protected:
  void TearDown() override {
    host::files::observe(nullptr);
    ArchiveTest::TearDown();
  }
};

// Held from before its size is taken until the close: a writer that comes while the tail is
// read gets no descriptor, so nothing it could write meets the rewrite.
TEST_F(HeldElsewhere, NobodyElseOpensAnArchiveWhileItIsRewritten) {
  archivetest::CopyCorpus(dir, "infozip-commented.zip", "A.ZIP");
  Intruder::path = dir.file("A.ZIP");
  Intruder::attempts = Intruder::refusals = 0;
  host::files::observe(Intruder::Observe);
  Stamp(Board);
  EXPECT_EQ(Rewrite("A.ZIP", DateMode::Latest), 0);
  host::files::observe(nullptr);
  EXPECT_EQ(Intruder::attempts, 3);
  EXPECT_EQ(Intruder::refusals, 3);
  EXPECT_TRUE(archivetest::ReadersAccept(dir.file("A.ZIP"), Board));
}

// A write lease is granted only while no other descriptor has the file open: another one,
// reading or writing, keeps the archive as it is.
TEST_F(HeldElsewhere, AnArchiveOpenInAnotherDescriptorIsLeftAlone) {
  archivetest::CopyCorpus(dir, "infozip-commented.zip", "A.ZIP");
  const std::string before = ReadFile("A.ZIP");
  for (const int mode : {O_RDONLY, O_WRONLY}) {
    const int other = open("A.ZIP", mode);
    ASSERT_GE(other, 0);
    Stamp(Board);
    EXPECT_EQ(Rewrite("A.ZIP", DateMode::Latest), 1) << mode;
    close(other);
    EXPECT_EQ(ReadFile("A.ZIP"), before) << mode;
  }
  EXPECT_EQ(Rewrite("A.ZIP", DateMode::Latest), 0);
  EXPECT_TRUE(archivetest::ReadersAccept(dir.file("A.ZIP"), Board));
}

}  // namespace
