// The archives of a run: the matches of every mask in the order given, each file once even
// when two masks match it.
#pragma once
#include <cstddef>
#include <memory>

#include "pc/dos_search.h"
#include "textutil/text_utilities.h"

namespace vnl {

struct MaskOverlap;  // what earlier masks matched; only a run of several masks has one

struct ArchiveWalk {
  size_t Mask = 0;            // index into Settings.FileMasks of the current match
  pc::dos::SearchRec Search;  // Search.entry is the current match
  std::shared_ptr<MaskOverlap> Overlap;
  pc::dos::SearchFacts Facts = pc::dos::SearchFacts::NamesOnly;
};

// The first match of the first mask that matches; false when no mask matches anything.
// The searches learn names and kinds only: where the directory tells a file's kind, its
// date and size stay 0 (pc::dos::look_at_match gives them), so no file costs a look. A walk
// that only counts takes each mask's matches unsorted.
enum class WalkPurpose : uint8_t { Batch, Count };
bool FirstArchive(ArchiveWalk& walk, WalkPurpose purpose = WalkPurpose::Batch);
// The next match, from this mask or the later ones; false after the last.
bool NextArchive(ArchiveWalk& walk);
// The mask that found the current match.
const PString& WalkMask(const ArchiveWalk& walk);

}  // namespace vnl
