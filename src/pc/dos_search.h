// DOS directory search (find first / find next) with an attribute mask and DOS wildcards
// over case-blind names. The whole directory is read at find-first; matches come sorted by
// name in byte order.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos_match_list.h"
#include "pc/host/host_files.h"
#include "pc/host/read_ahead.h"

namespace pc::dos {

struct DirectoryEntry {
  std::string name;   // without directory, in code page 437 (host text converted)
  uint32_t size = 0;  // the find record's 32 bits: a larger file shows as FFFFFFFFh
  uint8_t attributes = 0;
  uint32_t time = 0;  // packed DOS date and time of the modification, local time
};

struct SearchRec {
  DirectoryEntry entry;  // the current match
  // Search state.
  MatchList matches;
  size_t next = 0;
  int directory = host::files::CurrentDirectory;  // the held host descriptor of the searched directory (dos::hold_directory)
  bool reads_ahead = false;  // the ends of the next matches are asked for as each is taken
  host::read_ahead::TailReader read_ahead;
};

// What a search learns of each match: everything, or only that its name and its kind pass,
// as the directory tells it without a look at each file where it can; size, attributes and
// time are then 0: the caller opens each match, and on a cold cache the ends of the next
// ones are read ahead. A search that only counts its matches also takes them in the
// directory's own order, unsorted.
enum class SearchFacts : uint8_t { All, NamesOnly, CountOnly };

// 0 and the first match in search.entry, or a DOS error (2, 3 or 18 when nothing matches).
// With the mask 20h only regular files match: never directories, symbolic links, devices,
// FIFOs, sockets or names beginning with '.'. A name no DOS directory could hold ('\', '/',
// ':' or a control character in it) never matches.
uint16_t find_first(std::string_view mask, uint8_t attributes, SearchRec& search, SearchFacts facts = SearchFacts::All);
// 0 and the next match, or 18 (no more files).
uint16_t find_next(SearchRec& search);
// The size, attributes and time of the current match as its entry holds them now, for a
// search that learnt names only: 0, or the DOS error of the look (the entry unchanged).
uint16_t look_at_match(SearchRec& search);

// True when name matches the DOS wildcard pattern, case-blind ("*.*" matches every name).
bool wildcard_match(std::string_view pattern, std::string_view name);

// One pattern tried against many names: wildcard_match's answer for each. The usual
// "*.EXT" (a '*' and then no wildcard) is a case-blind compare of the name's end.
class WildcardPattern {
 public:
  explicit WildcardPattern(std::string_view pattern);
  // plain: the caller knows that name holds no sequence for a host character (it is
  // host::text::same_in_both), so each of its bytes is a character.
  bool matches(std::string_view name, bool plain = false) const {
    if (star_then_text_ && ends_with_tail(name, upper_tail_.size(), plain)) return true;
    return matches_otherwise(name, plain);
  }

 private:
  bool matches_otherwise(std::string_view name, bool plain) const;
  bool ends_with_tail(std::string_view name, size_t tail_length, bool plain) const;
  bool ends_case_blind(std::string_view name, size_t tail_length, size_t differing, bool plain) const;
  // Whether a character of name begins at at (not inside a host character's sequence).
  static bool begins_character(std::string_view name, size_t at);
  static bool begins_character_after(std::string_view name, size_t from, size_t at);

  std::string_view pattern_;
  bool star_then_text_ = false;
  bool no_extension_rule_ = false;  // "*NAME.": a name without a dot may match "*NAME"
  std::string upper_tail_;          // behind the '*', upper-cased
  // A tail of up to eight bytes as the last bytes of an eight-byte window, and which bytes
  // of the window it takes (none: no window).
  uint64_t tail_window_ = 0;
  uint64_t tail_mask_ = 0;
};

}  // namespace pc::dos
