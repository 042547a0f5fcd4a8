// The banner, the help screen and the closing screen.
#pragma once

namespace vnl {

void DrawBanner();
[[noreturn]] void ShowHelp();
void ShowSummary();

}  // namespace vnl
