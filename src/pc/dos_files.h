// DOS file services over handles, with DOS error codes and the file status rule: the code
// of the most recent failed operation is held until tested (io_result), a later success
// does not clear it, and operations after a failure are still carried out.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tables/error_numbers.h"

namespace pc::dos {

// The DOS and run-time error codes that file operations give: the machine's one table.
namespace error = pc::errors;

// File attributes (directory entries, function 43h).
namespace attribute {
constexpr uint8_t ReadOnly = 0x01;
constexpr uint8_t Hidden = 0x02;
constexpr uint8_t System = 0x04;
constexpr uint8_t VolumeLabel = 0x08;
constexpr uint8_t Directory = 0x10;
constexpr uint8_t Archive = 0x20;
}  // namespace attribute

// Test the file status: the held code (0 when nothing failed), which is then cleared.
uint16_t io_result();
// Hold a failure code in the file status (used by the run-time's text files).
void set_io_error(uint16_t code);

enum class OpenMode : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

// A file variable of records of one byte.
struct File {
  int handle = -1;  // -1 when closed
  std::string name;
  // The modification time the file had when it was opened, as the host keeps it.
  int64_t opened_seconds = 0;
  int32_t opened_nanoseconds = 0;
  // The DOS file pointer. It is kept here and every read and write names its offset, so
  // moving it costs the host nothing.
  int64_t position = 0;
  // The size the file had when opened; with the time above it answers for the file until
  // this handle writes, cuts or dates it.
  int64_t opened_size = 0;
  // The status change time it had when opened: a write nobody can hide by setting a date.
  int64_t opened_changed_seconds = 0;
  int32_t opened_changed_nanoseconds = 0;
  // The owner's user id when opened; another owner is taken only by a later open's facts.
  uint32_t opened_owner = 0;
  bool owner_known = false;
  bool unchanged_since_open = false;
  // The modification time this handle set last, while nothing since has changed it.
  bool time_set_here = false;
  int64_t set_seconds = 0;
  // Opened for reading only, with writes refused, until reopen_for_writing.
  bool read_only = false;
  // The descriptor opened for reading whose lock holds the file once it is reopened for
  // writing (-1 when none); closed with the file.
  int held_handle = -1;
  // Written, cut or dated through this handle: its file system is synced before the run ends.
  bool changed = false;
  // Opened to add to: every write goes to the file's end, whatever the position says.
  bool appending = false;
  // Held by a lease since before its facts were taken: no other process has had the file
  // open since, and none can open it until this handle is closed.
  bool leased = false;
  // Which file it is on its device, as the open found it (0 for a file just created).
  uint64_t device = 0;
  uint64_t inode = 0;
  // The file had more than one name when opened: what is cut from it is cut from each.
  bool several_links = false;
  bool is_open() const { return handle >= 0; }
};

// Open an existing file; a read-only file (owner-write bit clear) cannot be opened for
// writing: error 5, for root too. Returns true on success. A file opened for reading and
// writing is edited in place, so a symbolic link in its last component is refused with 5
// unless follow_links: the directory search hands over regular files only, and a link put
// in a name's place after the search must not lead the edit outside the directory.
bool open_file(File& file, std::string_view name, OpenMode mode, bool follow_links = false);
// Open an existing file to edit, held for this handle alone until it is closed, as function
// 3Dh opens one with the sharing mode "deny all": no other process may lock it, and where the
// host allows, none may have it open or open it meanwhile. Its size and time are taken once
// it is held. It is open for reading only until reopen_for_writing, so a file that needs no
// change is never open for writing; it must still be one this account could write (5, or
// 150 on a read-only medium, otherwise). A symbolic link in its last component is refused
// with 5. False, with 32 (open in another process) or 33 (locked by another) in the file
// status, when another process holds it.
bool open_exclusive(File& file, std::string_view name);
// Open for writing the very file open_exclusive holds, through its handle and never its
// name, keeping the hold. False, the failure held and the file closed, when it cannot be:
// 32 when another process opened it meanwhile. A file that another process changed in the
// moment the hold moved is open but no longer still_as_opened. True at once for a file
// already open for writing.
bool reopen_for_writing(File& file);
// Create (or empty) a file for reading and writing.
bool create_file(File& file, std::string_view name);
// Open an existing file to add to (logs, reports): reads as any file, every write goes to
// the file's end in one host write, so two runs adding lines to one file lose none. A
// symbolic link in its last component is refused with 5.
bool open_append_file(File& file, std::string_view name);
// Create a new file to add to, as function 5Bh creates one: a name that exists already (a
// symbolic link included) fails with 5 and is left as it was.
bool create_new_file(File& file, std::string_view name);
// Open a settings file for reading, only when the host trusts it (owned by the running
// user or root, not writable by others); any other fails with 5, as a file that cannot be
// opened.
bool open_settings_file(File& file, std::string_view name);
// Whether the file a name finds is one open_settings_file would open.
bool settings_file_trusted(std::string_view name);
void close_file(File& file);

// Positions and sizes have 64 bits. A negative position fails with 131 and leaves the
// pointer where it was.
void seek(File& file, int64_t position);
int64_t file_size(File& file);
void truncate(File& file);  // at the current position

// Whether the file still has the size, modification time and status change time it had when
// it was opened. A failure to tell is held in the file status and gives false. A file held by
// a lease is one nobody else can have changed: true without asking the host.
bool still_as_opened(File& file);

// Function 68h (commit file): what was written reaches the device before it returns; the
// file's data and size, or with everything also its times.
enum class Commit : uint8_t { Data, Everything };
void commit_file(File& file, Commit what = Commit::Data);
// Function 0Dh (disk reset): every file changed and closed since the last reset reaches the
// device, one sync for each file system they lie on.
void disk_reset();

// Read up to count bytes; gives the number read. Reaching the end early is no failure.
uint32_t read_block(File& file, void* buffer, uint32_t count);
// The same, also giving this call's own failure code (0 when it succeeded); still held.
uint32_t read_block(File& file, void* buffer, uint32_t count, uint16_t& failure);
// Up to count bytes in one host read: fewer at the file's end, or where the host gave fewer
// (for a caller to whom anything short is a failure).
uint32_t read_once(File& file, void* buffer, uint32_t count);
// Read exactly count bytes; fewer fails with 100.
void read_exact(File& file, void* buffer, uint32_t count);
// Write exactly count bytes; fewer fails with 101 (a full disk, for instance).
void write_exact(File& file, const void* buffer, uint32_t count);

// Date and time through the handle, as a packed DOS value in local time. Setting changes
// only the modification time; a value that is no valid date sets 1 January 1980 00:00:00.
// Setting the packed value of the time the file had when it was opened restores that time
// exactly, to the nanosecond.
void set_file_time(File& file, uint32_t packed);
uint32_t get_file_time(File& file);
// Whether setting the packed value would leave the modification time exactly as it is now.
bool file_time_is(File& file, uint32_t packed);
// The modification time set to the host's moment now.
void set_file_time_now(File& file);
// The first position at or after from that holds data rather than a hole in a sparse file
// (the file's size when none does; from itself where the host cannot tell). A failure is
// held in the file status and gives from.
int64_t next_data(File& file, int64_t from);
// Whether set_file_time may give the file a date of the caller's choosing: the running
// account owns it, or may set any file's times. False for a file that is not open.
bool may_set_file_time(File& file);

// Function 43h, subfunction 0: a file's attributes. Returns 0 or a DOS error code.
uint16_t get_attributes(std::string_view name, uint8_t& attributes);

// Where a DOS name's directory part ends: behind its last separator or its drive.
size_t name_part_start(std::string_view name);

// The directory a directory part names (a mask's, up to its name part), walked once and
// held for the rest of the run: every later search, open and create of a name with that
// directory part is made relative to the directory found now. On the way there a symbolic
// link is followed only when root or the running user owns it, and a case-blind look-up
// takes an entry they own before a stranger's. directory gets a host descriptor for the
// search; 0, or the DOS error (3: not there, 5: a stranger's link on the way).
uint16_t hold_directory(std::string_view dos_directory, int& directory);
// Forget the held directories (a test's machine starting over in another directory).
void release_held_directories();

// Host path of a DOS name (drive mapping, both separators, case-blind lookup).
std::string host_path(std::string_view name);

// The name expanded to a full path against the current drive and directory: the host's
// absolute path of the file the name finds ('/' separators, case-blind lookup done, "."
// and ".." resolved), as a DOS name.
std::string expand_path(std::string_view name);

// 60h (TRUENAME): the canonical full path of an existing file or directory, links
// resolved, so two names of one directory give one text; else the expanded path.
std::string true_name(std::string_view name);

}  // namespace pc::dos
