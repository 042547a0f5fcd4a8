// Dating an archive by policy after its rewrite: newest member, original date, or now.
#pragma once
#include <cstdint>

#include "archive/archive_tail.h"
#include "archive/zip_records.h"
#include "pc/dos_files.h"

namespace vnl {

// The date the run's policy gives an archive: a packed value, or the moment it is set.
struct ArchiveDate {
  bool Now = false;
  uint32_t Packed = 0;
  uint16_t PendingFailure = 0;  // a failed read of the walk's last entry: the date is not set
};

// The archive is open; endPos is the offset of the end record's signature.
// The archive's bytes that the tail holds are read from it instead of the file.
// Chooses the date (the newest member's from a walk of the central directory, whose failed
// reads end the run; the one the archive had; or now) without setting it.
ArchiveDate ChooseArchiveDate(pc::dos::File& archive, int64_t endPos, const EndRecordFields& fields,
                              const ArchiveTail* tail = nullptr);
// Gives the archive the chosen date; nothing when it has it already, or when it is now and
// the archive was just written. A date that cannot be set ends the run.
void SetChosenDate(pc::dos::File& archive, const ArchiveDate& date, bool written);
// Whether the archive has the chosen date already, so that setting it would change nothing.
bool HasChosenDate(pc::dos::File& archive, const ArchiveDate& date);
// Both, after a write.
void ApplyArchiveDate(pc::dos::File& archive, int64_t endPos, const EndRecordFields& fields,
                      const ArchiveTail* tail = nullptr);

}  // namespace vnl
