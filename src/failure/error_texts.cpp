// Texts for runtime error numbers: the class word by the number's range, then the message
// from the one table of known errors, or the number itself.
#include "failure/error_texts.h"

#include <algorithm>
#include <iterator>

namespace vnl {

namespace {

struct ErrorClass {
  int16_t First;
  int16_t Last;
  const char* Word;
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

struct ErrorMessage {
  int16_t Number;
  const char* Text;
};

// Ordered by number.
constexpr ErrorMessage ErrorMessages[] = {
    {1, "Invalid function number"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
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
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow"},
    {204, "Invalid pointer operation"},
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

const char* ClassWord(int16_t number) {
  for (const ErrorClass& range : ErrorClasses)
    if (number >= range.First && number <= range.Last) return range.Word;
  return UnknownClassWord;
}

PString Message(int16_t number) {
  const auto found = std::lower_bound(std::begin(ErrorMessages), std::end(ErrorMessages), number,
                                      [](const ErrorMessage& entry, int16_t n) { return entry.Number < n; });
  if (found != std::end(ErrorMessages) && found->Number == number) return found->Text;
  return LongToStr(number);
}

}  // namespace

PString RuntimeErrorText(int16_t number) {
  return PString(ClassWord(number)) + " ERROR: " + Message(number);
}

}  // namespace vnl
