// Switching the virtual PC on.
#include "pc/machine.h"

#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/dos_system.h"
#include "pc/host/host_files.h"
#include "pc/host/screen_snapshot.h"
#include "pc/host/session.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/ports.h"
#include "pc/runtime.h"

namespace pc {
namespace {
MachineProfile profile;

constexpr uint8_t MonochromeMode = 7;  // the one text mode at B000h
constexpr int CellBytes = 2;           // character, attribute

// The active page the host shows: B000h in mode 7, else B800h, plus the page offset at
// 0040:004Eh.
host::screen::VideoPage active_page() {
  const uint8_t mode = memory::read_byte(bda::Segment, bda::VideoMode);
  const uint16_t segment = mode == MonochromeMode ? video_memory::MonochromeSegment : video_memory::ColourSegment;
  const uint16_t page_offset = memory::read_word(bda::Segment, bda::PageOffset);
  return {memory::host_view(memory::linear_address(segment, 0) + page_offset), page_offset / CellBytes};
}
}  // namespace

MachineProfile host_profile(uint8_t rows) {
  MachineProfile p;
  p.row_byte = static_cast<uint8_t>(rows - 1);
  return p;
}

void power_on(const MachineProfile& chosen, MemoryAtPowerOn memory) {
  profile = chosen;
  // The host realises the machine through these, from the first step of power-on; it
  // never calls up into it.
  host::session::connect({bios::keyboard::buffer_full, bios::keyboard::buffer_empty, bios::keyboard::store_key,
                          interrupts::raise_ctrl_break, ports::crtc_cursor_location, ports::crtc_cursor_shape,
                          dos::end_for_stop});
  host::screen::connect(active_page);
  host::files::set_listing_pause([] { cpu::service_point(); });
  runtime::connect_host();
  // Clearing memory that is zero already would touch every page of it (a page fault each).
  if (memory != MemoryAtPowerOn::ZeroAsLoaded) memory::clear();
  memory::write_word(bda::Segment, bda::EquipmentWord, profile.equipment_word);
  for (size_t i = 0; i < 6; ++i) {
    memory::write_byte(rom::Segment, static_cast<uint16_t>(rom::MachineNameOffset + i),
                       i < profile.rom_machine_name.size() ? static_cast<uint8_t>(profile.rom_machine_name[i]) : 0);
    memory::write_byte(rom::Segment, static_cast<uint16_t>(rom::VendorNameOffset + i),
                       i < profile.rom_vendor_name.size() ? static_cast<uint8_t>(profile.rom_vendor_name[i]) : 0);
  }
  bios::video::power_on_video(profile);
  bios::keyboard::power_on_keyboard();
  dos::power_on_dos();
}

const MachineProfile& current_profile() { return profile; }

}  // namespace pc
