// Replacing an archive's comment in place.
#pragma once
#include <cstdint>

#include "textutil/text_utilities.h"

namespace vnl {

// 0: the comment was stamped or stripped and the date policy applied; 1: the archive was
// left alone, byte for byte, or a step failed.
int16_t RewriteArchiveComment(const PString& archiveName);

}  // namespace vnl
