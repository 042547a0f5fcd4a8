// Text utilities: integer text, the number picture language, filling to a width, trimming,
// file-name parts and upper-casing in code page 437 with the DOS country case map.
#include "textutil/text_utilities.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "tables/code_page_437.h"
#include "pc/dos_system.h"

namespace vnl {

namespace {

// Characters that may form the number field of a picture.
constexpr std::string_view PictureChars = "#@*$-+,.";
// Placed immediately left of the first digit when the picture holds '$'.
constexpr char FloatingCurrency = '$';
// Characters that end a directory part of a path.
constexpr std::string_view PathDelimiters{"\0/:\\", 4};
// First and last character that UpperCaseTable covers.
constexpr uint8_t FirstTableChar = 0x80;
constexpr uint8_t LastTableChar = 0xA5;
// Characters 00h..20h are blanks and control characters for trimming.
constexpr uint8_t LastBlankChar = 0x20;
// Only so many characters after the last dot are searched for a backslash.
constexpr size_t ExtensionScanLength = 64;
// An extension shows at most three characters; a default extension gives at most four.
constexpr size_t ExtensionLength = 3;
constexpr size_t DefaultExtensionLength = 4;
// The longest picture that FormatLong can still give its own decimal point.
constexpr size_t LongestPointedPicture = 254;
// Shown for a control character of a name.
constexpr char UnknownScreenChar = '?';

using CaseTable = std::array<uint8_t, LastTableChar - FirstTableChar + 1>;

// The code page 437 upper case of 80h..A5h, used as it stands when DOS gives no case map.
constexpr CaseTable BuiltInUpperCase = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80,  // 80h Ç ü é â ä à å ç
    0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,  // 88h ê ë è ï î ì Ä Å
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55,  // 90h É æ Æ ô ö ò û ù
    0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,  // 98h ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5,              // A0h á í ó ú ñ Ñ
};

CaseTable UpperCaseTable = BuiltInUpperCase;

// Every character's upper case, made from UpperCaseTable: one look-up a character.
using FullCaseTable = std::array<char, 256>;
constexpr FullCaseTable FullTableOf(const CaseTable& table) {
  FullCaseTable full{};
  for (unsigned c = 0; c < full.size(); ++c) {
    uint8_t upper = static_cast<uint8_t>(c);
    if (c >= 'a' && c <= 'z') upper = static_cast<uint8_t>(c - 'a' + 'A');
    if (c >= FirstTableChar && c <= LastTableChar) upper = table[c - FirstTableChar];
    full[c] = static_cast<char>(upper);
  }
  return full;
}
FullCaseTable UpperCase = FullTableOf(BuiltInUpperCase);

bool IsPictureChar(char c) { return PictureChars.find(c) != std::string_view::npos; }
bool IsDigitSlot(char c) { return c == '#' || c == '@' || c == '*' || c == '$'; }
bool IsPointChar(char c) { return c == '.' || c == ','; }
bool IsPathDelimiter(char c) { return PathDelimiters.find(c) != std::string_view::npos; }
bool IsBlank(char c) { return static_cast<uint8_t>(c) <= LastBlankChar; }

// What a '+' or '-' sign position shows.
char SignPositionChar(char position, bool negative) {
  if (negative) return '-';
  return position == '+' ? '+' : ' ';
}

// The magnitude as fixed-point text with the given decimals; empty when it has no digits.
std::string FixedPointText(double magnitude, size_t decimals) {
  if (!std::isfinite(magnitude)) return {};
  const int precision = static_cast<int>(decimals);
  const int length = std::snprintf(nullptr, 0, "%.*f", precision, magnitude);
  if (length <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::snprintf(buffer.data(), buffer.size(), "%.*f", precision, magnitude);
  return std::string(buffer.data(), static_cast<size_t>(length));
}

bool HoldsNonZeroDigit(const std::string& text) { return text.find_first_of("123456789") != std::string::npos; }

}  // namespace

PString CutTo(const PString& text, size_t maxLength) {
  return text.size() > maxLength ? text.substr(0, maxLength) : text;
}

PString LongToStr(int32_t value) { return std::to_string(value); }

PString FormatReal(const PString& picture, double value) {
  PString result = picture;
  const size_t start = picture.find_first_of(PictureChars);
  if (start == PString::npos) return result;
  size_t end = start;  // one past the field's last character
  while (end < picture.size() && IsPictureChar(picture[end])) ++end;

  char fill = ' ';
  bool currency = false;
  bool signPosition = false;
  size_t point = PString::npos;  // the field's decimal point
  for (size_t i = start; i < end; ++i) {
    const char c = picture[i];
    if (c == '*') fill = '*';
    if (c == '@') fill = '0';
    if (c == '$') currency = true;
    if (c == '+' || c == '-') signPosition = true;
    if (IsPointChar(c)) point = i;
  }
  if (fill == '0') currency = false;

  size_t slots = 0;
  size_t decimals = 0;
  for (size_t i = start; i < end; ++i) {
    if (!IsDigitSlot(picture[i])) continue;
    ++slots;
    if (point != PString::npos && i > point) ++decimals;
  }
  const size_t width = decimals > 0 ? slots + 1 : slots;

  // The value's digits, right-aligned in the field's text width.
  std::string digits = FixedPointText(std::fabs(value), decimals);
  // A value that rounds to zero reads as zero, never as "-0".
  const bool negative = value < 0 && HoldsNonZeroDigit(digits);
  const bool autoMinus = negative && !signPosition && fill == ' ';
  const size_t room = (currency ? 1 : 0) + (autoMinus ? 1 : 0);
  const bool fits = !digits.empty() && digits.size() <= width && width - digits.size() >= room;

  if (!fits) {
    for (size_t i = start; i < end; ++i) {
      const char c = picture[i];
      if (IsDigitSlot(c)) result[i] = '*';
      if (c == '+' || c == '-') result[i] = SignPositionChar(c, negative);
    }
    return result;
  }

  size_t blanks = width - digits.size();
  const size_t firstDigit = blanks;  // 0-based position of the first digit in digits
  digits.insert(0, blanks, fill);
  if (blanks > 0) {
    if (currency) digits[--blanks] = FloatingCurrency;
    if (autoMinus) digits[--blanks] = '-';
  }

  size_t next = digits.size();  // characters still to place: digits[0..next)
  auto takeDigit = [&]() {
    if (next == 0) return fill;
    const char c = digits[--next];
    if (next > 0 && digits[next - 1] == '.') --next;
    return c;
  };
  for (size_t i = end; i-- > start;) {
    const char c = picture[i];
    if (IsDigitSlot(c)) {
      result[i] = takeDigit();
    } else if (IsPointChar(c)) {
      // A separator left of the first digit becomes fill, or the currency or minus sign.
      if (i < point && next <= firstDigit) result[i] = takeDigit();
    } else {
      result[i] = SignPositionChar(c, negative);
    }
  }
  return result;
}

PString FormatLong(const PString& picture, int32_t value) {
  if (picture.empty() || picture.size() > LongestPointedPicture) return FormatReal(picture, value);
  PString result = FormatReal(picture + '.', value);
  result.pop_back();
  return result;
}

PString PadRightWith(const PString& text, char fill, uint8_t width) {
  if (text.size() >= width) return text;
  return text + PString(width - text.size(), fill);
}

PString PadRight(const PString& text, uint8_t width) { return PadRightWith(text, ' ', width); }

PString PadLeftWith(const PString& text, char fill, uint8_t width) {
  if (text.size() >= width) return text;
  return PString(width - text.size(), fill) + text;
}

PString PadLeft(const PString& text, uint8_t width) { return PadLeftWith(text, ' ', width); }

PString CenterWith(const PString& text, char fill, uint8_t width) {
  if (text.size() >= width) return text;
  const size_t surplus = width - text.size();
  return PString(surplus / 2, fill) + text + PString(surplus - surplus / 2, fill);
}

PString Center(const PString& text, uint8_t width) { return CenterWith(text, ' ', width); }

PString TrimBlanks(const PString& text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  size_t start = 0;
  while (start < end && IsBlank(text[start])) ++start;
  return text.substr(start, end - start);
}

bool HasExtension(const PString& name, size_t& dotPosition) {
  const size_t dot = name.rfind('.');
  dotPosition = dot == PString::npos ? 0 : dot + 1;
  if (dotPosition == 0) return false;
  // Both separators end a directory on this host, so a dot in "/srv/v1.2/X" is no extension.
  const size_t end = std::min(name.size(), dotPosition + ExtensionScanLength);
  for (size_t i = dotPosition; i < end; ++i)
    if (name[i] == '\\' || name[i] == '/') return false;
  return true;
}

PString DefaultExtension(const PString& name, const PString& extension) {
  size_t dot;
  if (name.empty() || HasExtension(name, dot)) return name;
  return name + '.' + extension.substr(0, DefaultExtensionLength);
}

PString JustExtension(const PString& name) {
  size_t dot;
  if (!HasExtension(name, dot)) return {};
  return name.substr(dot, ExtensionLength);
}

PString JustDirectory(const PString& path) {
  const size_t found = path.find_last_of(PathDelimiters);
  if (found == PString::npos) return {};
  if (found == 0) return path.substr(0, 1);
  // A root directory ("C:\") keeps its backslash; any other directory loses it.
  if (path[found] == '\\' && path[found - 1] != ':') return path.substr(0, found);
  return path.substr(0, found + 1);
}

// A plain loop: a search for one of a set costs a call for each character.
size_t DirectoryPartLength(const PString& path) {
  size_t kept = path.size();
  while (kept > 0 && path[kept - 1] != '\\' && path[kept - 1] != '/' && path[kept - 1] != ':') --kept;
  return kept;
}

PString DirectoryPartOf(const PString& path) { return path.substr(0, DirectoryPartLength(path)); }

PString AddBackslash(const PString& directory) {
  if (directory.empty() || IsPathDelimiter(directory.back())) return directory;
  return directory + '\\';
}

PString ControlsAsUnknown(const PString& name) {
  PString shown = name;
  ShowControlsAsUnknown(shown);
  return shown;
}

void ShowControlsAsUnknown(PString& name) {
  // A name without a control byte, the usual one, is shown as it is, without a look at its
  // characters' lengths.
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; };
  if (std::none_of(name.begin(), name.end(), isControl)) return;
  for (size_t at = 0; at < name.size();) {
    const size_t length = pc::dos::name_character_length(name, at);
    const auto byte = static_cast<unsigned char>(name[at]);
    if (length == 1 && (byte < 0x20 || byte == 0x7F)) name[at] = UnknownScreenChar;
    at += length;
  }
}

