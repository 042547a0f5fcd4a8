// Settings: defaults, the configuration file, the switches, the file mask and the count of
// matching archives.
#pragma once

#include "textutil/text_utilities.h"

namespace vnl {

void LoadSettings();
void ReadConfigFile();
// The file mask of a mask argument as shown: upper case, ".ZIP" by default, "*.ZIP" for
// none; and as searched: as written, ".ZIP" by default.
PString FileMaskFor(const PString& mask);
PString SearchMaskFor(const PString& mask);
bool FileExists(const PString& name);
bool FindOnPath(const PString& name, PString& path);

}  // namespace vnl
