// The archives of a run over its masks: every mask's matches in the order the masks are
// given, each file once however many masks match it and however its directory is spelled,
// masks that match nothing passed over, and the count's walk finding the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/archive_masks.h"
#include "driver_machine.h"
#include "textutil/text_utilities.h"

namespace {

using vnl::ArchiveWalk;

// What a walk gives: the mask that found each match, and the match.
std::vector<std::string> Walked(const std::vector<std::string>& masks, vnl::WalkPurpose purpose) {
  vnl::Settings.FileMasks.assign(masks.begin(), masks.end());
  std::vector<std::string> found;
  ArchiveWalk walk;
  for (bool more = vnl::FirstArchive(walk, purpose); more; more = vnl::NextArchive(walk))
    found.push_back(vnl::WalkMask(walk) + " " + walk.Search.entry.name);
  return found;
}

struct MaskCase {
  const char* what;
  std::vector<std::string> masks;
  std::vector<std::string> walked;  // "mask name", in the batch's order
};

class ArchiveMasks : public testing::Test {
 protected:
  void SetUp() override {
    drivertest::ResetRunRecords();
    vnltest::PowerOn();
    vnl::InitTextUtilities();
    for (const char* name : {"A1.ZIP", "A2.ZIP", "B.ZIP", "C.ZIP", "NOTES.TXT"}) dir.write(name, "x");
    std::filesystem::create_directory(dir.file("SUB"));
    for (const char* name : {"A1.ZIP", "D.ZIP"}) dir.write(std::string("SUB/") + name, "x");
  }
  vnltest::ScratchDir dir;
};

TEST_F(ArchiveMasks, EachFileOnceInTheOrderOfTheMasks) {
  const MaskCase cases[] = {
      {"one mask: its matches by name", {"*.ZIP"}, {"*.ZIP A1.ZIP", "*.ZIP A2.ZIP", "*.ZIP B.ZIP", "*.ZIP C.ZIP"}},
      {"a narrower mask first", {"A*.ZIP", "*.ZIP"},
       {"A*.ZIP A1.ZIP", "A*.ZIP A2.ZIP", "*.ZIP B.ZIP", "*.ZIP C.ZIP"}},
      {"a wider mask first", {"*.ZIP", "A*.ZIP"}, {"*.ZIP A1.ZIP", "*.ZIP A2.ZIP", "*.ZIP B.ZIP", "*.ZIP C.ZIP"}},
      {"a name, then a mask that matches it", {"C.ZIP", "*.ZIP"},
       {"C.ZIP C.ZIP", "*.ZIP A1.ZIP", "*.ZIP A2.ZIP", "*.ZIP B.ZIP"}},
      {"a mask, then a name it matched", {"?.ZIP", "B.ZIP", "A1.ZIP"}, {"?.ZIP B.ZIP", "?.ZIP C.ZIP", "A1.ZIP A1.ZIP"}},
      {"one name twice, in either case", {"B.ZIP", "b.zip"}, {"B.ZIP B.ZIP"}},
      {"one directory spelled three ways", {"A*.ZIP", "./A*.ZIP", "SUB/../A?.ZIP"}, {"A*.ZIP A1.ZIP", "A*.ZIP A2.ZIP"}},
      {"a name found in two directories is two files", {"A1.ZIP", "SUB/*.ZIP"},
       {"A1.ZIP A1.ZIP", "SUB/*.ZIP A1.ZIP", "SUB/*.ZIP D.ZIP"}},
      {"masks that match nothing are passed over", {"X*.ZIP", "C.ZIP", "MISSING/*.ZIP", "NONE.ZIP", "D*.ZIP"},
       {"C.ZIP C.ZIP"}},
      {"another extension", {"*.TXT"}, {"*.TXT NOTES.TXT"}},
      {"no mask matches anything", {"X*.ZIP", "Y.ZIP"}, {}},
      {"no mask at all", {}, {}},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Walked(c.masks, vnl::WalkPurpose::Batch), c.walked);
    // The count takes each mask's matches unsorted, but the same files.
    std::vector<std::string> counted = Walked(c.masks, vnl::WalkPurpose::Count);
    std::vector<std::string> expected = c.walked;
    std::sort(counted.begin(), counted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(counted, expected);
  }
}

TEST_F(ArchiveMasks, WalkMaskNamesTheMaskOfTheCurrentMatch) {
  vnl::Settings.FileMasks = {"NONE.ZIP", "B.ZIP", "SUB/*.ZIP"};
  ArchiveWalk walk;
  ASSERT_TRUE(vnl::FirstArchive(walk));
  EXPECT_EQ(walk.Mask, 1u);
  EXPECT_EQ(vnl::WalkMask(walk), "B.ZIP");
  ASSERT_TRUE(vnl::NextArchive(walk));
  EXPECT_EQ(walk.Mask, 2u);
  EXPECT_EQ(vnl::WalkMask(walk), "SUB/*.ZIP");
  ASSERT_TRUE(vnl::NextArchive(walk));
  EXPECT_FALSE(vnl::NextArchive(walk));
}

}  // namespace
