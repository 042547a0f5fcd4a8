// The run-time support's text files bound to names: read line by line (CR LF or LF line
// ends, a Ctrl-Z ends the text), created, appended to; lines written end in CR LF.
// Failures are held in the DOS file status (io_result).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos_files.h"

namespace pc::runtime {

struct TextFile {
  dos::File file;
  std::string buffer;   // bytes read but not yet taken
  size_t position = 0;  // next byte of buffer
  bool at_end = false;  // the host file or a Ctrl-Z ended the text
  bool open = false;
  bool writing = false;  // open for output (create, append); buffer then holds bytes to write
};

// Open an existing file and write at its end, each buffer in one host write; never through
// a symbolic link (dos::open_append_file). The text ends at a Ctrl-Z in its last record, or
// before a run of NUL bytes at its end (what a crash leaves of lines that never reached the
// device): the file is cut there, and only there, unless the file has another name too.
bool append_text(TextFile& text, std::string_view name);
// Create a new file to add lines to; fails when the name exists (dos::create_new_file).
bool create_new_text(TextFile& text, std::string_view name);
// Open a settings file for reading, only when the host trusts it (dos::open_settings_file).
bool reset_settings_text(TextFile& text, std::string_view name);
void close_text(TextFile& text);

bool text_eof(TextFile& text);
// Read one line; at most max_length characters are kept, the rest of the line is skipped.
std::string read_line(TextFile& text, size_t max_length = 255);
void write_text(TextFile& text, std::string_view characters);
// A line and its CR LF; a line is never split between two host writes.
void write_text_line(TextFile& text, std::string_view line);
// What was written so far reaches the device before this returns (dos::commit_file).
void commit_text(TextFile& text);

}  // namespace pc::runtime
