// Which end record is the archive's own. The backward search finds a signature; a record
// above it in the search's window (an archive stored as the last member ends in a record of
// its own below the real one) or a lower record whose comment reaches over it may be the
// archive's end instead. Each is ranked by how well a central directory backs it; of two
// that rank alike the higher one, nearer the file's end, stays.
#pragma once
#include <cstdint>

#include "archive/archive_tail.h"
#include "archive/zip_records.h"
#include "pc/dos_files.h"

namespace vnl {

enum class EndRecordRank : uint8_t {
  Neither,     // no central directory ends at it
  BehindStub,  // its directory ends at it, but its offsets count from a later start (a
               // self-extractor's stub, or an archive kept inside another's member data or
               // comment); or it is empty and stands anywhere but where its offset says
  Whole,       // its directory's offset and size end exactly at it, or it is empty where its
               // offset says
};

// The zip64 end record that the locator in front of the end record at endPos names: at the
// offset the locator gives or, in a self-extractor whose offsets count from its stub's end,
// directly in front of the locator.
bool FindZip64EndRecord(const ArchiveBytes& archive, uint64_t endPos, uint64_t& recordAt, Zip64EndRecord& record);

// How well the end record at offset, with these fields, is backed by a central directory:
// the directory the zip64 end record gives when the locator in front of it holds, else its own.
EndRecordRank RankEndRecord(const ArchiveBytes& archive, uint64_t offset, const EndRecordFields& fields);

// The archive's own end record, starting from the signature the backward search found. The
// bytes below the found record are read only when it is not whole: nothing can outrank it.
int64_t LocateEndRecord(pc::dos::File& file, ArchiveTail& tail, int64_t fileSize, int64_t found);

}  // namespace vnl
