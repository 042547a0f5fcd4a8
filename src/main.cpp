// VNL: start-up order, then the run.
#include "driver/run_sequence.h"
#include "pc/dos_system.h"
#include "pc/host/faults.h"
#include "pc/host/process.h"
#include "pc/host/session.h"
#include "pc/machine.h"
#include "pc/runtime.h"

int main(int argc, char** argv) {
  if (!host::process::prepare_standard_descriptors()) return host::session::OutputFailedExitCode;
  pc::runtime::connect_host();  // the fault handlers end the program through the support
  host::faults::install();      // before the first allocation: even that may find no memory
  pc::dos::set_command_line(argc, argv);
  vnl::AnswerLongOption();
  host::session::start();
  pc::power_on(pc::host_profile(host::session::screen_rows()), pc::MemoryAtPowerOn::ZeroAsLoaded);
  vnl::StartUp();
  vnl::RunProgram();
}
