// Settings: built-in defaults, then the configuration file, then the switches; the file
// mask from the first parameter and the count of the archives it matches.
#include "driver/settings.h"

#include <algorithm>
#include <string>

#include "archive/archive_journal.h"
#include "driver/archive_masks.h"
#include "driver/progress_marker.h"
#include "driver/results_panel.h"
#include "driver/run_sequence.h"
#include "driver/screen_layout.h"
#include "driver/switch_store.h"
#include "pc/dos_files.h"
#include "pc/dos_search.h"
#include "pc/dos_system.h"
#include "pc/text_files.h"
#include "run/run_records.h"
#include "screen/screen_geometry.h"
#include "screen/screen_writing.h"
#include "screen/text_colours.h"

namespace vnl {

namespace {

constexpr char DefaultCommentFile[] = "C:\\LOGO";
constexpr char DefaultMask[] = "*.ZIP";
constexpr char ConfigFileName[] = "VNL.CFG";
constexpr char SystemConfigDirectory[] = "/etc/vnl/";  // the administrator's, searched last
constexpr char DefaultNamedBy[] = "the default";
constexpr char StripValue[] = "STRIP";

constexpr char CommentFileKey[] = "COMMENTFILE=";
constexpr size_t CommentFileValueStart = 13;  // 1-based: the value follows a key at the line's start
constexpr char ZipDateKey[] = "ZIPDATE=";
constexpr size_t ZipDateValueStart = 9;  // 1-based, three characters
constexpr size_t ZipDateValueLength = 3;
constexpr char JournalSizeKey[] = "JOURNALSIZE=";
constexpr size_t JournalSizeValueStart = 13;  // 1-based: a number of MiB
constexpr uint64_t MiB = 1024 * 1024;

constexpr uint8_t StripNoteForeground = colour::Blinking | colour::LightRed;
constexpr uint8_t StatusForeground = colour::Black;
constexpr uint8_t StatusBackground = colour::LightGrey;

constexpr uint8_t VersionWithProgramPath = 3;  // DOS gives the program's path from 3.0 on
constexpr char PathListSeparator = ':';        // as this host writes PATH

// The run colours of the colour-marked result lines, entries 0 to 6.
using namespace colour;
constexpr MarkColour RunMarkColours[] = {{White, Black},     {LightGreen, Black}, {LightRed, Black}, {White, Black},
                                         {LightGrey, Black}, {Yellow, Black},     {White, Black}};

PString Characters(const PString& line, size_t from, size_t count = PString::npos) {
  if (line.size() < from) return PString();
  return line.substr(from - 1, count);
}

// The journal's limit in whole MiB, held to the largest; a value that is no number leaves
// the limit as it was.
void ApplyJournalSize(const PString& value) {
  constexpr size_t Digits = 4;  // more is past the largest limit anyway
  if (value.empty() || value.find_first_not_of("0123456789") != PString::npos) return;
  const size_t first = std::min(value.find_first_not_of('0'), value.size());
  if (value.size() - first > Digits) {
    JournalLimit = LargestJournalLimit;
    return;
  }
  JournalLimit = std::min<uint64_t>(std::stoul(value) * MiB, LargestJournalLimit);
}

void ApplyConfigLine(PString line, const PString& fileName) {
  // The upper-casing keeps every character in its place, so the value as the line spells
  // it stands at the same positions: a file is looked up by its own spelling first.
  PString spelled = line;
  line = UpperCaseStr(line);
  if (const size_t comment = line.find(';'); comment != PString::npos) {
    line.erase(comment);
    spelled.erase(comment);
  }
  if (line.find(CommentFileKey) != PString::npos) {
    Settings.CommentFilePath = CutTo(TrimBlanks(Characters(line, CommentFileValueStart)), MaxPathText);
    Settings.CommentFileSpelling = CutTo(TrimBlanks(Characters(spelled, CommentFileValueStart)), MaxPathText);
    CommentFileNamedBy = "COMMENTFILE= in " + ControlsAsUnknown(pc::dos::expand_path(fileName));
    if (Settings.CommentFilePath == StripValue) Settings.StripMode = true;
  }
  if (line.find(ZipDateKey) != PString::npos) {
    const PString value = TrimBlanks(Characters(line, ZipDateValueStart, ZipDateValueLength));
    if (value == "CUR") {
      Settings.DateMode = DateMode::Current;
    } else if (value == "ORI") {
      Settings.DateMode = DateMode::Original;
    } else {
      Settings.DateMode = DateMode::Latest;
    }
  }
  if (line.find(JournalSizeKey) != PString::npos) ApplyJournalSize(TrimBlanks(Characters(line, JournalSizeValueStart)));
}

void ApplyDateSwitches() {
  if (SwitchPresent("/C")) Settings.DateMode = DateMode::Current;
  if (SwitchPresent("/O")) Settings.DateMode = DateMode::Original;
  if (SwitchPresent("/L")) Settings.DateMode = DateMode::Latest;
}

void ShowDatePolicy() {
  switch (Settings.DateMode) {
    case DateMode::Latest: ShowPolicyText("Date = Latest"); break;
    case DateMode::Original: ShowPolicyText("Date = Original"); break;
    case DateMode::Current: ShowPolicyText("Date = Current"); break;
  }
}

ArchiveCount CountArchives() {
  ArchiveWalk walk;
  if (!FirstArchive(walk, WalkPurpose::Count)) FatalError(FatalKind::NoArchives);
  ArchiveCount count = 0;
  do {
    StepProgress();
    ++count;
  } while (NextArchive(walk));
  return count;
}

// A settings file found where strangers may write is passed over as a missing one is, so
// the search goes on to the places the user keeps settings.
bool UsableSettingsFile(const PString& name) { return FileExists(name) && pc::dos::settings_file_trusted(name); }

// Last, the settings file where users of this host keep their settings.
bool FindUserConfig(PString& path) {
  const PString home = pc::dos::config_home();
  if (home.empty()) return false;
  path = home + ConfigFileName;
  return UsableSettingsFile(path);
}

// After every place of the user's, the one the administrator keeps for the whole host.
bool FindSystemConfig(PString& path) {
  path = PString(SystemConfigDirectory) + ConfigFileName;
  return UsableSettingsFile(path);
}

}  // namespace

PString FileMaskFor(const PString& mask) {
  if (mask.empty()) return DefaultMask;
  return DefaultExtension(UpperCaseStr(mask), "ZIP");
}

// A mask is searched as written: a name the user typed, or the shell expanded, finds that
// very file before any case-blind match.
PString SearchMaskFor(const PString& mask) {
  if (mask.empty()) return DefaultMask;
  return DefaultExtension(mask, "ZIP");
}

void ShowPolicyText(const PString& text) {
  const uint8_t column = static_cast<uint8_t>(Geometry.Columns - text.size() + 1);
  PutText(column, Geometry.Rows, StatusForeground, StatusBackground, text);
}

void LoadSettings() {
  Settings.DateMode = DateMode::Latest;
  Counters = RunCounters{};
  Settings.TotalText.assign(1, '0');  // = "0" trips a false -Wrestrict in GCC 12 at -O2 and above
  Settings.StripMode = false;
  SetPanelCapacity(
      Geometry.Rows > layout::RowsBesidePanel ? static_cast<uint8_t>(Geometry.Rows - layout::RowsBesidePanel) : 0);
  Settings.CommentFilePath = DefaultCommentFile;
  Settings.CommentFileSpelling = DefaultCommentFile;
  CommentFileNamedBy = PString(DefaultNamedBy) + ", " + DefaultCommentFile;

  Settings.HomeDir = pc::dos::program_home();
  JournalLimit = DefaultJournalLimit;
  ReadConfigFile();
  ApplyDateSwitches();
  if (SwitchPresent("/S")) {
    PutTextCentred(layout::BarRow, StripNoteForeground, layout::BannerBackground, "Stripping . . . ");
    Settings.StripMode = true;
  }
  ShowDatePolicy();

  Settings.FileMask = FileMaskFor(CommandLineMasks.empty() ? PString() : CommandLineMasks.front());
  Settings.FileMasks.clear();
  for (const PString& mask : CommandLineMasks) Settings.FileMasks.push_back(SearchMaskFor(mask));
  if (Settings.FileMasks.empty()) Settings.FileMasks.push_back(DefaultMask);
  // An undo counts the archives its journal names, found or not.
  if (!Options.Undo) Settings.TotalText = CountInField(CountArchives(), MaxTotalDigits);
  for (uint8_t entry = 0; entry < std::size(RunMarkColours); ++entry)
    SetMarkColour(entry, RunMarkColours[entry].Foreground, RunMarkColours[entry].Background);
}

void ReadConfigFile() {
  PString name = SwitchValue("/CFG");
  if (name.empty()) {
    PString found;
    if (FindOnPath(ConfigFileName, found)) {
      name = pc::dos::expand_path(found);
    } else if (!FindUserConfig(name) && !FindSystemConfig(name)) {
      return;
    }
  }

  pc::runtime::TextFile file;
  if (!pc::runtime::reset_settings_text(file, name)) {
    pc::dos::io_result();  // no configuration: the defaults stand
    return;
  }
  while (!pc::runtime::text_eof(file)) {
    const PString line = pc::runtime::read_line(file, MaxPathText);
    if (pc::dos::io_result() != 0) break;  // what earlier lines set stays
    ApplyConfigLine(line, name);
  }
  pc::runtime::close_text(file);
  pc::dos::io_result();
}

bool FileExists(const PString& name) {
  if (name.empty()) return false;
  uint8_t attributes = 0;
  if (pc::dos::get_attributes(name, attributes) != 0) return false;
  return (attributes & (pc::dos::attribute::VolumeLabel | pc::dos::attribute::Directory)) == 0;
}

bool FindOnPath(const PString& name, PString& path) {
  if (name.empty()) return false;
  if (UsableSettingsFile(name)) {
    path = name;
    return true;
  }
  if (pc::dos::get_version().major >= VersionWithProgramPath) {
    path = AddBackslash(JustDirectory(pc::dos::program_path())) + name;
    if (UsableSettingsFile(path)) return true;
  }
  const PString entries = pc::dos::get_env("PATH");
  size_t start = 0;
  while (start <= entries.size()) {
    size_t end = entries.find(PathListSeparator, start);
    if (end == PString::npos) end = entries.size();
    if (end > start) {
      path = AddBackslash(entries.substr(start, end - start)) + name;
      if (UsableSettingsFile(path)) return true;
    }
    start = end + 1;
  }
  path = name;
  return false;
}

}  // namespace vnl
