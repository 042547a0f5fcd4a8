// Settings: defaults, the configuration file, the switches, the file mask and the count of
// matching archives.
#pragma once

#include "textutil/text_utilities.h"

namespace vnl {

void LoadSettings();
void ReadConfigFile();
// A date policy's text ("Date = Latest"), ending in the last column of the status row.
void ShowPolicyText(const PString& text);
// The file mask of a mask argument as shown: upper case, ".ZIP" by default, "*.ZIP" for
// none; and as searched: as written, ".ZIP" by default.
PString FileMaskFor(const PString& mask);
PString SearchMaskFor(const PString& mask);
bool FileExists(const PString& name);
// The settings file of that name in the current directory, beside the program or along
// PATH; only a file the host trusts counts as found.
bool FindOnPath(const PString& name, PString& path);

}  // namespace vnl
