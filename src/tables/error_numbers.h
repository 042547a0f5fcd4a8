// The error numbers of DOS and the run-time support, each with its message, and the one
// formatting of "Runtime error NNN at SSSS:OOOO.".
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc::errors {

// The numbers the machine and the program give by name.
constexpr uint16_t None = 0;
constexpr uint16_t FileNotFound = 2;
constexpr uint16_t PathNotFound = 3;
constexpr uint16_t TooManyOpenFiles = 4;
constexpr uint16_t AccessDenied = 5;
constexpr uint16_t InvalidHandle = 6;
constexpr uint16_t InvalidAccessCode = 12;
constexpr uint16_t NoMoreFiles = 18;
constexpr uint16_t SharingViolation = 32;  // another process has the file open
constexpr uint16_t LockViolation = 33;     // another process holds a lock on the file
constexpr uint16_t SharedHardLink = 65;    // DOS's "network access denied": a name a stranger may have linked
constexpr uint16_t DiskReadError = 100;    // a block read of a fixed count came short
constexpr uint16_t DiskWriteError = 101;   // a block write of a fixed count came short
constexpr uint16_t FileNotOpen = 103;
constexpr uint16_t FileNotOpenForInput = 104;   // a text file read while open for writing
constexpr uint16_t FileNotOpenForOutput = 105;  // a text file written while open for reading
constexpr uint16_t NegativeSeek = 131;          // a position before the start of the file
constexpr uint16_t WriteProtected = 150;        // critical error: read-only file system
constexpr uint16_t HardwareFailure = 162;       // critical error: I/O error
constexpr uint16_t DivisionByZero = 200;        // also a quotient that overflows
constexpr uint16_t RangeCheck = 201;
constexpr uint16_t StackOverflow = 202;
constexpr uint16_t HeapOverflow = 203;    // exhausted memory, wherever it is asked for
constexpr uint16_t InvalidPointer = 204;  // any other invalid memory access

// The class word of a number, by its range: "DOS", "I/O", "CRITICAL", "FATAL" or
// "UNKNOWN".
const char* class_word(int number);

// The message of a number, or nullptr for a number without one.
const char* message(int number);

// Longest line format_error_line writes.
constexpr size_t ErrorLineSize = 32;

// Writes "Runtime error NNN at SSSS:OOOO." (the number's last three digits, the location in
// hex) into line, which holds at least ErrorLineSize characters; returns its length. Uses no
// library and no heap, so a signal handler may call it.
size_t format_error_line(char* line, uint16_t number, uint16_t segment, uint16_t offset);

}  // namespace pc::errors
