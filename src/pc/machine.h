// What machine is emulated, and switching it on.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace pc {

struct MachineProfile {
  // Video BIOS and adapter.
  uint8_t initial_mode = 3;               // BIOS video mode at power-on (3 colour text, 7 mono)
  uint8_t columns = 80;                   // 0040:004A
  uint8_t row_byte = 24;                  // 0040:0084, rows minus one (0 on CGA/MDA BIOSes)
  int display_combination_code = 8;       // answer of INT 10h 1A00h; -1: call unknown
  int ega_display = 0;                    // INT 10h 12h/BL=10h: 0 colour, 1 mono, -1 no EGA BIOS
  bool vga_state_call = true;             // INT 10h 1C00h answered
  bool vga_memory_control_call = true;    // INT 10h 1200h/BL=32h answered
  uint16_t equipment_word = 0x0020;       // INT 11h; bits 4-5: initial video mode
  bool hercules_retrace_toggles = false;  // port 3BAh bit 7 changes (a Hercules card)
  uint8_t hercules_id_bits = 0x00;        // port 3BAh bits 4-6
  std::string rom_machine_name;           // 6 bytes at F000:FFEA
  std::string rom_vendor_name;            // 6 bytes at F000:B000
  bool bios_cursor_in_data_area = true;   // BIOS cursor and 0040:0050 agree
  uint16_t cursor_shape = 0x0607;         // 0040:0060 at power-on
  // Interval timer.
  uint64_t timer_start_clocks = 0;  // input clocks already counted at power-on
  // DOS.
  uint8_t dos_major = 5;
  uint8_t dos_minor = 0;
  bool country_info = true;                         // INT 21h 38h answers
  std::optional<std::array<uint8_t, 38>> case_map;  // DOS case map for 80h..A5h
};

// The machine this host emulates: a VGA in colour text mode 3, rows from the host.
MachineProfile host_profile(uint8_t rows);

// What memory holds when the machine is switched on: anything (a machine switched on
// before, in the tests), or the zeros of the process's start, which need no clearing.
enum class MemoryAtPowerOn : uint8_t { Any, ZeroAsLoaded };

// Switch the machine on: memory cleared, BIOS data area and ROM filled from the profile.
void power_on(const MachineProfile& profile, MemoryAtPowerOn memory = MemoryAtPowerOn::Any);

const MachineProfile& current_profile();

}  // namespace pc
