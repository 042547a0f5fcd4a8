// The directory search's compact match list: every field back as it went in, in byte order
// of the names, across blocks and for names of any length.
#include "pc/dos_match_list.h"

#include "pc/dos_search.h"
#include "pc/host/host_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using pc::dos::DirectoryEntry;
using pc::dos::MatchList;

DirectoryEntry Entry(std::string name, uint32_t number) {
  return DirectoryEntry{std::move(name), number * 7919u, static_cast<uint8_t>(number & 0x3F), ~number};
}

// What the list gives back, in its order.
std::vector<DirectoryEntry> Listed(const MatchList& list) {
  std::vector<DirectoryEntry> listed(list.size());
  for (size_t index = 0; index < list.size(); ++index) list.get(index, listed[index]);
  return listed;
}

void ExpectSame(const std::vector<DirectoryEntry>& listed, const std::vector<DirectoryEntry>& expected) {
  ASSERT_EQ(listed.size(), expected.size());
  for (size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(listed[index].name, expected[index].name);
    EXPECT_EQ(listed[index].size, expected[index].size);
    EXPECT_EQ(listed[index].attributes, expected[index].attributes);
    EXPECT_EQ(listed[index].time, expected[index].time);
  }
}

std::vector<DirectoryEntry> SortedByName(std::vector<DirectoryEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

TEST(MatchList, NamesComeInByteOrderWithHighBytesAfterLetters) {
  MatchList list;
  const std::vector<std::string> names = {"b.zip", "\xc3\xa9t\xc3\xa9.zip", "A.ZIP", "a", "a.zip", "B.zip", "a\x80"};
  for (size_t i = 0; i < names.size(); ++i) list.add(Entry(names[i], static_cast<uint32_t>(i)));
  list.sort_by_name();
  std::vector<std::string> order;
  for (const DirectoryEntry& entry : Listed(list)) order.push_back(entry.name);
  EXPECT_EQ(order,
            (std::vector<std::string>{"A.ZIP", "B.zip", "a", "a.zip", "a\x80", "b.zip", "\xc3\xa9t\xc3\xa9.zip"}));
}

// Tens of thousands of matches fill many blocks; names of every length up to the longest a
// block can hold, and one longer than a block, keep their bytes and their fields.
TEST(MatchList, HoldsEveryFieldAcrossBlocksAndForLongNames) {
  std::vector<DirectoryEntry> entries;
  for (uint32_t number = 0; number < 40000; ++number) {
    std::string name = "N" + std::to_string(number * 2654435761u % 1000003u) + ".ZIP";
    name.append(number % 300, static_cast<char>('a' + number % 26));
    entries.push_back(Entry(name, number));
  }
  entries.push_back(Entry(std::string(65536 - 11, 'L'), 1));  // a record of about a block
  entries.push_back(Entry(std::string(65535, 'M'), 2));       // a record longer than a block
  entries.push_back(Entry("", 3));
  MatchList list;
  for (const DirectoryEntry& entry : entries) list.add(entry);
  list.sort_by_name();
  ExpectSame(Listed(list), SortedByName(entries));
}

// Names that differ at each of their first bytes, by a high byte or a letter, and names
// that begin others, about the eight bytes that are compared at once.
TEST(MatchList, NamesDifferingNearTheirEighthByteComeInByteOrder) {
  std::set<std::string> names;
  for (size_t at = 0; at < 10; ++at) {
    for (const char differing : {'A', 'a', '\x80', '\xFF', '.'}) {
      std::string name = "ARCHIVE1.ZIP";
      name[at] = differing;
      names.insert(name);
      names.insert(name.substr(0, at + 1));
    }
  }
  std::vector<DirectoryEntry> entries;
  for (const std::string& name : names) entries.push_back(Entry(name, static_cast<uint32_t>(entries.size())));
  std::reverse(entries.begin(), entries.end());
  MatchList list;
  for (const DirectoryEntry& entry : entries) list.add(entry);
  list.sort_by_name();
  ExpectSame(Listed(list), SortedByName(entries));
}

// A directory of more matches than are sorted with their prefixes beside them is sorted
// by references alone, in the same order: names alike in their first eight bytes, names
// that begin others, high bytes.
TEST(MatchList, AVeryLargeListComesInTheSameByteOrder) {
  std::vector<DirectoryEntry> entries;
  for (uint32_t number = 0; number < 100000; ++number) {
    const uint32_t scrambled = number * 2654435761u % 1000003u;
    std::string name = (number % 3 == 0 ? "ARCHIVES" : "ARCHIVE\x80") + std::to_string(scrambled);
    if (number % 5 == 0) name.resize(number % 9);
    entries.push_back(Entry(name, number));
  }
  std::set<std::string> seen;
  std::erase_if(entries, [&](const DirectoryEntry& entry) { return !seen.insert(entry.name).second; });
  ASSERT_GT(entries.size(), 65536u);
  MatchList list;
  for (const DirectoryEntry& entry : entries) list.add(entry);
  list.sort_by_name();
  ExpectSame(Listed(list), SortedByName(entries));
}

// Host names of characters code page 437 lacks are held in the host's spelling, a third of
// the room for Cyrillic letters, and still come back as the program's text, in its byte order:
// whichever way each was added, mixed with names held as they stand, names that begin others
// within a character, and bytes that are no UTF-8.
class HostSpelledNames : public testing::TestWithParam<size_t> {};

TEST_P(HostSpelledNames, ComeBackAsTheProgramsTextInItsByteOrder) {
  const std::vector<std::string> hosts = {
      "Ð°Ð±.zip", "Ð°Ð±",  "Ð°Ð².zip", "Ð°", "Ð",     "Ð±Ð",
      "â¬.zip",     "â¬Ð°", "MÃ¼ller.zip",  "Mu.zip",   "ð", "aÿ",
      ".zip",             "â",         "z",                  "Ã©", "ÑÑ"};
  std::vector<DirectoryEntry> entries;
  for (size_t copy = 0; entries.size() < GetParam(); ++copy)
    for (size_t i = 0; i < hosts.size() && entries.size() < GetParam(); ++i)
      entries.push_back(Entry(host::text::to_dos(hosts[i] + (copy == 0 ? "" : std::to_string(copy))),
                              static_cast<uint32_t>(entries.size())));
  MatchList list;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i % 2 == 0) {
      list.add(entries[i]);
    } else {
      const DirectoryEntry& e = entries[i];
      list.add(e.name, host::text::to_host(e.name), e.size, e.attributes, e.time);
    }
  }
  list.sort_by_name();
  ExpectSame(Listed(list), SortedByName(entries));
}

