// The journal's bytes: what is written reads back, and a record a crash tore or a byte
// flipped is passed over without losing the records behind it.
#include "archive/journal_records.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vnl::JournalContents;
using vnl::JournalEntry;
using vnl::JournalKind;
using vnl::JournalRun;

// Builds an entry whose values sit near the edges of their fields, so that a field written too
// narrow or without its sign would not read back. The tail's bytes are i * 7 cut to eight bits,
// and since 7 is odd they repeat only after 256 bytes. Entry(7, 2, 18) gives OldSize 5000000018
// and the name SETUP2.ZIP.
JournalEntry Entry(uint64_t run, uint64_t inode, size_t tailLength) {
  JournalEntry entry;
  entry.Run = run;
  entry.Device = 0x801;
  entry.Inode = inode;
  entry.TailStart = 5000000000;  // past 4 GiB
  entry.OldSize = entry.TailStart + static_cast<int64_t>(tailLength);
  entry.OldSeconds = -1;  // before 1970
  entry.OldNanoseconds = 999999999;
  entry.NewFields.fill(0xAB);
  entry.NewCommentLength = 65535;
  for (size_t i = 0; i < tailLength; ++i) entry.OldTail.push_back(static_cast<uint8_t>(i * 7));
  entry.Name = "SETUP" + std::to_string(inode) + ".ZIP";
  return entry;
}

// Builds a journal in memory through the encoders, header first, and decodes it again. Each append
// notes the buffer's size before encoding, which is where its record starts, so a test can damage
// a chosen record.
struct Journal {
  std::vector<uint8_t> Bytes;
  std::vector<size_t> RecordStarts;

  Journal() { vnl::EncodeJournalHeader(Bytes, "/srv/files"); }
  void Run(uint64_t number) {
    RecordStarts.push_back(Bytes.size());
    JournalRun run;
    run.Number = number;
    run.CommentLength = 12;
    run.CommentHash.fill(static_cast<uint8_t>(number));
    vnl::EncodeJournalRun(Bytes, run);
  }
  void Add(const JournalEntry& entry) {
    RecordStarts.push_back(Bytes.size());
    vnl::EncodeJournalEntry(Bytes, entry, entry.Name, entry.OldTail.data(), entry.OldTail.size());
  }
  // A mark for a whole run leaves inode at 0; one for a single file needs the inode its entry was
  // given. The device is the 0x801 that Entry uses.
  void Mark(JournalKind kind, uint64_t run, uint64_t inode = 0) {
    RecordStarts.push_back(Bytes.size());
    vnl::EncodeJournalMark(Bytes, kind, run, 0x801, inode);
  }
  JournalContents Read() const {
    JournalContents contents;
    // EXPECT, because an ASSERT macro returns without a value and would not compile in a function
    // that returns one. After a failed decode the caller still gets the contents as they stand.
    EXPECT_TRUE(vnl::DecodeJournal(Bytes.data(), Bytes.size(), contents));
    return contents;
  }
};

void ExpectSame(const JournalEntry& got, const JournalEntry& wanted) {
  EXPECT_EQ(got.Run, wanted.Run);
  EXPECT_EQ(got.Device, wanted.Device);
  EXPECT_EQ(got.Inode, wanted.Inode);
  EXPECT_EQ(got.OldSize, wanted.OldSize);
  EXPECT_EQ(got.OldSeconds, wanted.OldSeconds);
  EXPECT_EQ(got.OldNanoseconds, wanted.OldNanoseconds);
  EXPECT_EQ(got.TailStart, wanted.TailStart);
  EXPECT_EQ(got.NewFields, wanted.NewFields);
  EXPECT_EQ(got.NewCommentLength, wanted.NewCommentLength);
  EXPECT_EQ(got.Name, wanted.Name);
  EXPECT_EQ(got.OldTail, wanted.OldTail);
  EXPECT_EQ(got.NewSize(), wanted.TailStart + 18 + 65535);
}

