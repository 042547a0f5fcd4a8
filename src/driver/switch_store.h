// The switch store: switches and their values found in a copy of the command line's
// switches, which a "/CmdLine" file can lengthen; the masks are the other arguments.
#pragma once
#include <cstddef>
#include <vector>

#include "textutil/text_utilities.h"

namespace vnl {

extern PString CommandLineText;  // at most 255 characters
// The arguments that are no switches, in the order given: the masks of the archives.
extern std::vector<PString> CommandLineMasks;

// Fills CommandLineText with the switch arguments and then the lines of the /CmdLine file,
// each after a blank, and CommandLineMasks with the other arguments (empty ones left out).
void StartSwitchStore();
void LoadCommandLineFile(const PString& fileName);
size_t FindSwitch(const PString& name, bool wantValue);
bool SwitchPresent(const PString& name);
PString SwitchValue(const PString& name);
PString ValueAfter(size_t position);

// True when an argument is a switch: it begins with "-", or with "/" and holds no other "/"
// or "\" before a ":" or "=". Other texts beginning with "/" are absolute paths of this
// host, and so masks. A lone "--" ends the switches: every argument after it is a mask.
bool IsSwitchParameter(const PString& parameter);

// The first argument before a lone "--" that begins with "--" and goes on, as GNU tools
// take their long options ("--help", "--version"); empty when there is none.
PString LongOption();

}  // namespace vnl
