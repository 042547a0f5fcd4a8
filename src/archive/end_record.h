// Which end record is the archive's own: the one every common reader takes, or none.
//
// The readers look for the end record only in the file's last 65,535 + 22 bytes, from the
// top down. Info-ZIP unzip and Python's zipfile take the highest four signature bytes there;
// Go's archive/zip and libarchive the highest whole record (Go passing over one whose comment
// runs past the file's end); 7-Zip the highest whole record in its larger window. So VNL
// takes the highest signature of that tail, and only when no reader can take another end:
// - the signature begins a whole record, and the record's comment ends within the file;
// - its directory checks out: it ends where the record (or the zip64 end record) begins,
//   starts with a central header, fits the bytes before it, and holds no more entries than
//   its size can; its offset says where it starts (whole) or a stub's length less (behind a
//   stub);
// - no lower record in the tail has a comment that reaches to it or beyond: the signature
//   could be bytes of that comment;
// - a zip64 end record the locator in front of it leads to agrees with it, field by field
//   (Go reads the plain record unless a field is full, the others the zip64 one);
// - behind a stub, the stub does not begin with a local header: that is two archives one
//   behind the other, and 7-Zip reads the first.
// Anything else leaves the archive as it was.
#pragma once
#include <cstdint>

#include "archive/archive_tail.h"
#include "archive/zip_records.h"
#include "pc/dos_files.h"
#include "run/run_records.h"

namespace vnl {

enum class EndRecordRank : uint8_t {
  Neither,     // no central directory ends at it
  BehindStub,  // its directory ends at it, but its offsets count from a later start (a
               // self-extractor's stub, or an archive kept inside another's member data);
               // or it is empty and stands anywhere but where its offset says
  Whole,       // its directory's offset and size end exactly at it, or it is empty where its
               // offset says
};

// The central directory an end record describes: it ends where the record (or the zip64 end
// record) begins.
struct CentralDirectory {
  uint64_t Start = 0;
  uint64_t End = 0;
  uint64_t Entries = 0;  // on this disk, as the walk counts them
  uint64_t Offset = 0;   // where the record says it starts
  bool Empty = false;    // no entries, no bytes
};

// The readers' end record of an archive, or why there is none.
struct EndRecordChoice {
  FailureReason Failure = FailureReason::NotAnArchive;  // None when chosen
  int64_t At = 0;                                       // offset of the signature
  EndRecordFields Fields;                               // the 18 bytes behind it, as read
  EndRecordRank Rank = EndRecordRank::Neither;
  CentralDirectory Directory;

  bool Chosen() const { return Failure == FailureReason::None; }
  int64_t TailStart() const { return At + static_cast<int64_t>(EndRecordSignature.size()); }
};

// The zip64 end record that the locator in front of the end record at endPos names: at the
// offset the locator gives or, in a self-extractor whose offsets count from its stub's end,
// directly in front of the locator.
bool FindZip64EndRecord(const ArchiveBytes& archive, uint64_t endPos, uint64_t& recordAt, Zip64EndRecord& record);

// The directory the end record at offset, with these fields, describes: the zip64 end
// record's when the locator in front of it holds, else its own.
CentralDirectory DescribeDirectory(const ArchiveBytes& archive, uint64_t offset, const EndRecordFields& fields);

// How well the end record at offset, with these fields, is backed by a central directory.
EndRecordRank RankEndRecord(const ArchiveBytes& archive, uint64_t offset, const EndRecordFields& fields);

// The readers' end record of the open archive of fileSize bytes, read from its tail, which
// grows to the readers' reach when the record's first bytes do not settle it.
EndRecordChoice ChooseEndRecord(pc::dos::File& file, ArchiveTail& tail, int64_t fileSize);

}  // namespace vnl
