// Dating an archive by policy after its rewrite: newest member, original date, or now.
#pragma once
#include <cstdint>

#include "archive/zip_records.h"
#include "pc/dos_files.h"

namespace vnl {

// The archive is open; endPos is the offset of the end record's signature.
void ApplyArchiveDate(pc::dos::File& archive, int32_t endPos, const EndRecordFields& fields);

}  // namespace vnl
