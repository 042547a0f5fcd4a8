// Putting back an archive's former end from the journal its rewrite wrote: exactly, to the
// nanosecond, and only while the archive still ends as the rewrite left it.
#include "archive/archive_undo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_journal.h"
#include "archive_fixture.h"
#include "pc/host/host_files.h"
#include "test_machine.h"

namespace {

using archivetest::ArchiveTest;
using archivetest::ReadFile;
using archivetest::WriteFile;
using vnl::DateMode;
using vnl::FailureReason;

const std::string Board = "Stamped by the board\r\n";

// A fixture for one stamp and put-back cycle. StampOne must run first: it fills name_, before_,
// beforeTime_ and journal_, which PutBack and AsBefore then read.
class ArchiveUndo : public ArchiveTest {
 protected:
  // A corpus archive stamped by one run, its journal read back.
  void StampOne(const std::string& corpus) {
    name_ = archivetest::CopyCorpus(dir, corpus, "UP.ZIP");
    // The nanosecond digits are there on purpose: a put-back that restored only whole seconds
    // would fail AsBefore. The date must be set before beforeTime_ is taken and before the
    // rewrite, which sets a date of its own.
    archivetest::SetModification(name_, "2001-02-03 04:05:06.123456789");
    before_ = ReadFile(name_);
    beforeTime_ = archivetest::Modification(name_);
    Stamp(Board);
    ASSERT_EQ(Rewrite(name_, DateMode::Latest), 0);
    // The journal is closed before it is read back, so ReadDirectoryJournal meets a finished one.
    vnl::CloseRunJournals();
    vnl::PString problem;
    ASSERT_TRUE(vnl::ReadDirectoryJournal("", journal_, problem)) << problem;
    // Exactly one run and one entry make index 0 in PutBack the right one. Tests that stamp again
    // in a loop therefore remove the state directory after each pass.
    ASSERT_EQ(journal_.Contents.Runs.size(), 1u);
    ASSERT_EQ(journal_.Contents.Entries.size(), 1u);
  }
  // Gives 0 when the old end stands again and 1 when the archive is refused; the reason is then in
  // vnl::ArchiveFailure.
  int16_t PutBack() {
    return vnl::PutBackArchiveEnd(name_, journal_.Contents.Entries[0], journal_.Contents.Runs[0]);
  }
  bool AsBefore() const {
    return ReadFile(name_) == before_ && archivetest::SameTime(archivetest::Modification(name_), beforeTime_);
  }

  std::string name_;
  std::string before_;
  timespec beforeTime_{};
  vnl::DirectoryJournal journal_;
};

TEST_F(ArchiveUndo, PutsBackTheOldEndAndDateExactly) {
  for (const char* corpus : {"infozip-commented.zip", "python-empty.zip", "infozip-zip64.zip", "sfx-marked.exe"}) {
    SCOPED_TRACE(corpus);
    StampOne(corpus);
    // Without this check a rewrite that changed nothing would let the put-back pass with no work
    // done.
    ASSERT_NE(ReadFile(name_), before_);
    EXPECT_EQ(PutBack(), 0) << vnl::FailureReasonText(vnl::ArchiveFailure);
    EXPECT_TRUE(AsBefore());
    // Once more: already as it was, nothing to write.
    EXPECT_EQ(PutBack(), 0) << vnl::FailureReasonText(vnl::ArchiveFailure);
    EXPECT_TRUE(AsBefore());
    std::filesystem::remove_all(dir.file("state"));
  }
}

TEST_F(ArchiveUndo, AnArchiveChangedSinceIsLeftAsItIs) {
  struct Case {
    const char* Label;
    std::function<void(const std::string&)> Change;
    FailureReason Reason;
  };
  const Case cases[] = {
      {"a byte of the comment", [](const std::string& name) {
         std::string bytes = ReadFile(name);
         // Flips one bit in place, so the archive's size stays the same and only the content tells
         // of the change.
         bytes[bytes.size() - 3] ^= 1;
         WriteFile(name, bytes);
       }, FailureReason::ChangedSinceRun},
      {"a byte more at the end", [](const std::string& name) { WriteFile(name, ReadFile(name) + "x"); },
       FailureReason::ChangedSinceRun},
      {"a byte of the record", [](const std::string& name) {
         std::string bytes = ReadFile(name);
         // Offset 12 of the end record is the low byte of the central directory's size, so this
         // change lies in the fixed fields, not in the comment.
         bytes[archivetest::EndRecordOffset(bytes) + 12] ^= 1;
         WriteFile(name, bytes);
       }, FailureReason::ChangedSinceRun},
      // Made while the old one still stands, as an upload is: an inode of its own.
      {"another file under its name", [](const std::string& name) {
         // The copy holds the same bytes, so a comparison of contents alone would let the put-back
         // go ahead.
         WriteFile(name + ".NEW", ReadFile(name));
         std::filesystem::rename(name + ".NEW", name);
       }, FailureReason::ReplacedSinceRun},
      {"renamed", [](const std::string& name) { std::filesystem::rename(name, name + ".OLD"); },
       FailureReason::Vanished},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Label);
    StampOne("infozip-commented.zip");
    test.Change(name_);
    // Taken after the change and before the put-back. It stays empty when the case renamed the
    // file away, and the comparison below is then skipped.
    const std::string changed = std::filesystem::exists(name_) ? ReadFile(name_) : std::string();
    EXPECT_EQ(PutBack(), 1);
    EXPECT_EQ(vnl::ArchiveFailure, test.Reason);
    if (!changed.empty()) {
      EXPECT_EQ(ReadFile(name_), changed);
    }
    std::filesystem::remove_all(dir.file("state"));
    // Only the renamed case leaves this file; for the others remove finds nothing and just returns
    // false.
    std::filesystem::remove(name_ + ".OLD");
  }
}