TEST(JournalRecords, ReadBackAsWritten) {
  Journal journal;
  journal.Run(7);
  // A tail of 65553 bytes, more than 16 bits can count. The next entry's 18 bytes leave no room
  // for a comment.
  const JournalEntry longest = Entry(7, 1, 65535 + 18);
  const JournalEntry none = Entry(7, 2, 18);
  journal.Add(longest);
  journal.Add(none);
  journal.Mark(JournalKind::Withdrawn, 7, 2);
  journal.Mark(JournalKind::Undone, 7);
  const JournalContents contents = journal.Read();
  EXPECT_EQ(contents.Directory, "/srv/files");
  ASSERT_EQ(contents.Runs.size(), 1u);
  EXPECT_EQ(contents.Runs[0].Number, 7u);
  EXPECT_EQ(contents.Runs[0].CommentLength, 12u);
  ASSERT_EQ(contents.Entries.size(), 2u);
  ExpectSame(contents.Entries[0], longest);
  ExpectSame(contents.Entries[1], none);
  ASSERT_EQ(contents.Withdrawn.size(), 1u);
  EXPECT_EQ(contents.Withdrawn[0].Inode, 2u);
  EXPECT_EQ(contents.Undone, std::vector<uint64_t>{7});
  // One run, two entries and two marks; the header has no span. The last span must end where the
  // bytes do.
  ASSERT_EQ(contents.Spans.size(), 5u);
  EXPECT_EQ(contents.Spans[1].Length, vnl::JournalEntrySize(longest.Name.size(), longest.OldTail.size()));
  EXPECT_EQ(contents.Spans.back().Offset + contents.Spans.back().Length, journal.Bytes.size());
}

// Each way a record can be damaged: only that record is lost.
TEST(JournalRecords, ADamagedRecordIsPassedOverAndTheNextOnesRead) {
  struct Case {
    const char* Label;
    size_t Offset;  // into the second archive's record
    bool Cut;       // the record ends there (a torn append); else one byte there flips
  };
  const Case cases[] = {
      {"torn in its frame", 6, true},  {"torn in its old end", 200, true}, {"a flipped magic", 0, false},
      {"a flipped length", 5, false},  {"a flipped check", 9, false},      {"a flipped old end byte", 150, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Label);
    Journal whole;
    whole.Run(1);
    whole.Add(Entry(1, 10, 300));
    whole.Add(Entry(1, 11, 300));
    // The last record in whole is the entry for inode 11, so the run and entry 10 before it stay
    // intact.
    const size_t damaged = whole.RecordStarts.back() + test.Offset;
    Journal journal;
    journal.Bytes = whole.Bytes;
    if (test.Cut) {
      journal.Bytes.resize(damaged);
    } else {
      // Exclusive or with 0x40 turns over a single bit, so the byte differs whatever it held.
      journal.Bytes[damaged] ^= 0x40;
    }
    journal.Add(Entry(1, 12, 300));  // appended after the damage, as the next run would
    const JournalContents contents = journal.Read();
    // Inodes 10 and 12 remain. The decoder has to find the start of 12 by itself, since a torn
    // record or a wrong length does not lead there.
    ASSERT_EQ(contents.Entries.size(), 2u);
    EXPECT_EQ(contents.Entries[0].Inode, 10u);
    EXPECT_EQ(contents.Entries[1].Inode, 12u);
  }
}

TEST(JournalRecords, BytesThatAreNoJournalAreRefused) {
  JournalContents contents;
  const std::vector<uint8_t> empty;
  EXPECT_FALSE(vnl::DecodeJournal(empty.data(), 0, contents));
  const std::vector<uint8_t> other = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(vnl::DecodeJournal(other.data(), other.size(), contents));
  Journal cut;
  // The directory's name alone takes ten bytes, so ten bytes cannot hold a whole header.
  cut.Bytes.resize(10);  // the directory's name cut off
  EXPECT_FALSE(vnl::DecodeJournal(cut.Bytes.data(), cut.Bytes.size(), contents));
}

}  // namespace
