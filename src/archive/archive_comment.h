// Replacing an archive's comment in place.
#pragma once
#include <cstdint>

#include "textutil/text_utilities.h"

namespace vnl {

// 0: the comment was stamped or stripped and the date policy applied; 1: the archive was
// left alone, byte for byte, or a step failed.
int16_t RewriteArchiveComment(const PString& archiveName);

// A comment holding the end record's signature would make every reader, and the next run,
// take the comment for the archive's end. The comment length stands in front of the
// comment, so its two bytes and the comment's first ones must not spell it either.
bool HoldsEndSignature(const uint8_t* data, uint16_t length);

}  // namespace vnl