char UpCaseChar(char character) { return UpperCase[static_cast<uint8_t>(character)]; }

PString UpperCaseStr(const PString& text) {
  PString result = text;
  for (char& c : result) c = UpperCase[static_cast<uint8_t>(c)];
  return result;
}

namespace {

// The table from the DOS country case map, where DOS has one (DOS 3.0 and later).
void ReadDosCaseMap() {
  // DOS 2.x has no case-map routine in its country information.
  constexpr uint8_t LastMajorWithoutCaseMap = 2;
  if (pc::dos::get_version().major <= LastMajorWithoutCaseMap) return;
  pc::dos::CountryInfo info;
  if (!pc::dos::get_country_info(info) || info.case_map == nullptr) return;
  for (unsigned c = FirstTableChar; c <= LastTableChar; ++c)
    UpperCaseTable[c - FirstTableChar] = info.case_map(static_cast<uint8_t>(c));
}

}  // namespace

void InitTextUtilities() {
  UpperCaseTable = BuiltInUpperCase;
  ReadDosCaseMap();
  UpperCase = FullTableOf(UpperCaseTable);
  // Names are then compared case-blind through the program's own table.
  pc::dos::set_name_upper_case(&UpCaseChar);
}

PString NameOnScreen(const PString& name) { return pc::dos::name_on_screen(name); }

}  // namespace vnl
