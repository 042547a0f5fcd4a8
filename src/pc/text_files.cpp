// The run-time support's text files: buffered lines over the DOS file services.
#include "pc/text_files.h"

#include <algorithm>
#include <cstdint>

#include "pc/host/host_text.h"

namespace pc::runtime {
namespace {

constexpr size_t TextBufferSize = 4096;    // bytes read, or gathered for writing, at a time
constexpr char CtrlZ = '\x1A';             // ends the text, as DOS editors write it
constexpr int64_t AppendMarkWindow = 128;  // the last record, where an end mark may stand
constexpr uint32_t NulScanBlock = 4096;    // bytes looked at a time for a crash's run of NULs
constexpr size_t LongestCharacter = 4;     // bytes of one UTF-8 character

void hold(uint16_t code) { dos::set_io_error(code); }

void start(TextFile& text, bool writing) {
  text.buffer.clear();
  text.position = 0;
  text.at_end = false;
  text.open = true;
  text.writing = writing;
}

// A text variable that is still open is closed before it is bound again.
void rebind(TextFile& text) {
  if (text.open) close_text(text);
}

bool readable(TextFile& text) {
  if (!text.open) {
    hold(dos::error::FileNotOpen);
    return false;
  }
  if (text.writing) {
    hold(dos::error::FileNotOpenForInput);
    return false;
  }
  return true;
}

bool writable(TextFile& text) {
  if (!text.open) {
    hold(dos::error::FileNotOpen);
    return false;
  }
  if (!text.writing) {
    hold(dos::error::FileNotOpenForOutput);
    return false;
  }
  return true;
}

// Bytes at position, reading more when the buffer is used up; false at the end of the text.
bool fill(TextFile& text) {
  if (text.position < text.buffer.size()) return true;
  if (text.at_end) return false;
  text.buffer.resize(TextBufferSize);
  text.position = 0;
  uint16_t failure;
  const uint32_t got = dos::read_block(text.file, text.buffer.data(), TextBufferSize, failure);
  text.buffer.resize(got);
  if (got == 0 || failure != dos::error::None) text.at_end = true;
  return got > 0;
}

// The next character, or false at the end of the text (the file's end or a Ctrl-Z).
bool peek(TextFile& text, char& c) {
  if (!fill(text)) return false;
  c = text.buffer[text.position];
  if (c != CtrlZ) return true;
  text.at_end = true;
  text.buffer.clear();
  text.position = 0;
  return false;
}

// Bind the text variable to the file open gives it, for reading or for writing.
bool bind(TextFile& text, std::string_view name, bool writing, bool (*open)(dos::File&, std::string_view)) {
  rebind(text);
  if (!open(text.file, name)) return false;
  start(text, writing);
  return true;
}

void flush(TextFile& text) {
  if (text.buffer.empty()) return;
  dos::write_exact(text.file, text.buffer.data(), static_cast<uint32_t>(text.buffer.size()));
  text.buffer.clear();
}

// A line as the host's text holds it, in the program's text: UTF-8 where it is valid, a
// file written on DOS otherwise; at most max_length bytes, never half a character.
std::string to_program_text(std::string line, bool cut, size_t max_length) {
  std::string converted = host::text::line_to_dos(line);
  // A character the byte limit cut in two is not taken for a DOS file's bytes.
  for (size_t dropped = 1; cut && converted == line && dropped < LongestCharacter && dropped < line.size(); ++dropped) {
    const std::string shorter = line.substr(0, line.size() - dropped);
    const std::string again = host::text::line_to_dos(shorter);
    if (again != shorter) {
      converted = again;
      break;
    }
  }
  size_t end = 0;
  while (end < converted.size()) {
    const size_t next = end + host::text::character_length(converted, end);
    if (next > max_length) break;
    end = next;
  }
  converted.resize(end);
  return converted;
}

// Where the bytes of a file opened to append end before a run of NUL bytes at its end: what
// a crash leaves where lines were added but never reached the device.
int64_t end_before_nuls(dos::File& file, int64_t size) {
  std::string block(NulScanBlock, '\0');
  int64_t end = size;
  while (end > 0) {
    const int64_t start = std::max<int64_t>(0, end - NulScanBlock);
    const uint32_t count = static_cast<uint32_t>(end - start);
    dos::seek(file, start);
    if (dos::read_block(file, block.data(), count) != count) return size;  // left as it is
    const size_t last = block.find_last_not_of('\0', count - 1);
    if (last != std::string::npos) return start + static_cast<int64_t>(last) + 1;
    end = start;
  }
  return 0;
}

}  // namespace

bool append_text(TextFile& text, std::string_view name) {
  if (!bind(text, name, true, dos::open_append_file)) return false;
  // New lines go where the text ends: at an end mark in the last record, else behind the
  // last byte that is not NUL; the file is cut there only when that is before its end.
  // A file with another name is never cut: the cut would be the other file's too.
  const int64_t size = dos::file_size(text.file);
  if (text.file.several_links) {
    dos::seek(text.file, size);
    return true;
  }
  const int64_t end = end_before_nuls(text.file, size);
  const int64_t window_start = std::max<int64_t>(0, end - AppendMarkWindow);
  std::string tail(static_cast<size_t>(end - window_start), '\0');
  dos::seek(text.file, window_start);
  const uint32_t got = dos::read_block(text.file, tail.data(), static_cast<uint32_t>(tail.size()));
  const size_t mark = tail.find(CtrlZ);
  const int64_t text_end = mark != std::string::npos && mark < got ? window_start + static_cast<int64_t>(mark) : end;
  dos::seek(text.file, text_end);
  if (text_end < size) dos::truncate(text.file);
  return true;
}

bool create_new_text(TextFile& text, std::string_view name) { return bind(text, name, true, dos::create_new_file); }

bool reset_settings_text(TextFile& text, std::string_view name) {
  return bind(text, name, false, dos::open_settings_file);
}

void close_text(TextFile& text) {
  if (!text.open) {
    hold(dos::error::FileNotOpen);
    return;
  }
  if (text.writing) flush(text);
  dos::close_file(text.file);
  text.buffer.clear();
  text.position = 0;
  text.open = false;
  text.writing = false;
}

bool text_eof(TextFile& text) {
  if (!readable(text)) return true;
  char c;
  return !peek(text, c);
}

std::string read_line(TextFile& text, size_t max_length) {
  std::string line;
  if (!readable(text)) return line;
  // Enough bytes for max_length characters of UTF-8.
  const size_t kept = max_length > SIZE_MAX / LongestCharacter ? SIZE_MAX : max_length * LongestCharacter;
  bool cut = false;
  char c;
  while (peek(text, c)) {
    ++text.position;
    if (c == '\n') break;
    if (c == '\r') {
      if (peek(text, c) && c == '\n') ++text.position;
      break;
    }
    if (line.size() < kept) {
      line += c;
    } else {
      cut = true;
    }
  }
  return to_program_text(line, cut, max_length);
}

void write_text(TextFile& text, std::string_view characters) {
  if (!writable(text)) return;
  text.buffer.append(host::text::to_host_text(characters));
  if (text.buffer.size() >= TextBufferSize) flush(text);
}

void commit_text(TextFile& text) {
  if (!writable(text)) return;
  flush(text);
  dos::commit_file(text.file, dos::Commit::Everything);
}

void write_text_line(TextFile& text, std::string_view line) {
  // Line and line end go into the buffer together: a flush in between would give another
  // writer of the same log room to put its line inside this one.
  std::string ended;
  ended.reserve(line.size() + 2);
  ended.append(line).append("\r\n");
  write_text(text, ended);
}

}  // namespace pc::runtime
