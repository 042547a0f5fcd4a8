// Reading the PC screen out of video memory.
#include "pc/host/screen_snapshot.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "pc/host/glyphs_utf8.h"

namespace host::screen {
namespace {
constexpr int CellBytes = 2;  // character, attribute
constexpr int MostRows = 60;  // the largest text mode the PC offers
// Video memory as it is before power-on: every byte zero.
constexpr uint8_t BlankPage[MostRows * terminal::ScreenColumns * CellBytes] = {};
VideoPage (*installed_page)() = nullptr;
// The room a line is written in at most: four bytes a character of a kept row, and its
// line feed.
constexpr size_t LongestLine = Scrollback::MostCharacters * sizeof(terminal::Utf8Glyph::bytes) + 1;

// How many characters from the front two texts have in common, eight at a time.
size_t same_front(std::string_view a, std::string_view b) {
  const size_t limit = std::min(a.size(), b.size());
  size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + sizeof(uint64_t) <= limit; at += sizeof(uint64_t)) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + at, sizeof x);
      std::memcpy(&y, b.data() + at, sizeof y);
      if (x != y) return at + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (at < limit && a[at] == b[at]) ++at;
  return at;
}

// How many characters from the back two texts have in common, eight at a time.
size_t same_back(std::string_view a, std::string_view b) {
  const size_t limit = std::min(a.size(), b.size());
  const char* a_end = a.data() + a.size();
  const char* b_end = b.data() + b.size();
  size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + sizeof(uint64_t) <= limit; at += sizeof(uint64_t)) {
      uint64_t x, y;
      std::memcpy(&x, a_end - at - sizeof x, sizeof x);
      std::memcpy(&y, b_end - at - sizeof y, sizeof y);
      if (x != y) return at + static_cast<size_t>(std::countl_zero(x ^ y)) / 8;
    }
  }
  while (at < limit && *(a_end - 1 - at) == *(b_end - 1 - at)) ++at;
  return at;
}

// True when all eight characters are printable ASCII (20h-7Eh), which are their own UTF-8.
bool printable_ascii(uint64_t eight) {
  constexpr uint64_t Ones = 0x0101010101010101;
  constexpr uint64_t Highs = Ones * 0x80;
  const bool below_space = ((eight - Ones * 0x20) & ~eight & Highs) != 0;
  const bool past_tilde = (((eight + Ones * (0x7F - 0x7E)) | eight) & Highs) != 0;
  return !below_space && !past_tilde;
}

// Writes the glyphs of count characters at out, which has room for four bytes a character,
// and returns where they end. Runs of printable ASCII go eight at a time.
char* put_glyphs(char* out, const uint8_t* characters, size_t count, const terminal::Utf8Glyphs& glyphs) {
  for (size_t i = 0; i < count;) {
    uint64_t eight = 0;
    if (count - i >= sizeof eight) {
      std::memcpy(&eight, characters + i, sizeof eight);
      if (printable_ascii(eight)) {
        std::memcpy(out, &eight, sizeof eight);
        out += sizeof eight;
        i += sizeof eight;
        continue;
      }
    }
    const terminal::Utf8Glyph& glyph = glyphs[characters[i++]];
    std::memcpy(out, glyph.bytes, sizeof glyph.bytes);
    out += glyph.length;
  }
  return out;
}
}  // namespace

void connect(VideoPage (*active_page)()) { installed_page = active_page; }

VideoPage active_page() { return installed_page != nullptr ? installed_page() : VideoPage{BlankPage, 0}; }

terminal::Picture picture_of(int rows, uint16_t cursor_location, uint16_t cursor_shape) {
  terminal::Picture picture;
  picture.rows = rows;
  const VideoPage page = active_page();
  picture.cells = page.cells;
  const int cell = int{cursor_location} - page.start_cell;
  if (cell >= 0 && cell < rows * terminal::ScreenColumns) {
    picture.cursor_row = cell / terminal::ScreenColumns;
    picture.cursor_column = cell % terminal::ScreenColumns;
  }
  picture.cursor = terminal::cursor_look(cursor_shape);
  return picture;
}

namespace {
// An unlinked file of our own in the temporary directory; -1 when none can be had.
int unlinked_temporary_file() {
  const char* chosen = std::getenv("TMPDIR");
  const std::string directory = chosen != nullptr && chosen[0] == '/' ? chosen : "/tmp";
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = directory + "/vnl-rows-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

bool write_at(int fd, const char* bytes, size_t size, uint64_t at) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(at));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
    at += static_cast<uint64_t>(written);
  }
  return true;
}
}  // namespace

Scrollback::~Scrollback() {
  if (file_ >= 0) ::close(file_);
}

void Scrollback::clear() {
  if (spilled_ > held_bytes_) {
    // What was held may have gone to the file since: the file is cut back to it.
    spilled_ = held_bytes_;
    entries_.clear();
    if (file_ >= 0 && ::ftruncate(file_, static_cast<off_t>(spilled_)) != 0) no_file_ = true;
  } else {
    entries_.resize(static_cast<size_t>(held_bytes_ - spilled_));
  }
  last_ = held_last_;
  rows_left_ = held_rows_;
}

