// The console behind the standard output: cells written straight into video memory when
// the BIOS keeps its cursor in the data area, through the BIOS otherwise; wrapping and
// scrolling inside the window; colours; Ctrl-Break acted on at the next output; the video
// state kept for the runtime-error exit.
#include "screen/console.h"

#include <array>
#include <bit>
#include <cstring>

#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/dos_system.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/ports.h"
#include "pc/runtime.h"
#include "screen/video_cells.h"

namespace vnl {

ConsoleState Console;
SavedVideoState SavedVideo;

namespace {

constexpr uint8_t HighestCgaTextMode = 3;
constexpr uint8_t MonochromeMode = 7;
constexpr uint8_t ModeNumberMask = 0x7F;
constexpr uint16_t SmallFontModeBit = 0x100;  // mode word bit 8: 43 or 50 rows in the 8 x 8 font
constexpr uint8_t StandardLastRow = 24;
constexpr uint8_t CursorEmulationBit = 0x01;  // 0040:0087 bit 0, cleared before each mode set
constexpr uint8_t ScanLineMask = 0x0F;
constexpr uint16_t SmallFontCursor = 0x0507;  // lines 5-7 of an 8-line cell
constexpr uint8_t BlinkBit = 0x80;
constexpr uint8_t ForegroundMask = 0x0F;
constexpr uint8_t BackgroundMask = 0x70;
constexpr uint8_t BackgroundColours = 0x07;  // the eight background colours
constexpr uint8_t HighColourBits = 0xF0;
constexpr uint8_t SpeakerBits = 0x03;  // port 61h: timer gate and speaker data
using pc::ports::CrtcCursorHigh;
using pc::ports::CrtcCursorLow;
constexpr uint8_t InColorExceptionRegister = 0x17;
constexpr uint8_t InColorExceptionValue = 0x07;
constexpr uint16_t BiosColourCursor = 0x0607;  // colour lines in a BIOS word
constexpr uint16_t BiosMonoCursor = 0x0B0C;    // the same cursor on a 14-line mono cell
constexpr uint16_t MisreadCursor = 0x0067;     // a BIOS word some machines leave behind
constexpr uint8_t MonoNormalStart = 12, MonoNormalEnd = 13;
constexpr uint8_t ColourNormalStart = 6, ColourNormalEnd = 7;
constexpr size_t RomNameLength = 6;
constexpr char CompaqName[] = "COMPAQ";
constexpr char ZenithName[] = "Zenith";

constexpr char Bell = 7;
constexpr char Backspace = 8;
constexpr char LineFeed = 10;
constexpr char CarriageReturn = 13;
constexpr char BreakEcho[] = "^C\r\n";
constexpr size_t MaxRowCells = 256;  // columns 0 to 255: more than any window row holds

uint16_t BaseModeWord = 3;  // the mode word of the base phase
pc::runtime::ExitProc NextExitProc = nullptr;

struct Position {
  uint8_t row;
  uint8_t column;
};

uint16_t DataAreaCursorOffset() { return static_cast<uint16_t>(pc::bda::CursorPositions + 2 * Console.ActivePage); }

uint8_t CellAttributeUnderCursor() {
  return pc::bios::video::read_cell(Console.ActivePage).attribute & static_cast<uint8_t>(~BlinkBit);
}

Position ReadCursor() {
  if (Console.UseDirectVideo) {
    const uint16_t word = pc::memory::read_word(pc::bda::Segment, DataAreaCursorOffset());
    return Position{static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
  }
  const pc::bios::video::CursorState cursor = pc::bios::video::get_cursor(Console.ActivePage);
  return Position{cursor.row, cursor.column};
}

void WriteCrtc(uint16_t indexPort, uint8_t index, uint8_t value) {
  pc::ports::out_byte(indexPort, index);
  pc::ports::out_byte(static_cast<uint16_t>(indexPort + 1), value);
}

void PlaceConsoleCursor(Position at) {
  if (!Console.UseDirectVideo) {
    pc::bios::video::set_cursor_position(Console.ActivePage, at.row, at.column);
    return;
  }
  pc::memory::write_word(pc::bda::Segment, DataAreaCursorOffset(), static_cast<uint16_t>(at.row * 256 + at.column));
  const uint16_t pageOffset = pc::memory::read_word(pc::bda::Segment, pc::bda::PageOffset);
  const uint16_t location = static_cast<uint16_t>(((at.row * Console.ScreenColumns + at.column) * 2 + pageOffset) / 2);
  const uint16_t crtc = pc::memory::read_word(pc::bda::Segment, pc::bda::CrtcPort);
  WriteCrtc(crtc, CrtcCursorHigh, static_cast<uint8_t>(location >> 8));
  WriteCrtc(crtc, CrtcCursorLow, static_cast<uint8_t>(location & 0xFF));
}

bool WritesDirect() { return Console.UseDirectVideo && Console.TextModeDirect; }

uint16_t CellOffset(Position at) { return static_cast<uint16_t>((at.row * Console.ScreenColumns + at.column) * 2); }

void WriteConsoleCell(Position at, char character) {
  if (WritesDirect()) {
    StoreCell(Console.VideoSegment, CellOffset(at), static_cast<uint8_t>(character), Console.CurrentAttribute,
              Console.ConsoleRetraceWait);
  } else {
    pc::bios::video::write_cell(Console.ActivePage, static_cast<uint8_t>(character), Console.CurrentAttribute, 1);
  }
}

void AdvanceLine(Position& at) {
  if (at.row + 1 <= Console.WindowBottom) {
    ++at.row;
    return;
  }
  pc::bios::video::scroll_up(1, Console.CurrentAttribute, Console.WindowTop, Console.WindowLeft, Console.WindowBottom,
                             Console.WindowRight);
}

void ReadModeState() {
  const pc::bios::video::ModeState state = pc::bios::video::get_mode();
  const uint8_t mode = state.mode & ModeNumberMask;
  Console.ModeWord = mode;
  Console.ScreenColumns = state.columns;
  Console.ActivePage = state.page;
  Console.TextModeDirect = mode <= HighestCgaTextMode || mode == MonochromeMode;
  Console.VideoSegment = mode == MonochromeMode
                             ? pc::video_memory::MonochromeSegment
                             : static_cast<uint16_t>(pc::video_memory::ColourSegment +
                                                     pc::memory::read_word(pc::bda::Segment, pc::bda::PageOffset) / 16);
}

void ReadAdapter() {
  Console.Adapter = DetectAdapter(static_cast<uint8_t>(Console.ModeWord & 0xFF), Console.ScreenColumns);
  if (Console.Adapter.Font8x8) Console.ModeWord |= SmallFontModeBit;
}

void FullScreenWindow() {
  Console.WindowLeft = 0;
  Console.WindowTop = 0;
  Console.WindowRight = static_cast<uint8_t>(Console.ScreenColumns - 1);
  Console.WindowBottom = Console.Adapter.LastRow;
}

void ChangeVideoControl(bool set) {
  const uint8_t control = pc::memory::read_byte(pc::bda::Segment, pc::bda::VideoControl);
  pc::memory::write_byte(pc::bda::Segment, pc::bda::VideoControl,
                         static_cast<uint8_t>(set ? control | CursorEmulationBit : control & ~CursorEmulationBit));
}

bool RomNameIs(uint16_t offset, const char* name) {
  for (size_t i = 0; i < RomNameLength; ++i) {
    if (pc::memory::read_byte(pc::rom::Segment, static_cast<uint16_t>(offset + i)) != static_cast<uint8_t>(name[i])) {
      return false;
    }
  }
  return true;
}

// INT 1Bh: only notes the key; the next console output acts on it.
void CtrlBreakHandler() { Console.BreakPending = Console.BreakChecking; }

void ConsoleOutputSink(std::string_view text) { ConsoleWrite(text); }

bool IsControl(char character) {
  return character == Bell || character == Backspace || character == LineFeed || character == CarriageReturn;
}

// Carriage return, line feed, backspace or bell at the cursor; false when the cursor is
// left where it was (a backspace at the left column, a bell).
bool ApplyControl(char character, Position& at) {
  switch (character) {
    case CarriageReturn: at.column = Console.WindowLeft; return true;
    case LineFeed: AdvanceLine(at); return true;
    case Backspace:
      if (at.column == Console.WindowLeft) return false;
      --at.column;
      return true;
    default:
      pc::bios::video::teletype(static_cast<uint8_t>(Bell));  // sounds without moving
      return false;
  }
}

// One character by the BIOS-style path: cursor read and placed around every character.
void WriteCharacter(char character) {
  Position at = ReadCursor();
  if (IsControl(character)) {
    if (!ApplyControl(character, at)) return;
  } else {
    WriteConsoleCell(at, character);
    if (at.column + 1 > Console.WindowRight) {
      at.column = Console.WindowLeft;
      AdvanceLine(at);
    } else {
      ++at.column;
    }
  }
  PlaceConsoleCursor(at);
}

// Ordinary characters stored as consecutive cells of one row, from the run's first cell.
void StoreRun(Position at, std::string_view run) {
  if (!Console.ConsoleRetraceWait) {
    // Nothing to wait for between the cells: each goes in as StoreCell puts it, without a
    // call a cell (a result line is some sixty of them).
    pc::memory::write_text_cells(Console.VideoSegment, CellOffset(at), run.data(), Console.CurrentAttribute,
                                 static_cast<uint16_t>(run.size()));
    return;
  }
  for (const char character : run) {
    WriteConsoleCell(at, character);
    ++at.column;
  }
}

// Cursor read once and placed once; runs of ordinary characters go straight to video memory.
void WriteDirect(std::string_view characters) {
  Position at = ReadCursor();
  Position runAt = at;
  size_t runStart = 0;
  for (size_t i = 0; i < characters.size(); ++i) {
    const char character = characters[i];
    if (!IsControl(character)) {
      if (at.column + 1 <= Console.WindowRight) {
        ++at.column;
        continue;
      }
      // The character landed in the right column: the run so far is stored before any scroll.
      StoreRun(runAt, characters.substr(runStart, i + 1 - runStart));
      AdvanceLine(at);
      at.column = Console.WindowLeft;
    } else {
      StoreRun(runAt, characters.substr(runStart, i - runStart));
      ApplyControl(character, at);
    }
    runStart = i + 1;
    runAt = at;
  }
  StoreRun(runAt, characters.substr(runStart));
  PlaceConsoleCursor(at);
}

bool InWindow(Position at) {
  return at.row >= Console.WindowTop && at.row <= Console.WindowBottom && at.column >= Console.WindowLeft &&
         at.column <= Console.WindowRight;
}

// Window columns and rows count from 1 in a byte: a place past the 255th is not reachable.
bool ReachableByMoveTo(Position at) {
  return at.row - Console.WindowTop < 0xFF && at.column - Console.WindowLeft < 0xFF;
}

// Where cells from window column and row on go straight into video memory, the cursor
// kept where it is, and how many fit there; false when that way is closed.
struct CellsPlace {
  Position kept;  // the cursor
  Position first;
  size_t room;
};

bool FindCellsPlace(uint8_t column, uint8_t row, CellsPlace& place) {
  if (!WritesDirect() || Console.ConsoleRetraceWait || Console.BreakPending) return false;
  if (column == 0 || row == 0) return false;
  const Position kept = ReadCursor();
  if (!InWindow(kept) || !ReachableByMoveTo(kept)) return false;
  const int screenRow = row - 1 + Console.WindowTop;
  const int screenColumn = column - 1 + Console.WindowLeft;
  if (screenRow > Console.WindowBottom || screenColumn > Console.WindowRight) return false;
  // A cell in the right column takes the cursor to the next row, and from the bottom row
  // scrolls the window.
  const int lastColumn = screenRow == Console.WindowBottom ? Console.WindowRight - 1 : Console.WindowRight;
  place = CellsPlace{kept, Position{static_cast<uint8_t>(screenRow), static_cast<uint8_t>(screenColumn)},
                     static_cast<size_t>(lastColumn - screenColumn + 1)};
  return true;
}

void StoreCellsKeepingCursor(const CellsPlace& place, const ConsoleCell* cells, size_t count) {
  // A cell is its character and attribute, as video memory holds them.
  static_assert(sizeof(ConsoleCell) == 2);
  pc::memory::write_bytes(Console.VideoSegment, CellOffset(place.first), reinterpret_cast<const uint8_t*>(cells),
                          static_cast<uint16_t>(count * 2));
  // Placed anew, as the move back to it places it: the CRT controller then holds it too.
  PlaceConsoleCursor(place.kept);
}

bool IsControlCell(char character) { return static_cast<uint8_t>(character) <= CarriageReturn && IsControl(character); }

constexpr uint64_t Ones = 0x0101010101010101;
constexpr uint64_t Highs = Ones * 0x80;
constexpr uint64_t Lows = Ones * 0x7F;

// The high bit of every byte of eight characters that is the marker or below 0Eh (where
// the control characters lie).
uint64_t SpecialBytes(uint64_t eight, uint64_t markers) {
  const uint64_t low = ~(((eight & Lows) + Ones * (0x80 - (CarriageReturn + 1))) | eight) & Highs;
  const uint64_t same = eight ^ markers;
  return low | (~(((same & Lows) + Lows) | same) & Highs);
}

// A row's cells, and room for eight stored whole past them.
using RowCells = std::array<ConsoleCell, MaxRowCells + 8>;

// The cells of a marked text, built in one pass over it; false at a control character or
// at a cell past the room, and their count otherwise.
bool BuildMarkedCells(std::string_view text, char marker, std::span<const uint8_t> attributes, size_t room,
                      RowCells& cells, size_t& count) {
  size_t shown = 0;
  size_t entry = 0;
  uint8_t attribute = attributes[0];
  const auto takeOne = [&](char character) {
    if (character == marker) {
      if (entry + 1 < attributes.size()) ++entry;
      attribute = attributes[entry];
      return true;
    }
    if (IsControlCell(character) || shown == room) return false;
    cells[shown++] = ConsoleCell{character, attribute};
    return true;
  };
  size_t at = 0;
  if constexpr (pc::memory::CellsByWords) {
    // Eight characters at a time up to the first that is a marker or may be a control
    // character: the eight cells are stored whole, those past it stored over later.
    const uint64_t markers = Ones * static_cast<uint8_t>(marker);
    while (at + sizeof(uint64_t) <= text.size()) {
      uint64_t eight;
      std::memcpy(&eight, text.data() + at, sizeof eight);
      pc::memory::store_eight_cells(reinterpret_cast<uint8_t*>(cells.data() + shown), eight, attribute);
      const uint64_t special = SpecialBytes(eight, markers);
      const size_t ordinary = special == 0 ? sizeof eight : static_cast<size_t>(std::countr_zero(special)) / 8;
      if (shown + ordinary > room) return false;
      shown += ordinary;
      at += ordinary;
      if (ordinary < sizeof eight && !takeOne(text[at++])) return false;
    }
  }
  for (; at < text.size(); ++at)
    if (!takeOne(text[at])) return false;
  count = shown;
  return true;
}

}  // namespace

bool WriteMarkedKeepingCursor(uint8_t column, uint8_t row, std::string_view text, char marker,
                              std::span<const uint8_t> attributes) {
  CellsPlace place;
  if (attributes.empty() || !FindCellsPlace(column, row, place)) return false;
  RowCells cells;
  size_t count = 0;
  if (!BuildMarkedCells(text, marker, attributes, place.room, cells, count)) return false;
  StoreCellsKeepingCursor(place, cells.data(), count);
  return true;
}

void ConsoleBaseStartup() {
  const uint8_t mode = pc::bios::video::get_mode().mode;
  if (mode > HighestCgaTextMode && mode != MonochromeMode) {
    ChangeVideoControl(false);
    pc::bios::video::set_mode(HighestCgaTextMode);
  }
  // The mode in effect now, so a runtime error later returns to a text mode.
  BaseModeWord = pc::bios::video::get_mode().mode;
  uint8_t lastRow = pc::bios::video::font_information(0);
  if (lastRow == 0) lastRow = StandardLastRow;
  if (lastRow > StandardLastRow) BaseModeWord |= SmallFontModeBit;
}

void SaveVideoState() {
  SavedVideo.SavedMode = BaseModeWord;
  const uint16_t shape = pc::bios::video::get_cursor(pc::bios::video::get_mode().page).shape;
  SavedVideo.SavedCursorStart = static_cast<uint8_t>((shape >> 8) & ScanLineMask);
  SavedVideo.SavedCursorEnd = static_cast<uint8_t>(shape & ScanLineMask);
}

void ConsoleTakeover() {
  Console.BreakChecking = true;
  Console.SavedDosBreak = pc::dos::get_break_checking();
  pc::dos::set_break_checking(0);
  NextExitProc = pc::runtime::exit_proc;
  pc::runtime::exit_proc = ConsoleExit;
  Console.QuietCgaMachine = RomNameIs(pc::rom::MachineNameOffset, CompaqName) ||
                            RomNameIs(pc::rom::VendorNameOffset, ZenithName);
  Console.BreakPending = false;

  ReadModeState();
  ReadAdapter();
  Console.HerculesCard = DetectHercules(Console.Adapter.Class);
  Console.ConsoleRetraceWait = Console.Adapter.Class == AdapterClass::Cga && !Console.QuietCgaMachine;
  FullScreenWindow();

  // Direct video only where the BIOS keeps its cursor where this layer will keep it.
  const pc::bios::video::CursorState bios = pc::bios::video::get_cursor(Console.ActivePage);
  Console.UseDirectVideo = pc::memory::read_word(pc::bda::Segment, DataAreaCursorOffset()) ==
                           static_cast<uint16_t>(bios.row * 256 + bios.column);
  Console.CurrentAttribute = CellAttributeUnderCursor();

  pc::interrupts::set_vector(pc::interrupts::CtrlBreak, CtrlBreakHandler);
  pc::ports::out_byte(pc::ports::Speaker, static_cast<uint8_t>(pc::ports::in_byte(pc::ports::Speaker) & ~SpeakerBits));
  if (Console.HerculesCard == HerculesKind::InColor) {
    WriteCrtc(pc::ports::MonoCrtcIndex, InColorExceptionRegister, InColorExceptionValue);
  }
  pc::runtime::bind_output(ConsoleOutputSink);

  const uint16_t shape = pc::memory::read_word(pc::bda::Segment, pc::bda::CursorShape);
  if (shape == BiosColourCursor && (Console.ModeWord & 0xFF) == MonochromeMode) {
    pc::memory::write_word(pc::bda::Segment, pc::bda::CursorShape, BiosMonoCursor);
  } else if (shape == MisreadCursor) {
    pc::memory::write_word(pc::bda::Segment, pc::bda::CursorShape, BiosColourCursor);
  }
}

uint8_t ColourAttribute(uint8_t foreground, uint8_t background) {
  if ((foreground & HighColourBits) != 0) foreground = static_cast<uint8_t>((foreground & ForegroundMask) | BlinkBit);
  return static_cast<uint8_t>(foreground | ((background & BackgroundColours) << 4));
}

void SetForeground(uint8_t colour) {
  if ((colour & HighColourBits) != 0) colour = static_cast<uint8_t>((colour & ForegroundMask) | BlinkBit);
  Console.CurrentAttribute = static_cast<uint8_t>((Console.CurrentAttribute & BackgroundMask) | colour);
}

void SetBackground(uint8_t colour) {
  Console.CurrentAttribute = static_cast<uint8_t>((Console.CurrentAttribute & (BlinkBit | ForegroundMask)) |
                                                  ((colour & BackgroundColours) << 4));
}

void MoveTo(uint8_t column, uint8_t row) {
  if (column == 0 || row == 0) return;
  const int screenRow = row - 1 + Console.WindowTop;
  const int screenColumn = column - 1 + Console.WindowLeft;
  if (screenRow > 0xFF || screenColumn > 0xFF) return;
  if (screenRow > Console.WindowBottom || screenColumn > Console.WindowRight) return;
  PlaceConsoleCursor(Position{static_cast<uint8_t>(screenRow), static_cast<uint8_t>(screenColumn)});
}

uint8_t CursorColumn() { return static_cast<uint8_t>(ReadCursor().column - Console.WindowLeft + 1); }

uint8_t CursorRow() { return static_cast<uint8_t>(ReadCursor().row - Console.WindowTop + 1); }

void ClearConsoleWindow() {
  pc::bios::video::scroll_up(0, Console.CurrentAttribute, Console.WindowTop, Console.WindowLeft, Console.WindowBottom,
                             Console.WindowRight);
  PlaceConsoleCursor(Position{Console.WindowTop, Console.WindowLeft});
}

void SetVideoMode(uint16_t modeWord) {
  ChangeVideoControl(false);
  pc::bios::video::set_mode(static_cast<uint8_t>(modeWord & 0xFF));
  if ((modeWord & SmallFontModeBit) != 0) {
    const uint8_t heldMode = static_cast<uint8_t>(Console.ModeWord & 0xFF);
    if (DetectAdapter(heldMode, Console.ScreenColumns).Class >= AdapterClass::Ega) {
      pc::bios::video::load_rom_8x8_font();
      ChangeVideoControl(true);
      if (heldMode != MonochromeMode) pc::bios::video::set_cursor_shape(SmallFontCursor);
      DetectAdapter(heldMode, Console.ScreenColumns);
      pc::bios::video::select_alternate_print_screen();
    }
  }
  ReadModeState();
  ReadAdapter();
  FullScreenWindow();
  if (!Console.TextModeDirect) Console.CurrentAttribute = CellAttributeUnderCursor();
}

void ConsoleWrite(std::string_view characters) {
  if (WritesDirect()) {
    WriteDirect(characters);
  } else {
    for (const char character : characters) WriteCharacter(character);
  }
  BreakCheck();
}

void BreakCheck() {
  if (!Console.BreakPending) return;
  Console.BreakPending = false;
  while (pc::bios::keyboard::key_waiting()) {
    pc::cpu::service_point();  // DOS idle (INT 28h) while the typed-ahead keys are thrown away
    pc::bios::keyboard::wait_key();
  }
  for (const char character : std::string_view(BreakEcho)) WriteCharacter(character);
  pc::dos::ctrl_c_exit();
}

bool BreakWaiting() {
  pc::cpu::service_point();  // a break the host has seen reaches the handler here
  return Console.BreakPending;
}

void RestoreVideoState() {
  SetVideoMode(SavedVideo.SavedMode);
  SetCursorLines(SavedVideo.SavedCursorStart, SavedVideo.SavedCursorEnd);
}

void SetNormalCursor() {
  if (Video.Segment == pc::video_memory::MonochromeSegment) {
    SetCursorLines(MonoNormalStart, MonoNormalEnd);
  } else {
    SetCursorLines(ColourNormalStart, ColourNormalEnd);
  }
}

void ConsoleExit() {
  pc::runtime::exit_proc = NextExitProc;
  pc::dos::set_break_checking(Console.SavedDosBreak);
}

}  // namespace vnl
