// Archive counts and their texts on screen. A count is wide enough for any directory (a
// PC's 16 bits would show 66,000 archives as 464), and a screen field narrower than the
// number shows the field's largest number followed by "+", never a cut or wrapped figure.
#pragma once
#include <cstdint>

#include "textutil/text_utilities.h"

namespace vnl {

using ArchiveCount = uint64_t;

// The count in decimal, no blanks.
PString CountToStr(ArchiveCount count);
// The count in a field of width digits: in decimal when it fits, else width nines and "+".
PString CountInField(ArchiveCount count, uint8_t width);

}  // namespace vnl
