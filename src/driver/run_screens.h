// The banner, the help screen and the closing screen.
#pragma once
#include <cstdint>

namespace vnl {

void DrawBanner();
// The help screen, then the end with the exit code: 1 for "/?" and "/H" and an unknown
// long option, 0 for "--help".
[[noreturn]] void ShowHelp(uint16_t exitCode = 1);
void ShowSummary();

}  // namespace vnl
