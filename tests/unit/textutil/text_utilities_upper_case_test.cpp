// Upper-casing in code page 437: the built-in table, the DOS country case map, and the
// name comparison of the DOS layer that goes through the program's table.
#include <gtest/gtest.h>

#include "pc/dos_system.h"
#include "pc/machine.h"
#include "test_machine.h"
#include "textutil/text_utilities.h"

namespace vnl {
namespace {

// 80h..A5h as the built-in table gives them.
const uint8_t BuiltIn[38] = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92,
    0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5,
};

// A country whose case map keeps every accented letter as it is.
std::array<uint8_t, 38> IdentityCaseMap() {
  std::array<uint8_t, 38> map{};
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(0x80 + i);
  return map;
}

uint8_t Up(uint8_t c) { return static_cast<uint8_t>(UpCaseChar(static_cast<char>(c))); }

void StartWith(const pc::MachineProfile& profile) {
  vnltest::PowerOn(profile);
  InitTextUtilities();
}

pc::MachineProfile WithoutCaseMap() {
  pc::MachineProfile profile = pc::host_profile(25);
  profile.case_map.reset();
  return profile;
}

void ExpectBuiltInTable() {
  for (unsigned c = 0x80; c <= 0xA5; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(Up(static_cast<uint8_t>(c)), BuiltIn[c - 0x80]);
  }
}

TEST(UpCaseChar, BuiltInTableWithoutACaseMap) {
  StartWith(WithoutCaseMap());
  ExpectBuiltInTable();
  EXPECT_EQ(Up(0x82), 'E');   // é
  EXPECT_EQ(Up(0xA4), 0xA5);  // ñ -> Ñ
  EXPECT_EQ(Up(0x84), 0x8E);  // ä -> Ä
  EXPECT_EQ(Up(0x8E), 0x8E);  // Ä stays
}

TEST(UpCaseChar, AsciiAndTheRestOfTheCodePage) {
  StartWith(WithoutCaseMap());
  for (unsigned c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    const unsigned expected = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    EXPECT_EQ(Up(static_cast<uint8_t>(c)), expected);
  }
  for (unsigned c = 0xA6; c <= 0xFF; ++c) {  // α (E0h) and every other character stay
    SCOPED_TRACE(c);
    EXPECT_EQ(Up(static_cast<uint8_t>(c)), c);
  }
  EXPECT_EQ(UpCaseChar('z'), 'Z');
  EXPECT_EQ(UpCaseChar('{'), '{');
  EXPECT_EQ(UpCaseChar('`'), '`');
}

TEST(UpCaseChar, TakesTheCountryCaseMap) {
  pc::MachineProfile profile = pc::host_profile(25);
  profile.case_map = IdentityCaseMap();
  (*profile.case_map)[0x84 - 0x80] = 0x41;  // this country writes Ä as A
  StartWith(profile);
  EXPECT_EQ(Up(0x81), 0x81);
  EXPECT_EQ(Up(0x82), 0x82);
  EXPECT_EQ(Up(0x84), 'A');
  EXPECT_EQ(Up(0xA4), 0xA4);
  EXPECT_EQ(UpCaseChar('q'), 'Q');  // letters a to z never go through the case map
  EXPECT_EQ(Up(0xE0), 0xE0);
}

TEST(UpCaseChar, KeepsTheBuiltInTableWhereDosGivesNoCaseMap) {
  pc::MachineProfile dos2 = pc::host_profile(25);
  dos2.dos_major = 2;
  dos2.dos_minor = 11;
  dos2.case_map = IdentityCaseMap();  // DOS 2 is not asked for it
  StartWith(dos2);
  ExpectBuiltInTable();

  pc::MachineProfile refused = pc::host_profile(25);
  refused.country_info = false;
  refused.case_map = IdentityCaseMap();
  StartWith(refused);
  ExpectBuiltInTable();
}

TEST(UpCaseChar, StartUpReplacesAnEarlierCountrysTable) {
  pc::MachineProfile profile = pc::host_profile(25);
  profile.case_map = IdentityCaseMap();
  StartWith(profile);
  EXPECT_EQ(Up(0x81), 0x81);
  StartWith(WithoutCaseMap());
  EXPECT_EQ(Up(0x81), 0x9A);
}

TEST(UpperCaseStr, EveryCharacterKeepingTheLength) {
  StartWith(WithoutCaseMap());
  EXPECT_EQ(UpperCaseStr("commentfile=c:\\logo"), "COMMENTFILE=C:\\LOGO");
  EXPECT_EQ(UpperCaseStr("m\x81"
                         "de \x84rger\xA4"),
            "M\x9A"
            "DE \x8E"
            "RGER\xA5");
  EXPECT_EQ(UpperCaseStr(PString("a\0b", 3)), PString("A\0B", 3));
  EXPECT_EQ(UpperCaseStr(""), "");
}

TEST(InitTextUtilities, NamesAreComparedThroughTheProgramsTable) {
  pc::MachineProfile profile = pc::host_profile(25);
  profile.case_map = IdentityCaseMap();
  (*profile.case_map)[0x81 - 0x80] = 0x9A;
  StartWith(profile);
  EXPECT_EQ(pc::dos::name_upper_case('a'), 'A');
  EXPECT_EQ(static_cast<uint8_t>(pc::dos::name_upper_case('\x81')), 0x9A);
  EXPECT_EQ(static_cast<uint8_t>(pc::dos::name_upper_case('\x82')), 0x82);
}

}  // namespace
}  // namespace vnl
