// Finding a short byte pattern in a memory block or a file without reading the file whole.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/archive_tail.h"
#include "pc/dos_files.h"
#include "textutil/text_utilities.h"

namespace vnl {

constexpr int64_t NotFound = -1;  // file offsets are signed 64-bit
constexpr uint16_t NoOccurrence = 0xFFFF;

extern const uint8_t SelfExtractorMark[11];  // "PKWARE Inc."

// Where the first whole occurrence in block[0, count) begins, or NoOccurrence.
uint16_t FindPatternInBuffer(const uint8_t* block, uint16_t count, const uint8_t* pattern, uint16_t length);
// Where the last whole occurrence in block[0, count) begins, or -1.
int64_t FindLastInBuffer(const uint8_t* block, size_t count, const uint8_t* pattern, uint16_t length);
int64_t FindPatternForward(const PString& fileName, const uint8_t* pattern, uint16_t length, int64_t start);
// The pattern's lowest place in the highest window that holds it, searched from back bytes
// before the end of a file the caller holds open, of fileSize bytes; its windows are read
// from the tail, which grows to its full reach when the search goes below it.
int64_t FindPatternBackward(pc::dos::File& file, ArchiveTail& tail, int64_t fileSize, const uint8_t* pattern,
                            uint16_t length, int64_t back);
bool IsSelfExtractor(const PString& fileName);
// The self-extractor test over an open file, looking only at its bytes below end (the
// archive's own records): the mark must begin above offset 0 and lie wholly below end.
bool HoldsSelfExtractorMark(pc::dos::File& file, int64_t end);

}  // namespace vnl
