// Settings: defaults, the configuration file, the switches, the file mask and the count of
// matching archives.
#pragma once

#include "textutil/text_utilities.h"

namespace vnl {

void LoadSettings();
void ReadConfigFile();
bool FileExists(const PString& name);
bool FindOnPath(const PString& name, PString& path);

}  // namespace vnl
