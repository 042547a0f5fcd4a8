// VNL: start-up order, then the run.
#include "driver/run_sequence.h"
#include "pc/dos_system.h"
#include "pc/host/faults.h"
#include "pc/host/session.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  host::faults::install();  // first: even the first allocation may find no memory
  host::session::start();
  pc::dos::set_command_line(argc, argv);
  pc::power_on(pc::host_profile(host::session::screen_rows()));
  vnl::StartUp();
  vnl::RunProgram();
}
