// DOS directory search: the whole directory read at find-first, matches sorted by name.
#include "pc/dos_search.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pc/dos_file_time.h"
#include "pc/dos_files.h"
#include "pc/dos_host_errors.h"
#include "pc/dos_system.h"
#include "pc/host/host_files.h"
#include "pc/host/host_text.h"
#include "pc/host/host_walk.h"
#include "pc/interrupts.h"

namespace pc::dos {
namespace {

constexpr int64_t LargestFindSize = 0xFFFFFFFF;  // what the find record's size field holds

bool has_wildcards(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

// DOS reads "NAME." as no extension at all (but "NAME.." as it stands).
bool no_extension_rule(std::string_view pattern) {
  return pattern.size() >= 2 && pattern.back() == '.' && pattern[pattern.size() - 2] != '.';
}

// '?' is one character and '*' any run, compared through the name upper-casing. A host
// character that stands in the name as a sequence is one character.
bool glob_match(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  // A '*' tries one pattern character against each place in turn: it is upper-cased once.
  size_t upper_at = std::string_view::npos;
  char upper = 0;
  const auto same = [&](size_t at, char character) {
    if (pattern[at] == character) return true;
    if (at != upper_at) {
      upper_at = at;
      upper = name_upper_case(pattern[at]);
    }
    return upper == name_upper_case(character);
  };
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += host::text::character_length(name, n);
    } else if (p < pattern.size() && same(p, name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      resume += host::text::character_length(name, resume);
      n = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// What one pass over a host name's bytes tells.
enum NameFact : uint8_t {
  Converted = 1,  // the program holds the name converted: not host::text::same_in_both
  Refused = 2,    // no DOS directory could hold it: see dos_can_hold
};
constexpr std::array<uint8_t, 256> ByteFacts = [] {
  std::array<uint8_t, 256> facts{};
  for (size_t byte = 0; byte < 0x100; ++byte)
    if (!host::text::same_in_both(static_cast<char>(byte))) facts[byte] |= Converted;
  for (size_t byte = 0; byte < 0x20; ++byte) facts[byte] |= Refused;
  for (const char c : {'\\', '/', ':', '\x7F'}) facts[static_cast<unsigned char>(c)] |= Refused;
  return facts;
}();

uint8_t name_facts(std::string_view host_name) {
  uint8_t facts = 0;
  for (const char c : host_name) facts |= ByteFacts[static_cast<unsigned char>(c)];
  return facts;
}

// Whether a DOS directory could hold the name: no separator, no drive colon, no control
// character. Any other name is never listed, so a listed name is always one entry of the
// searched directory and cannot become a path elsewhere when it is joined to the mask's.
bool dos_can_hold(std::string_view host_name, uint8_t facts) { return (facts & Refused) == 0 && !host_name.empty(); }

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// The attribute byte of a file or directory.
uint8_t attributes_of(const host::files::FileInfo& info, bool hidden) {
  uint8_t attributes = hidden ? attribute::Hidden : 0;
  if (info.kind == host::files::Kind::Directory) return attributes | attribute::Directory;
  return attributes | attribute::Archive | (info.owner_writable ? 0 : attribute::ReadOnly);
}

void take_facts(const host::files::FileInfo& info, uint8_t attributes, DirectoryEntry& entry) {
  // Never wrapped: a file of 4 GB and some bytes is no file of those few bytes.
  entry.size = static_cast<uint32_t>(std::min<int64_t>(info.size, LargestFindSize));
  entry.attributes = attributes;
  entry.time = pack_local_time(info.modified.seconds);
}

// Whether an entry's kind and name pass the attribute mask: regular files always,
// directories and hidden (dot) names only when asked for, nothing else ever, and only a
// name DOS can hold (as the host spells it); name is the DOS name.
bool admitted(bool can_hold, std::string_view name, host::files::Kind kind, uint8_t wanted) {
  if (!can_hold) return false;
  if (is_hidden(name) && (wanted & attribute::Hidden) == 0) return false;
  if (kind == host::files::Kind::Directory && (wanted & attribute::Directory) == 0) return false;
  return kind == host::files::Kind::Regular || kind == host::files::Kind::Directory;
}

// The DOS name (made from host_name) as a match, with the facts of info, or without (0)
// when only its kind is known.
void add_match(std::string_view name, std::string_view host_name, const host::files::FileInfo& info, bool kind_only,
               MatchList& matches) {
  if (kind_only) {
    matches.add(name, host_name, 0, 0, 0);
    return;
  }
  DirectoryEntry facts;
  take_facts(info, attributes_of(info, is_hidden(name)), facts);
  matches.add(name, host_name, facts.size, facts.attributes, facts.time);
}

// A name without wildcards names one file: the one an open of that name finds.
uint16_t find_one(int directory, const std::string& name, uint8_t wanted, MatchList& matches) {
  const std::string found = host::walk::choose_entry(directory, name, name_upper_case, host::walk::Choice::AsWritten);
  host::files::FileInfo info;
  const uint16_t code = error_code(host::files::entry_info_at(directory, found, info));
  if (code != error::None) return code == error::FileNotFound ? error::NoMoreFiles : code;
  const std::string name_held = host::text::to_dos(found);
  if (admitted(dos_can_hold(found, name_facts(found)), name_held, info.kind, wanted))
    add_match(name_held, found, info, false, matches);
  return error::None;
}

uint16_t find_all(int directory, std::string_view pattern, uint8_t wanted, SearchFacts facts, MatchList& matches) {
  const WildcardPattern wildcards(pattern);
  host::files::Directory listing;
  const uint16_t code = error_code(listing.open_at(directory));
  if (code != error::None) return code;
  std::string_view name;  // the directory's own, until the next entry
  std::string converted;
  host::files::FileInfo info;
  host::files::Kind kind;
  bool kind_known;
  while (listing.next(name, kind, kind_known)) {
    // The name test first: only matching entries cost a stat. Names are matched as the
    // program holds them, so that case-blind matching works on characters.
    const uint8_t bytes = name_facts(name);
    const std::string_view dos_name = (bytes & Converted) == 0 ? name
                                                               : std::string_view(converted = host::text::to_dos(name));
    if (!wildcards.matches(dos_name, (bytes & Converted) == 0)) continue;
    const bool kind_only = facts != SearchFacts::All && kind_known;
    if (!kind_only) {
      if (listing.entry_info(std::string(name), info) != host::files::Error::None) continue;
      kind = info.kind;
    }
    if (admitted(dos_can_hold(name, bytes), dos_name, kind, wanted)) add_match(dos_name, name, info, kind_only, matches);
  }
  return error::None;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (glob_match(pattern, name)) return true;
  // DOS reads "NAME.*" as any extension or none, so "*.*" is every name.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return glob_match(pattern.substr(0, pattern.size() - 2), name);
  }
  // And "NAME." as no extension at all.
  if (no_extension_rule(pattern)) {
    return name.find('.') == std::string_view::npos && glob_match(pattern.substr(0, pattern.size() - 1), name);
  }
  return false;
}

WildcardPattern::WildcardPattern(std::string_view pattern) : pattern_(pattern) {
  star_then_text_ = !pattern.empty() && pattern.front() == '*' && !has_wildcards(pattern.substr(1));
  if (!star_then_text_) return;
  no_extension_rule_ = no_extension_rule(pattern);
  upper_tail_.assign(pattern.substr(1));
  for (char& c : upper_tail_) c = name_upper_case(c);
  const std::string_view tail = pattern.substr(1);
  if (tail.empty() || tail.size() > sizeof tail_window_) return;
  std::array<char, sizeof tail_window_> window{};
  std::array<unsigned char, sizeof tail_mask_> taken{};
  const size_t offset = window.size() - tail.size();
  std::copy(tail.begin(), tail.end(), window.begin() + offset);
  std::fill(taken.begin() + offset, taken.end(), 0xFF);
  std::memcpy(&tail_window_, window.data(), sizeof tail_window_);
  std::memcpy(&tail_mask_, taken.data(), sizeof tail_mask_);
}

// A name that is no "*TEXT" match, or any name for another pattern.
bool WildcardPattern::matches_otherwise(std::string_view name, bool plain) const {
  if (!star_then_text_) return wildcard_match(pattern_, name);
  // "NAME.*" cannot end such a pattern; "NAME." can.
  return no_extension_rule_ && name.find('.') == std::string_view::npos &&
         ends_with_tail(name, upper_tail_.size() - 1, plain);
}

// What glob_match finds for '*' and the first tail_length characters of the tail: the
// '*' takes whole characters, so the rest must begin where a character of the name does.
// The usual name has the tail's very bytes and no sequence: that case makes no call.
bool WildcardPattern::ends_with_tail(std::string_view name, size_t tail_length, bool plain) const {
  if (tail_length == 0) return true;  // a '*' alone takes any name
  if (name.size() < tail_length) return false;
  const size_t start = name.size() - tail_length;
  if (tail_length == upper_tail_.size() && tail_mask_ != 0 && name.size() >= sizeof tail_window_) {
    // The name's last eight bytes hold the tail's very bytes: one compare.
    uint64_t last = 0;
    std::memcpy(&last, name.data() + name.size() - sizeof last, sizeof last);
    if (((last ^ tail_window_) & tail_mask_) == 0) return plain || begins_character(name, start);
  }
  const char* const end = name.data() + start;
  const char* const tail = pattern_.data() + 1;
  for (size_t i = 0; i < tail_length; ++i)
    if (end[i] != tail[i]) return ends_case_blind(name, tail_length, i, plain);
  return plain || begins_character(name, start);
}

// The tail compared through the upper-casing from the first byte that differs.
bool WildcardPattern::ends_case_blind(std::string_view name, size_t tail_length, size_t differing, bool plain) const {
  const size_t start = name.size() - tail_length;
  for (size_t i = differing; i < tail_length; ++i) {
    const char c = name[start + i];
    if (c != pattern_[1 + i] && upper_tail_[i] != name_upper_case(c)) return false;
  }
  return plain || begins_character(name, start);
}

bool WildcardPattern::begins_character(std::string_view name, size_t at) {
  for (size_t i = 0; i < at; ++i)
    if (name[i] == host::text::SequenceLead) return begins_character_after(name, i, at);
  return true;
}

// The same from the first sequence on, a character at a time.
bool WildcardPattern::begins_character_after(std::string_view name, size_t from, size_t at) {
  while (from < at) from += host::text::character_length(name, from);
  return from == at;
}

uint16_t find_first(std::string_view mask, uint8_t attributes, SearchRec& search, SearchFacts facts) {
  cpu::service_point();
  search = SearchRec{};
  const size_t cut = name_part_start(mask);
  const std::string_view pattern = mask.substr(cut);
  if (const uint16_t held = hold_directory(mask.substr(0, cut), search.directory); held != error::None) return held;
  const int directory = search.directory;
  if (pattern.empty()) return error::NoMoreFiles;
  const uint16_t code = has_wildcards(pattern) ? find_all(directory, pattern, attributes, facts, search.matches)
                                               : find_one(directory, std::string(pattern), attributes, search.matches);
  if (code != error::None) {
    search.matches.clear();
    return code;
  }
  if (facts == SearchFacts::CountOnly) {
    search.matches.take_as_listed();
  } else {
    search.matches.sort_by_name();
  }
  search.reads_ahead = facts == SearchFacts::NamesOnly;
  return find_next(search);
}

uint16_t find_next(SearchRec& search) {
  cpu::service_point();
  if (search.next >= search.matches.size()) return error::NoMoreFiles;
  if (search.reads_ahead) {
    search.read_ahead.taken(search.next, search.matches.size(), search.directory, [&search](size_t index) {
      DirectoryEntry ahead;
      search.matches.get(index, ahead);
      return host::text::to_host(ahead.name);
    });
  }
  search.matches.get(search.next++, search.entry);
  return error::None;
}

uint16_t look_at_match(SearchRec& search) {
  cpu::service_point();
  host::files::FileInfo info;
  const uint16_t code =
      error_code(host::files::entry_info_at(search.directory, host::text::to_host(search.entry.name), info));
  if (code != error::None) return code;
  take_facts(info, attributes_of(info, is_hidden(search.entry.name)), search.entry);
  return error::None;
}

}  // namespace pc::dos
