// Text utilities: integer text, picture formatting of numbers, filling, trimming,
// upper-casing in code page 437 and the parts of file names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vnl {

// A string of code page 437 characters; each variable has its own maximum length, to which
// CutTo holds it.
using PString = std::string;
PString CutTo(const PString& text, size_t maxLength);

PString LongToStr(int32_t value);
PString FormatLong(const PString& picture, int32_t value);
PString FormatReal(const PString& picture, double value);
PString PadRightWith(const PString& text, char fill, uint8_t width);
PString PadRight(const PString& text, uint8_t width);
PString PadLeftWith(const PString& text, char fill, uint8_t width);
PString PadLeft(const PString& text, uint8_t width);
PString CenterWith(const PString& text, char fill, uint8_t width);
PString Center(const PString& text, uint8_t width);
PString TrimBlanks(const PString& text);
bool HasExtension(const PString& name, size_t& dotPosition);  // dotPosition 1-based, 0 none
PString DefaultExtension(const PString& name, const PString& extension);
PString JustExtension(const PString& name);
PString JustDirectory(const PString& path);
// How much of a path is its directory part, kept as written: up to its last '\', '/' or
// drive colon (0 for a bare name); and that part itself.
size_t DirectoryPartLength(const PString& path);
PString DirectoryPartOf(const PString& path);
PString AddBackslash(const PString& directory);
// A name as shown and logged: every control character (00h-1Fh, 7Fh) as '?'. The console
// obeys CR, LF, BS and BEL in what it writes, and a log reader's terminal obeys the rest.
// A host character that stands in the name as a sequence of its own is kept.
PString ControlsAsUnknown(const PString& name);
void ShowControlsAsUnknown(PString& name);  // the same, in the name itself
char UpCaseChar(char character);
PString UpperCaseStr(const PString& text);
void InitTextUtilities();

// A name as the screen shows it: '?' for each character of the host's name that code
// page 437 lacks (the name holds such a character as a sequence of several bytes).
PString NameOnScreen(const PString& name);

}  // namespace vnl
