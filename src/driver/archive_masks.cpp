// The archives of a run over its masks. A run of one mask is the directory search itself;
// only a run of several masks keeps what the earlier ones matched, and cheaply: per
// directory the wildcard masks (their patterns, tested again) and the names that masks
// without wildcards found, never a record per archive.
#include "driver/archive_masks.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pc/dos_files.h"
#include "run/run_records.h"

namespace vnl {

struct MaskOverlap {
  std::unordered_map<PString, size_t> DirectoryOfText;      // a mask's directory part
  std::unordered_map<PString, size_t> DirectoryOfTrueName;  // its canonical path
  std::vector<std::pair<size_t, PString>> Patterns;         // wildcard masks: directory, name part
  std::unordered_set<PString> Names;                        // directory, name found without wildcards
  size_t Directory = 0;                                     // of the current mask
  size_t EarlierPatterns = 0;                               // Patterns of the masks before the current one
  bool Wildcards = false;                                   // the current mask has them
};

namespace {

constexpr uint8_t ArchiveAttribute = pc::dos::attribute::Archive;

// Where a mask's name part begins, as the directory search takes it.
size_t NamePartStart(const PString& mask) {
  const size_t separator = mask.find_last_of("\\/");
  if (separator != PString::npos) return separator + 1;
  if (mask.size() >= 2 && mask[1] == ':') return 2;
  return 0;
}

PString NameKey(size_t directory, const PString& name) { return std::to_string(directory) + '/' + name; }

// The directory of the current mask by identity: one number for every spelling of it.
void BeginMask(ArchiveWalk& walk) {
  MaskOverlap* overlap = walk.Overlap.get();
  if (overlap == nullptr) return;
  const PString& mask = WalkMask(walk);
  const size_t cut = NamePartStart(mask);
  const PString directoryText = mask.substr(0, cut);
  const PString namePart = mask.substr(cut);
  auto known = overlap->DirectoryOfText.find(directoryText);
  if (known == overlap->DirectoryOfText.end()) {
    const PString trueName = pc::dos::true_name(directoryText.empty() ? "." : directoryText);
    const size_t number =
        overlap->DirectoryOfTrueName.emplace(trueName, overlap->DirectoryOfTrueName.size()).first->second;
    known = overlap->DirectoryOfText.emplace(directoryText, number).first;
  }
  overlap->Directory = known->second;
  overlap->EarlierPatterns = overlap->Patterns.size();
  overlap->Wildcards = namePart.find_first_of("*?") != PString::npos;
  if (overlap->Wildcards) overlap->Patterns.emplace_back(overlap->Directory, namePart);
}

// True when no earlier mask matched the current match; it then counts as matched.
bool FirstTimeMatched(ArchiveWalk& walk) {
  MaskOverlap* overlap = walk.Overlap.get();
  if (overlap == nullptr) return true;
  const PString& name = walk.Search.entry.name;
  for (size_t i = 0; i < overlap->EarlierPatterns; ++i) {
    const auto& [directory, pattern] = overlap->Patterns[i];
    if (directory == overlap->Directory && pc::dos::wildcard_match(pattern, name)) return false;
  }
  if (overlap->Wildcards) return overlap->Names.count(NameKey(overlap->Directory, name)) == 0;
  return overlap->Names.insert(NameKey(overlap->Directory, name)).second;
}

// From the current mask's search (begun when first) on to the next match taken.
bool Advance(ArchiveWalk& walk, bool first) {
  for (;;) {
    bool found = first ? pc::dos::find_first(WalkMask(walk), ArchiveAttribute, walk.Search, walk.Facts) == 0
                       : pc::dos::find_next(walk.Search) == 0;
    for (; found; found = pc::dos::find_next(walk.Search) == 0)
      if (FirstTimeMatched(walk)) return true;
    if (walk.Mask + 1 >= Settings.FileMasks.size()) return false;
    ++walk.Mask;
    BeginMask(walk);
    first = true;
  }
}

}  // namespace

const PString& WalkMask(const ArchiveWalk& walk) { return Settings.FileMasks[walk.Mask]; }

bool FirstArchive(ArchiveWalk& walk, WalkPurpose purpose) {
  walk = ArchiveWalk{};
  walk.Facts = purpose == WalkPurpose::Count ? pc::dos::SearchFacts::CountOnly : pc::dos::SearchFacts::NamesOnly;
  if (Settings.FileMasks.empty()) return false;
  if (Settings.FileMasks.size() > 1) walk.Overlap = std::make_shared<MaskOverlap>();
  BeginMask(walk);
  return Advance(walk, true);
}

bool NextArchive(ArchiveWalk& walk) { return Advance(walk, false); }

}  // namespace vnl