struct Written {
  int64_t Offset;
  uint32_t Count;
};
// Global because RecordWrite is a free function that gets no context argument. The writes stand in
// the order they were made, which is what the test compares.
std::vector<Written> Writes;
void RecordWrite(int, host::files::Event event, int64_t offset, uint32_t count) {
  if (event == host::files::Event::Write) Writes.push_back({offset, count});
}

// As usual the old end goes back in one write; with --sync its comment first, then the
// fields that give the comment's length, so no crash shows a length past the bytes there.
TEST_F(ArchiveUndo, WithSyncTheCommentGoesBeforeItsLength) {
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "--sync" : "as usual");
    StampOne("infozip-commented.zip");
    const int64_t tailStart = journal_.Contents.Entries[0].TailStart;
    const size_t oldLength = journal_.Contents.Entries[0].OldTail.size();
    vnl::Options.SyncEach = sync;
    // Cleared after StampOne, and the observer is set only around PutBack, so the rewrite's own
    // writes are not counted.
    Writes.clear();
    host::files::observe(RecordWrite);
    const int16_t result = PutBack();
    host::files::observe(nullptr);
    vnl::Options.SyncEach = false;
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(AsBefore());
    std::vector<std::pair<int64_t, uint32_t>> got;
    for (const Written& write : Writes) got.emplace_back(write.Offset, write.Count);
    // 18 is what the 22-byte end record has left after its 4-byte signature, the comment's length
    // being the last two bytes. With an old tail of 40 bytes, --sync writes 22 bytes at tailStart
    // + 18 and then 18 at tailStart; otherwise all 40 go at tailStart.
    const std::vector<std::pair<int64_t, uint32_t>> wanted =
        sync ? std::vector<std::pair<int64_t, uint32_t>>{{tailStart + 18, static_cast<uint32_t>(oldLength - 18)},
                                                         {tailStart, 18u}}
             : std::vector<std::pair<int64_t, uint32_t>>{{tailStart, static_cast<uint32_t>(oldLength)}};
    EXPECT_EQ(got, wanted);
    std::filesystem::remove_all(dir.file("state"));
  }
}

TEST_F(ArchiveUndo, ADryRunChecksAndWritesNothing) {
  StampOne("infozip-commented.zip");
  const std::string stamped = ReadFile(name_);
  // Set only after StampOne, whose rewrite must really write. A dry put-back still reports 0, but
  // the stamped bytes stay.
  vnl::Options.DryRun = true;
  const int16_t result = PutBack();
  vnl::Options.DryRun = false;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(name_), stamped);
}

}  // namespace
