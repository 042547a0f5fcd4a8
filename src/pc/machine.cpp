// Switching the virtual PC on.
#include "pc/machine.h"

#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/memory.h"

namespace pc {
namespace {
MachineProfile profile;
}

MachineProfile host_profile(uint8_t rows) {
  MachineProfile p;
  p.row_byte = static_cast<uint8_t>(rows - 1);
  return p;
}

void power_on(const MachineProfile& chosen) {
  profile = chosen;
  memory::clear();
  memory::write_word(bda::Segment, bda::EquipmentWord, profile.equipment_word);
  for (size_t i = 0; i < 6; ++i) {
    memory::write_byte(rom::Segment, static_cast<uint16_t>(rom::MachineNameOffset + i),
                       i < profile.rom_machine_name.size() ? static_cast<uint8_t>(profile.rom_machine_name[i]) : 0);
    memory::write_byte(rom::Segment, static_cast<uint16_t>(rom::VendorNameOffset + i),
                       i < profile.rom_vendor_name.size() ? static_cast<uint8_t>(profile.rom_vendor_name[i]) : 0);
  }
  bios::video::power_on_video(profile);
  bios::keyboard::power_on_keyboard();
}

const MachineProfile& current_profile() { return profile; }

}  // namespace pc
