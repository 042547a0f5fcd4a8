// A power loss at any moment of a rewrite: the host's hook records what the rewrite wrote,
// cut, synced and dated, and every state a crash may leave of the file is checked: no byte
// below the record's comment length changed (every member stays readable), each byte of the
// length is the old or the new one, with --sync the length never reaches past the bytes
// present, and the next run makes the file exactly what a clean run makes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive_comment.h"
#include "archive_fixture.h"
#include "crash_states.h"
#include "pc/dos_files.h"
#include "run/run_records.h"

namespace {

using archivetest::ArchiveTest;
using archivetest::ReadFile;
using archivetest::WriteFile;
using vnl::DateMode;

constexpr size_t StatesAtACrashPoint = 256;  // every one up to this many, else as many at random
constexpr size_t LengthAt = 20;              // the comment length's offset in the end record
constexpr size_t RecordSize = 22;

// A comment of letters only: no end-record signature in it.
std::string Letters(size_t count, char first) {
  std::string text(count, first);
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>(first + i % 23);
  return text;
}

struct CrashCase {
  const char* what;
  std::string python;   // makes A.ZIP in the current directory
  std::string comment;  // stamped; empty with strip
  bool strip = false;
  bool sizeLimited = false;  // the write meets a file-size limit: the old tail is put back
};

std::string Zip(const std::string& members, const std::string& comment) {
  return "import zipfile\nz = zipfile.ZipFile('A.ZIP', 'w')\n" + members + "z.comment = " + comment + "\nz.close()\n";
}

const std::string TwoMembers =
    "z.writestr('one.txt', b'first member\\n' * 40)\nz.writestr('two.txt', b'second member\\n' * 90, "
    "zipfile.ZIP_DEFLATED)\n";

// A stored member sized so that the end record's comment length lies across byte 4096.
const std::string AcrossAPage =
    "import zipfile\n"
    "for size in range(3000, 4100):\n"
    "    z = zipfile.ZipFile('A.ZIP', 'w')\n"
    "    z.writestr('one.txt', b'x' * size)\n"
    "    z.comment = b'c' * 255\n"
    "    z.close()\n"
    "    data = open('A.ZIP', 'rb').read()\n"
    "    if data.rfind(b'PK\\x05\\x06') + 20 == 4095: break\n"
    "else: raise SystemExit(1)\n";

std::vector<CrashCase> Cases() {
  return {
      {"a 20-byte comment becoming 60 KB", Zip(TwoMembers, "b'" + Letters(20, 'a') + "'"), Letters(60000, 'A')},
      {"a 60 KB comment becoming 20 bytes", Zip(TwoMembers, "b'" + Letters(60000, 'a') + "'"), Letters(20, 'A')},
      {"40 bytes becoming 12", Zip(TwoMembers, "b'" + Letters(40, 'a') + "'"), Letters(12, 'A')},
      {"a strip", Zip(TwoMembers, "b'" + Letters(40, 'a') + "'"), "", true},
      {"a length field across byte 4096", AcrossAPage, Letters(256, 'A')},
      {"a zip64 archive",
       std::string("import os, shutil\nshutil.copy('") + VNL_CORPUS_DIR + "/infozip-zip64.zip', 'A.ZIP')\n"
       "os.chmod('A.ZIP', 0o644)\n",
       Letters(30, 'A')},
      {"the old tail put back under a file-size limit", Zip(TwoMembers, "b'" + Letters(20, 'a') + "'"),
       Letters(60000, 'A'), false, true},
  };
}

uint16_t LengthOf(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// Every member of each state reads back as it was in zipfile; with barriers, unzip -t and
// 7-Zip (where installed) find nothing wrong either: no length past the bytes present.
::testing::AssertionResult ReadByRealReaders(const std::string& before, const std::vector<std::string>& states,
                                             bool strict) {
  WriteFile("BEFORE.ZIP", before);
  std::string names;
  for (size_t i = 0; i < states.size(); ++i) {
    WriteFile("S" + std::to_string(i) + ".ZIP", states[i]);
    names += "'S" + std::to_string(i) + ".ZIP',";
  }
  const std::string code =
      "import shutil, subprocess, sys, zipfile\n"
      "def members(path):\n"
      "    with zipfile.ZipFile(path) as z:\n"
      "        return {n: z.read(n) for n in z.namelist()}\n"
      "want = members('BEFORE.ZIP')\n"
      "for name in [" + names + "]:\n"
      "    if members(name) != want: sys.exit(name + ': members differ')\n"
      "    if " + (strict ? "True" : "False") + ":\n"
      "        if subprocess.run(['unzip', '-tqq', name], capture_output=True).returncode != 0:\n"
      "            sys.exit(name + ': unzip -t')\n"
      "        if shutil.which('7z') and subprocess.run(['7z', 't', name], capture_output=True).returncode != 0:\n"
      "            sys.exit(name + ': 7z t')\n";
  if (archivetest::Python(code) != 0) return ::testing::AssertionFailure() << "a reader found a state wrong";
  return ::testing::AssertionSuccess();
}

class CrashStates : public ArchiveTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    crashtest::Stop();
    vnl::Options = vnl::HostOptions{};
    pc::dos::disk_reset();
    pc::dos::io_result();
    ArchiveTest::TearDown();
  }