void Scrollback::hold() {
  held_bytes_ = spilled_ + entries_.size();
  held_last_ = last_;
  held_rows_ = rows_left_;
}

void Scrollback::swap(Scrollback& other) {
  std::swap(entries_, other.entries_);
  std::swap(file_, other.file_);
  std::swap(no_file_, other.no_file_);
  std::swap(spilled_, other.spilled_);
  std::swap(last_, other.last_);
  std::swap(rows_left_, other.rows_left_);
  std::swap(held_bytes_, other.held_bytes_);
  std::swap(held_last_, other.held_last_);
  std::swap(held_rows_, other.held_rows_);
}

void Scrollback::spill() {
  if (no_file_) return;
  if (file_ < 0) file_ = unlinked_temporary_file();
  // A full disk or no temporary directory: the rows stay in memory, as they always did.
  if (file_ < 0 || !write_at(file_, entries_.data(), entries_.size(), spilled_)) {
    no_file_ = true;
    return;
  }
  spilled_ += entries_.size();
  entries_.clear();
}

void Scrollback::read_entries(const std::function<void(std::string_view entry)>& take) const {
  const auto take_whole = [&](std::string_view bytes) {
    size_t at = 0;
    while (at + HeadSize <= bytes.size()) {
      const size_t size = HeadSize + static_cast<uint8_t>(bytes[at + 3]);
      if (at + size > bytes.size()) break;
      take(bytes.substr(at, size));
      at += size;
    }
    return at;
  };
  if (file_ >= 0 && spilled_ > 0) {
    // In pieces, an entry cut at a piece's end carried into the next.
    std::string piece;
    uint64_t at = 0;
    while (at < spilled_) {
      const size_t carried = piece.size();
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(SpillBytes, spilled_ - at));
      piece.resize(carried + wanted);
      const ssize_t got = ::pread(file_, piece.data() + carried, wanted, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) {
        piece.resize(carried);
        continue;
      }
      if (got <= 0) break;  // a file that cannot be read back gives what it gave
      piece.resize(carried + static_cast<size_t>(got));
      at += static_cast<uint64_t>(got);
      piece.erase(0, take_whole(piece));
    }
  }
  take_whole(entries_);
}

void Scrollback::keep(uint8_t row, std::string_view characters) {
  characters = characters.substr(0, MostCharacters);
  const size_t front = same_front(characters, last_);
  const size_t back = same_back(characters.substr(front), std::string_view(last_).substr(front));
  const std::string_view changed = characters.substr(front, characters.size() - front - back);
  const char head[HeadSize] = {static_cast<char>(row), static_cast<char>(front), static_cast<char>(back),
                               static_cast<char>(changed.size())};
  entries_.append(head, HeadSize).append(changed);
  last_.assign(characters);
  rows_left_[row] = true;
  if (entries_.size() >= SpillBytes) spill();
}

std::string screen_text(const terminal::Picture& picture, const Scrollback& kept) {
  std::string text;
  write_screen_text(picture, kept, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

void write_screen_text(const terminal::Picture& picture, const Scrollback& kept, const TextSink& sink) {
  constexpr size_t ChunkSize = 64 << 10;  // a run's text leaves in pieces, never whole in memory
  const terminal::Utf8Glyphs& glyphs = terminal::utf8_glyphs();
  std::string text;
  text.reserve(ChunkSize + LongestLine);
  bool open = true;       // the sink still takes text
  size_t blank_rows = 0;  // empty rows are written only when a later row has text
  // A row as a line: its glyphs up to the last that is not blank.
  const auto add_row = [&](const uint8_t* characters, size_t count) {
    while (count > 0 && glyphs[characters[count - 1]].blank) --count;
    if (count == 0) {
      ++blank_rows;
      return;
    }
    text.append(blank_rows, '\n');
    blank_rows = 0;
    const size_t at = text.size();
    text.resize(at + count * sizeof(terminal::Utf8Glyph::bytes) + 1);  // the glyphs, the line feed
    char* out = put_glyphs(text.data() + at, characters, count, glyphs);
    *out++ = '\n';
    text.resize(static_cast<size_t>(out - text.data()));
    if (text.size() >= ChunkSize) {
      if (open) open = sink(text);
      text.clear();
    }
  };
  // One pass over the scrollback for each row that rows left from (in a run, only one).
  for (int row = 0; row < picture.rows; ++row) {
    if (kept.left_from(static_cast<uint8_t>(row)))
      kept.for_each([&](uint8_t kept_row, std::string_view characters) {
        if (kept_row == row) add_row(reinterpret_cast<const uint8_t*>(characters.data()), characters.size());
      });
    const uint8_t* cells = picture.cells + static_cast<size_t>(row) * terminal::ScreenColumns * CellBytes;
    uint8_t characters[terminal::ScreenColumns];
    for (size_t column = 0; column < sizeof characters; ++column) characters[column] = cells[column * CellBytes];
    add_row(characters, sizeof characters);
  }
  if (open && !text.empty()) sink(text);
}

}  // namespace host::screen
