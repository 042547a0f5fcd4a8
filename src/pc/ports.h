// I/O ports the program touches: timer, interrupt controller, colour and Hercules status,
// CRT controller, speaker.
#pragma once
#include <cstdint>

#include "pc/machine.h"

namespace pc::ports {
constexpr uint16_t PicCommand = 0x20;        // 8259 command / request register
constexpr uint16_t PicMask = 0x21;           // 8259 interrupt mask
constexpr uint16_t TimerChannel0 = 0x40;     // 8253 channel 0 data
constexpr uint16_t TimerControl = 0x43;      // 8253 mode and command
constexpr uint16_t Speaker = 0x61;           // speaker gate and data bits
constexpr uint16_t MonoCrtcIndex = 0x3B4;    // MDA/Hercules CRT controller index
constexpr uint16_t MonoCrtcData = 0x3B5;     // MDA/Hercules CRT controller data
constexpr uint16_t MonoStatus = 0x3BA;       // MDA/Hercules status (bit 7 retrace on Hercules)
constexpr uint16_t ColourCrtcIndex = 0x3D4;  // CGA/EGA/VGA CRT controller index
constexpr uint16_t ColourCrtcData = 0x3D5;   // CGA/EGA/VGA CRT controller data
constexpr uint16_t ColourStatus = 0x3DA;     // bit 0 display enable, bit 3 vertical retrace

constexpr double TimerClockHz = 1193181.667;  // 8253 input clocks per second

// Power-on: the timer counting from the profile's start, the controllers in their reset
// state. Part of the video side of power-on, which programs the CRT controller next.
void power_on_ports(const MachineProfile& profile);

uint8_t in_byte(uint16_t port);
void out_byte(uint16_t port, uint8_t value);

// The CRT controller's cursor registers, by index.
constexpr uint8_t CrtcCursorStart = 0x0A;  // first scan line; bit 5 hides the cursor
constexpr uint8_t CrtcCursorEnd = 0x0B;    // last scan line
constexpr uint8_t CrtcCursorHigh = 0x0E;   // location in cells, high byte
constexpr uint8_t CrtcCursorLow = 0x0F;    // and low byte

// The hardware cursor as the CRT controller was last programmed: location (registers
// 0Eh/0Fh, in cells from the start of video memory) and shape (registers 0Ah/0Bh; bit 5 of
// the start register hides the cursor). The host's terminal shows this cursor.
uint16_t crtc_cursor_location();
uint16_t crtc_cursor_shape();

}  // namespace pc::ports
