// The machines the screen code meets: each display adapter as its BIOS answers.
#pragma once
#include <string>

#include "pc/machine.h"

namespace vnltest {

// A VGA in colour text mode 3 with the given number of rows.
inline pc::MachineProfile VgaProfile(uint8_t rows = 25) { return pc::host_profile(rows); }

// An EGA BIOS: no display combination call, no VGA calls; 43 rows in the 8 x 8 font.
inline pc::MachineProfile EgaProfile(uint8_t rows = 43, uint8_t columns = 80) {
  pc::MachineProfile p;
  p.display_combination_code = -1;
  p.vga_state_call = false;
  p.vga_memory_control_call = false;
  p.ega_display = 0;
  p.row_byte = static_cast<uint8_t>(rows - 1);
  p.columns = columns;
  return p;
}

// A CGA: its BIOS answers none of the EGA and VGA calls and keeps no row count.
inline pc::MachineProfile CgaProfile(const std::string& romMachineName = "") {
  pc::MachineProfile p = EgaProfile();
  p.ega_display = -1;
  p.row_byte = 0;
  p.rom_machine_name = romMachineName;
  return p;
}

// An MDA in mode 7; with a Hercules card its status bit 7 changes and bits 4-6 name it.
inline pc::MachineProfile MonochromeProfile(bool hercules = false, uint8_t herculesId = 0x00) {
  pc::MachineProfile p = CgaProfile();
  p.initial_mode = 7;
  p.equipment_word = 0x0030;
  p.cursor_shape = 0x0B0C;
  p.hercules_retrace_toggles = hercules;
  p.hercules_id_bits = herculesId;
  return p;
}

}  // namespace vnltest
