// The run-time support's calls, as the machine installed them.
#include "pc/host/support_calls.h"

namespace host::support {
namespace {
SupportCalls installed;
}  // namespace

void connect(const SupportCalls& calls) { installed = calls; }

const SupportCalls& calls() { return installed; }

}  // namespace host::support