INSTANTIATE_TEST_SUITE_P(KeyedAndByReference, HostSpelledNames, testing::Values(size_t{17}, size_t{70000}));

TEST(HostText, ComparesAsTheProgramsTextWouldCompare) {
  const std::vector<std::string> hosts = {"Ð°",     "Ð",         "Ð°Ð", "Ð±", "aÃ©",
                                          "aÃ ",    "aÃ",        "â¬", "",     "",
                                          "Ã©Ð", "Ã©Ð°"};
  for (const std::string& a : hosts)
    for (const std::string& b : hosts) {
      const int expected = host::text::to_dos(a).compare(host::text::to_dos(b));
      const int got = host::text::compare_as_dos(a, b);
      EXPECT_EQ(got < 0, expected < 0) << testing::PrintToString(a) << " " << testing::PrintToString(b);
      EXPECT_EQ(got == 0, expected == 0) << testing::PrintToString(a) << " " << testing::PrintToString(b);
    }
}

TEST(MatchList, ClearLeavesNoMatch) {
  MatchList list;
  list.add(Entry("A.ZIP", 1));
  list.sort_by_name();
  ASSERT_EQ(list.size(), 1u);
  list.clear();
  list.sort_by_name();
  EXPECT_EQ(list.size(), 0u);
  list.add(Entry("B.ZIP", 2));
  list.sort_by_name();
  ExpectSame(Listed(list), {Entry("B.ZIP", 2)});
}

}  // namespace
