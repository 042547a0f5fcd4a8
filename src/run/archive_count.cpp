// Archive counts as texts.
#include "run/archive_count.h"

#include <string>

namespace vnl {

// Writes counts in decimal; 123456 in five digits gives "99999+", one character wider than the
// field.
PString CountToStr(ArchiveCount count) { return std::to_string(count); }

PString CountInField(ArchiveCount count, uint8_t width) {
  PString text = CountToStr(count);
  if (text.size() > width) text = PString(width, '9') + "+";
  return text;
}

}  // namespace vnl
