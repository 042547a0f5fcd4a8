// Screen geometry and adapter detection, cursor shape and position, the whole-screen clear
// and keyboard polling: the BIOS-level services around the full-screen display.
#include "screen/screen_geometry.h"

#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/ports.h"

namespace vnl {

// Reads the PC's video state through BIOS calls, the BIOS data area and the monochrome status
// port, and turns it into the screen size, video segment, retrace rule and adapter class.
// StartScreenGeometry fills the two globals here; until it runs they hold the header defaults, and
// ClearScreen sizes its work from Geometry. Adapter detection asks for the display combination
// code first, then makes the EGA call, then judges by the video mode alone. The cursor functions
// act through the BIOS, looking up the active page at each call where a page is needed.
ScreenGeometry Geometry;
VideoInfo Video;

namespace {

constexpr uint8_t MonochromeMode = 7;
constexpr uint8_t FewestRows = 10;  // a row count below this is not believed
constexpr uint8_t StandardLastRow = StandardRows - 1;
constexpr uint8_t NarrowestSmallFont = 80;  // 8 x 8 fonts only on screens up to 80 columns
constexpr uint8_t EgaSmallFontRows = 43;
constexpr uint8_t VgaSmallFontRows = 50;
constexpr uint8_t LastKnownDisplayCode = 12;
constexpr uint8_t EgaColourDisplay = 0;  // INT 10h 12h/10h: BH for a colour display
constexpr uint8_t EgaMonoDisplay = 1;
constexpr uint16_t MonoInitialModeBits = 0x30;  // equipment bits 4-5 both set: 80 x 25 mono
constexpr uint8_t HerculesRetraceBit = 0x80;
constexpr uint32_t HerculesRetraceReads = 32768;
constexpr uint8_t HerculesIdMask = 0x70;
constexpr uint8_t InColorId = 0x50;
constexpr uint8_t HerculesPlusId = 0x10;
constexpr uint8_t BlinkBit = 0x80;
constexpr uint8_t ShapeHiddenWhenZero = 0;  // start and end 0 ask for the hidden cursor

// Classes by display combination code; codes without a class fall back to the EGA call.
struct DisplayCodeClass {
  bool known;
  AdapterClass adapterClass;
};
constexpr DisplayCodeClass DisplayCodeClasses[LastKnownDisplayCode + 1] = {
    {false, AdapterClass::Cga},        // 0 no display
    {true, AdapterClass::Monochrome},  // 1 MDA
    {true, AdapterClass::Cga},         // 2 CGA
    {false, AdapterClass::Cga},        // 3 reserved
    {true, AdapterClass::Ega},         // 4 EGA, colour display
    {true, AdapterClass::Ega},         // 5 EGA, monochrome display
    {true, AdapterClass::Pga},         // 6 PGA
    {true, AdapterClass::Vga},         // 7 VGA, monochrome display
    {true, AdapterClass::Vga},         // 8 VGA, colour display
    {false, AdapterClass::Cga},        // 9 reserved
    {true, AdapterClass::Mcga},        // 10 MCGA, digital colour
    {true, AdapterClass::Mcga},        // 11 MCGA, monochrome
    {true, AdapterClass::Mcga},        // 12 MCGA, analogue colour
};

AdapterClass ClassWithoutEga(uint8_t mode) {
  return mode == MonochromeMode ? AdapterClass::Monochrome : AdapterClass::Cga;
}

// Leaves found untouched when it returns false, so the caller must then choose a class itself. The
// range test comes before the table lookup because the code is used as an index.
bool ClassFromDisplayCode(AdapterClass& found) {
  uint8_t code = 0;
  if (!pc::bios::video::display_combination(code) || code > LastKnownDisplayCode) return false;
  if (!DisplayCodeClasses[code].known) return false;
  found = DisplayCodeClasses[code].adapterClass;
  return true;
}

// The EGA call; false when no EGA answers or the EGA is not the active display.
bool ActiveEga(uint8_t mode) {
  uint8_t display = 0xFF;
  if (!pc::bios::video::ega_information(display) || display > EgaMonoDisplay) return false;
  // An EGA counts only when its display type agrees with the mode: a colour display while mode 7
  // is running means that another, monochrome adapter is showing the picture.
  return (display == EgaColourDisplay && mode != MonochromeMode) ||
         (display == EgaMonoDisplay && mode == MonochromeMode);
}

uint8_t ActivePage() { return pc::bios::video::get_mode().page; }

}  // namespace

ScreenGeometry ReadScreenGeometry() {
  ScreenGeometry geometry;
  geometry.Columns = pc::memory::read_byte(pc::bda::Segment, pc::bda::Columns);
  // The BIOS stores the row count less one, so 24 gives 25. A stored 255 wraps to 0 and, like a
  // stored 0, ends up as 25 through the test below.
  geometry.Rows = static_cast<uint8_t>(pc::memory::read_byte(pc::bda::Segment, pc::bda::RowsMinusOne) + 1);
  if (geometry.Rows < FewestRows) geometry.Rows = StandardRows;
  return geometry;
}

VideoInfo DetectVideo() {
  VideoInfo info;
  if (pc::bios::video::get_mode().mode == MonochromeMode) {
    info.Segment = pc::video_memory::MonochromeSegment;
    info.RetraceWait = false;
  } else {
    info.Segment = pc::video_memory::ColourSegment;
    // Without an EGA or VGA, a colour screen is treated as a CGA, where writing to video memory
    // outside retrace can show as snow.
    info.RetraceWait = !HasEgaOrVga();
  }
  return info;
}

bool HasEgaOrVga() {
  if (pc::bios::video::vga_state_buffer_size()) return true;
  if (pc::bios::video::vga_memory_control()) return true;
  // Only whether the call is answered matters here; the display type it delivers is dropped.
  uint8_t display = 0;
  return pc::bios::video::ega_information(display);
}

AdapterInfo DetectAdapter(uint8_t mode, uint8_t columns) {
  AdapterInfo info;
  info.Rows = StandardRows;
  info.LastRow = StandardLastRow;
  info.Font8x8 = false;
  if (!ClassFromDisplayCode(info.Class)) {
    if (!ActiveEga(mode)) {
      info.Class = ClassWithoutEga(mode);
      // The 25 rows set above stand, because the BIOS row byte is kept only by EGA and later
      // adapters.
      return info;
    }
    info.Class = AdapterClass::Ega;
  }
  info.LastRow = pc::memory::read_byte(pc::bda::Segment, pc::bda::RowsMinusOne);
  info.Rows = static_cast<uint8_t>(info.LastRow + 1);
  // A last row of 49 gives 50 rows, which means the 8 x 8 font on a VGA of up to 80 columns; the
  // same 50 rows on an EGA, or in 132 columns, do not.
  info.Font8x8 = columns <= NarrowestSmallFont && info.Rows != StandardRows &&
                 ((info.Rows == EgaSmallFontRows && info.Class == AdapterClass::Ega) ||
                  (info.Rows == VgaSmallFontRows && info.Class == AdapterClass::Vga));
  return info;
}

HerculesKind DetectHercules(AdapterClass adapterClass) {
  if (adapterClass != AdapterClass::Monochrome) return HerculesKind::None;
  // Both bits must be set, so the result is compared with the whole mask; one bit alone names a
  // colour start-up mode.
  if ((pc::bios::video::equipment_list() & MonoInitialModeBits) != MonoInitialModeBits) return HerculesKind::None;
  const uint8_t first = pc::ports::in_byte(pc::ports::MonoStatus) & HerculesRetraceBit;
  bool changed = false;
  // On a Hercules card this status bit follows the vertical retrace, while on a plain MDA it stays
  // constant. The loop stops at the first change and gives up after 32768 reads, so a card without
  // the signal cannot hang it.
  for (uint32_t read = 0; read < HerculesRetraceReads && !changed; ++read) {
    changed = (pc::ports::in_byte(pc::ports::MonoStatus) & HerculesRetraceBit) != first;
  }
  if (!changed) return HerculesKind::None;
  switch (pc::ports::in_byte(pc::ports::MonoStatus) & HerculesIdMask) {
    case InColorId: return HerculesKind::InColor;
    case HerculesPlusId: return HerculesKind::HerculesPlus;
    default: return HerculesKind::Hercules;
  }
}

uint16_t ReadCursorShape() { return pc::bios::video::get_cursor(ActivePage()).shape; }

void HideCursor() { pc::bios::video::set_cursor_shape(HiddenCursorShape); }

void SetCursorShape(uint16_t shape) { pc::bios::video::set_cursor_shape(shape); }

void SetCursorLines(uint8_t start, uint8_t end) {
  // Start 0 and end 0 give the hidden shape 0x2000 instead of a one-line cursor at the top; start
  // 6 and end 7 give 0x0607.
  const bool hidden = start == ShapeHiddenWhenZero && end == ShapeHiddenWhenZero;
  pc::bios::video::set_cursor_shape(hidden ? HiddenCursorShape : static_cast<uint16_t>(start * 256 + end));
}

// Takes positions counted from 1, where the BIOS counts from 0: column 1, row 1 becomes 0, 0. A 0
// passed in would wrap to 255.
void PlaceCursor(uint8_t column, uint8_t row) {
  pc::bios::video::set_cursor_position(ActivePage(), static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column - 1));
}

