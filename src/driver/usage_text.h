// The plain usage text "--help" writes to standard output: every switch and option, the
// mask rules, the settings' places, the environment and the exit codes.
#pragma once

namespace vnl {

extern const char UsageText[];

}  // namespace vnl
