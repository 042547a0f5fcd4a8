// Dating an archive by policy after its rewrite: newest member, original date, or now.
#pragma once
#include <cstdint>

#include "archive/archive_tail.h"
#include "archive/zip_records.h"
#include "pc/dos_files.h"

namespace vnl {

// The archive is open; endPos is the offset of the end record's signature.
// The archive's bytes that the tail holds are read from it instead of the file.
void ApplyArchiveDate(pc::dos::File& archive, int64_t endPos, const EndRecordFields& fields,
                      const ArchiveTail* tail = nullptr);

}  // namespace vnl
