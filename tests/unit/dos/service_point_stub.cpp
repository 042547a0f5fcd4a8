// Until the machine's interrupt delivery is linked in, DOS services run without it.
#include "pc/interrupts.h"

namespace pc::cpu {
__attribute__((weak)) void service_point() {}
}  // namespace pc::cpu
