// The switch store: switches and their values found in a copy of the command line, which
// a "/CmdLine" file can lengthen.
#pragma once
#include <cstddef>

#include "textutil/text_utilities.h"

namespace vnl {

extern PString CommandLineText;  // at most 255 characters

void StartSwitchStore();  // CommandLineText := the command tail, then the /CmdLine file
void LoadCommandLineFile(const PString& fileName);
size_t FindSwitch(const PString& name, bool wantValue);
bool SwitchPresent(const PString& name);
PString SwitchValue(const PString& name);
PString ValueAfter(size_t position);

// True when a first parameter is a switch rather than the file mask: empty, beginning with
// "-", or with "/" and no further directory before a switch's value, or glued one-letter
// switches ("/S/C"). Other texts beginning with "/" are absolute paths of this host, and so
// the mask. Switches are not looked for inside the file mask.
bool IsSwitchParameter(const PString& parameter);

}  // namespace vnl