  void Set(const CrashCase& c) {
    if (c.strip) {
      Strip();
    } else {
      Stamp(c.comment);
    }
  }

  int16_t RewriteWithLimit(const CrashCase& c, int64_t limit) {
    rlimit kept{};
    ::getrlimit(RLIMIT_FSIZE, &kept);
    if (c.sizeLimited) {
      rlimit low = kept;
      low.rlim_cur = static_cast<rlim_t>(limit);
      ::setrlimit(RLIMIT_FSIZE, &low);
    }
    const int16_t result = Rewrite("A.ZIP", DateMode::Latest);
    ::setrlimit(RLIMIT_FSIZE, &kept);
    return result;
  }
};

TEST_P(CrashStates, LoseNoMemberAndHealInTheNextRun) {
  vnl::Options.SyncEach = GetParam();
  for (const CrashCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(archivetest::Python(c.python), 0);
    const std::string before = ReadFile("A.ZIP");
    const size_t endPos = archivetest::EndRecordOffset(before);
    const size_t lengthAt = endPos + LengthAt;
    Set(c);
    // What a clean run makes of it, with no limit.
    ASSERT_EQ(Rewrite("A.ZIP", DateMode::Latest), 0);
    const std::string clean = ReadFile("A.ZIP");
    WriteFile("A.ZIP", before);
    if (c.sizeLimited) {
      ASSERT_EQ(RewriteWithLimit(c, static_cast<int64_t>(before.size()) + 100), 1);
      ASSERT_EQ(ReadFile("A.ZIP"), before) << "the old tail is put back";
    }
    crashtest::Start();
    RewriteWithLimit(c, static_cast<int64_t>(before.size()) + 100);
    const std::vector<crashtest::Step> steps = crashtest::Stop();
    ASSERT_FALSE(steps.empty());

    std::vector<std::string> sample;  // states real readers look at too
    const uint16_t oldLength = LengthOf(before, lengthAt);
    const uint16_t newLength = c.strip ? 0 : static_cast<uint16_t>(c.comment.size());
    size_t checked = 0;
    for (const int64_t piece : {512, 4096}) {
      for (const std::string& state : crashtest::CrashStates(before, steps, piece, StatesAtACrashPoint, 7)) {
        if (++checked % 7 == 1 && sample.size() < 8) sample.push_back(state);
        ASSERT_GE(state.size(), endPos + RecordSize);
        ASSERT_EQ(state.compare(0, lengthAt, before, 0, lengthAt), 0) << "bytes below the comment length changed";
        const uint16_t length = LengthOf(state, lengthAt);
        for (const int byte : {0, 1}) {
          const auto seen = static_cast<uint8_t>(state[lengthAt + byte]);
          ASSERT_TRUE(seen == ((oldLength >> (8 * byte)) & 0xFF) || seen == ((newLength >> (8 * byte)) & 0xFF))
              << "length " << length << " is neither " << oldLength << " nor " << newLength;
        }
        if (GetParam()) {
          ASSERT_LE(endPos + RecordSize + length, state.size()) << "a comment length past the bytes present";
        }
        // The next run mends it: exactly the clean run's file, or a failed archive as it was.
        WriteFile("A.ZIP", state);
        const int16_t healed = Rewrite("A.ZIP", DateMode::Latest);
        if (healed == 0) {
          ASSERT_EQ(ReadFile("A.ZIP"), clean) << "a state the next run did not mend";
        } else {
          ASSERT_EQ(ReadFile("A.ZIP"), state) << "a failed archive was changed";
        }
      }
    }
    EXPECT_GT(checked, 0u);
    EXPECT_TRUE(ReadByRealReaders(before, sample, GetParam()));
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, CrashStates, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithBarriers" : "AsUsual"; });

// The pure enumeration: a barrier makes what came before it durable; without one, each piece
// of a write may be there or not, and the size is any one seen since.
TEST(CrashStateEnumeration, GivesEveryCombinationOfPiecesAndSizes) {
  using crashtest::Step;
  const std::string before = "0123456789";
  std::vector<Step> steps = {{Step::Kind::Write, 8, "ab"}, {Step::Kind::Write, 0, "XY"}};
  // Pieces of 4: "ab" at 8 is one piece (8..10); "XY" one (0..2).
  const std::vector<std::string> states = crashtest::CrashStates(before, steps, 4, 1024, 1);
  const std::vector<std::string> expected = {"0123456789", "01234567ab", "XY23456789", "XY234567ab"};
  EXPECT_EQ(states, expected);

  steps = {{Step::Kind::Write, 10, "abcd"}, {Step::Kind::Sync, 0, ""}, {Step::Kind::Cut, 12, ""}};
  const std::vector<std::string> cut = crashtest::CrashStates(before, steps, 4, 1024, 1);
  // Before the sync the extension may be missing, half there (zeros) or whole; after it only
  // the cut is in doubt.
  using namespace std::string_literals;
  const std::vector<std::string> expectedCut = {"0123456789"s,     "0123456789\0\0\0\0"s, "0123456789\0\0cd"s,
                                                "0123456789ab"s,   "0123456789ab\0\0"s,   "0123456789abcd"s};
  std::vector<std::string> sorted(expectedCut.begin(), expectedCut.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(cut, sorted);
}

}  // namespace