void ClearScreen() {
  const uint8_t page = ActivePage();
  // The colour comes from the cell under the cursor, so it must be read before the clear and the
  // cursor move. Dropping the top bit keeps the blanks from blinking: 0x87 fills with 0x07.
  const uint8_t fill = pc::bios::video::read_cell(page).attribute & static_cast<uint8_t>(~BlinkBit);
  // A scroll count of 0 makes the BIOS blank the whole rectangle.
  pc::bios::video::scroll_up(0, fill, 0, 0, static_cast<uint8_t>(Geometry.Rows - 1),
                             static_cast<uint8_t>(Geometry.Columns - 1));
  pc::bios::video::set_cursor_position(page, 0, 0);
}

bool KeyWaiting() {
  // The keyboard interrupt moves these pointers, so both are read with interrupts off to get a
  // matching pair. Equal pointers mean an empty buffer; the key itself is left there for
  // ReadBiosKey.
  pc::cpu::disable_interrupts();
  const uint16_t head = pc::memory::read_word(pc::bda::Segment, pc::bda::KeyboardHead);
  const uint16_t tail = pc::memory::read_word(pc::bda::Segment, pc::bda::KeyboardTail);
  pc::cpu::enable_interrupts();
  return head != tail;
}

uint16_t ReadBiosKey() { return pc::bios::keyboard::wait_key(); }

void StartScreenGeometry() {
  // Both are snapshots of the mode in force now; a later mode change does not update them.
  Video = DetectVideo();
  Geometry = ReadScreenGeometry();
}

}  // namespace vnl
