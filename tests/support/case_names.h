// Test support: text for the names parameterised cases print (GoogleTest's listings, the
// CTest names made from them, a failure's GetParam line): one line of printable ASCII.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace vnltest {

// The text in double quotes, escaped as a C++ literal; bytes outside printable ASCII as \xHH.
inline std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (byte < 0x20 || byte > 0x7E) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

}  // namespace vnltest
