// The one table of error numbers with their messages, and the class words by range.
#include "tables/error_numbers.h"

#include <algorithm>
#include <iterator>

namespace pc::errors {

namespace {

// Turns error numbers into a class word, a message or the finished run-time error line. The class
// comes from a range and the message from an exact match, so a number can have one without the
// other: 18 gives "DOS" but no message. Both look-ups return string literals that the caller must
// not free. The line formatter uses neither table and writes only into the caller's buffer.
struct ErrorClass {
  // Both ends belong to the range: 149 is still "I/O", 150 is already "CRITICAL".
  uint16_t first;
  uint16_t last;
  const char* word;
};

// Where the run-time support's numbers come from, by range.
constexpr ErrorClass ErrorClasses[] = {
    {1, 99, "DOS"},          // DOS function errors
    {100, 149, "I/O"},       // file input/output errors
    {150, 199, "CRITICAL"},  // critical device errors: 150 + the DOS device error code
    {200, 249, "FATAL"},     // fatal errors of the run-time support
};
// Every number outside the ranges above.
constexpr const char* UnknownClassWord = "UNKNOWN";

// The number is the key of the binary search in message, so a new row must go in at its sorted
// place.
struct ErrorMessage {
  uint16_t number;
  const char* text;
};

// Ordered by number.
constexpr ErrorMessage ErrorMessages[] = {
    {1, "Invalid function number"},
    {FileNotFound, "File not found"},
    {PathNotFound, "Path not found"},
    {TooManyOpenFiles, "Too many open files"},
    {AccessDenied, "File access denied"},
    {InvalidHandle, "Invalid file handle"},
    {InvalidAccessCode, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {DiskReadError, "Disk read error"},
    {DiskWriteError, "Disk write error"},
    {102, "File not assigned"},
    {FileNotOpen, "File not open"},
    {FileNotOpenForInput, "File not open for input"},
    {FileNotOpenForOutput, "File not open for output"},
    {106, "Invalid numeric format"},
    {WriteProtected, "Disk is write-protected"},
    {151, "Unknown unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {HardwareFailure, "Hardware failure"},
    {DivisionByZero, "Division by zero"},
    {RangeCheck, "Range check"},
    {StackOverflow, "Stack overflow"},
    {HeapOverflow, "Heap overflow"},
    {InvalidPointer, "Invalid pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Invalid floating point operation"},
    {208, "Overlay manager not installed"},
    {209, "Overlay file read"},
    {210, "Object not initialized"},
    {211, "Call to abstract method"},
    {212, "Stream registration"},
    {213, "Collection Index out of range"},
    {214, "Collection overflow error"},
};

}  // namespace

// The ranges do not overlap, so at most one matches. Zero, negative numbers and those from 250 up
// fall through to the unknown word.
const char* class_word(int number) {
  for (const ErrorClass& range : ErrorClasses)
    if (number >= range.first && number <= range.last) return range.word;
  return UnknownClassWord;
}

const char* message(int number) {
  // The search stops at the first entry not below the number: 18 lands on 100, and 300 on the end.
  // Hence the test for the end before the entry is read, and then the one for equality.
  const auto found = std::lower_bound(std::begin(ErrorMessages), std::end(ErrorMessages), number,
                                      [](const ErrorMessage& entry, int n) { return entry.number < n; });
  if (found != std::end(ErrorMessages) && found->number == number) return found->text;
  return nullptr;
}

// The line gets no terminating zero, so the caller must use the returned length, which is 31 for
// every input.
size_t format_error_line(char* line, uint16_t number, uint16_t segment, uint16_t offset) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  size_t length = 0;
  const auto put = [&](const char* text) {
    while (*text != '\0') line[length++] = *text++;
  };
  const auto put_hex = [&](uint16_t value) {
    // The highest four bits go first and leading zeros stay: 01A2h gives "01A2".
    for (int shift = 12; shift >= 0; shift -= 4) line[length++] = Hex[(value >> shift) & 0xF];
  };
  put("Runtime error ");
  // Each place is reduced to one digit, so 2 shows as "002" and 1234 as "234".
  line[length++] = static_cast<char>('0' + number / 100 % 10);
  line[length++] = static_cast<char>('0' + number / 10 % 10);
  line[length++] = static_cast<char>('0' + number % 10);
  put(" at ");
  put_hex(segment);
  line[length++] = ':';
  put_hex(offset);
  put(".");
  return length;
}

}  // namespace pc::errors
