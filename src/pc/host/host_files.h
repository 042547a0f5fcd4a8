// The host file system under the virtual DOS: descriptors, directories and file times over
// POSIX, every failure given as the host's kind of it (the DOS above gives its error code).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/host/clock.h"

struct stat;

namespace host::files {

// Why a call failed, in the host's terms.
enum class Error : uint8_t {
  None,
  NotFound,          // no such file
  PathNotFound,      // no such directory on the way, or a name too long or in a loop of links
  TooManyOpen,       // no descriptor left, for the process or the system
  AccessDenied,      // no permission, a directory or a busy file, a kind of file refused
  BadDescriptor,     // no such open file
  SharingViolation,  // another process has the file open (or holds a lease on it)
  LockViolation,     // another process holds a lock on the file
  ReadOnlyMedium,    // the file system is mounted read-only
  DeviceFailure,     // the device reported an input/output error
  DiskFull,          // no room left, or a file-size or quota limit reached
  ReadFailed,        // a read failed for any other reason
  WriteFailed,       // a write failed for any other reason
  SharedLink,        // more than one link, one a stranger could have made: not written
};

// The directory every name of the *_at calls is relative to, when it is the process's own
// current directory (AT_FDCWD).
constexpr int CurrentDirectory = -100;

// A value, or why the call failed.
struct Result {
  int64_t value = 0;
  Error error = Error::None;
  bool ok() const { return error == Error::None; }
};

// A modification time as the host keeps it.
struct FileTime {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
};

enum class Kind : uint8_t { Regular, Directory, SymbolicLink, Other };

struct FileInfo {
  Kind kind = Kind::Other;
  int64_t size = 0;
  FileTime modified;
  FileTime changed;              // the status change time, which no caller can set
  uint64_t device = 0;           // with inode, which file this is
  uint64_t inode = 0;
  bool owner_writable = false;   // clear: the file carries the read-only attribute
  uint32_t owner = 0;            // the owner's user id
  bool group_writable = false;   // its group may write it (with an ACL: the ACL's mask)
  bool others_writable = false;  // anybody may write it
  uint64_t links = 1;            // the names it has
};

// The facts of a stat(2) answer.
FileInfo info_of(const struct stat& facts);

enum class Access : uint8_t { Read, Write, ReadWrite };
// Whether a symbolic link as the last component is followed or refused (AccessDenied).
enum class Links : uint8_t { Follow, Refuse };

// Open an existing regular file (value: the descriptor). A directory, device, FIFO or socket
// is refused (AccessDenied) without blocking; so is a file whose owner-write bit is clear
// when it is opened for writing, whoever runs us. facts gets the facts of the file opened.
Result open(const std::string& path, Access access, FileInfo& facts, Links links = Links::Follow);
// The same for a name in an open directory (or CurrentDirectory); a link in the name is
// always refused here (AccessDenied): host::walk follows the links that may be followed.
Result open_at(int directory, const std::string& name, Access access, FileInfo& facts);
// Create a regular file for reading and writing, or empty an existing one; a read-only or
// non-regular file is refused (AccessDenied) and left as it was.
Result create(const std::string& path);
Result create_at(int directory, const std::string& name);
// Open an existing regular file to add to it: every write goes to the file's end (value: the
// descriptor, also open for reading; facts as for open). A symbolic link in the last
// component is refused (AccessDenied): nothing is written through a link put in a log's place.
Result open_append(const std::string& path, FileInfo& facts);
// Create a new regular file to add to, as open_append; a name that exists already, a
// symbolic link (dangling or not) included, is refused (AccessDenied) and left as it was.
// The new file is made 0644 on its descriptor, whatever the umask and the directory's
// default ACL, and any ACL it inherited is taken off: only its owner may change it.
Result create_new(const std::string& path);
Result create_new_at(int directory, const std::string& name);
// open_append of a name in an open directory. A file with more than one link is written,
// here and by open_exclusive, only when it is the running user's and its directory is one
// only root and that user may write: elsewhere the other name may be a stranger's hard link
// to a file the stranger could not write (SharedLink).
Result open_append_at(int directory, const std::string& name, FileInfo& facts);
// Whether a file may steer the run: owned by the running user or by root, and writable by
// neither its group nor others, the rule sshd's StrictModes holds its files to. Where the
// file has an ACL with named users or groups, its group bits are the ACL's mask, the most
// any named entry may do: so one test refuses their write too.
bool trusted(const FileInfo& facts);
// Whether a user id is the running user's or root's: whose links are followed.
bool trusted_owner(uint32_t owner);
Error close(int descriptor);

Result size(int descriptor);
Error truncate(int descriptor, int64_t length);

// Read at an offset until count bytes or the end of the file (value: bytes read); the
// descriptor's own offset is untouched. Once: one read, which a regular file of a local file
// system gives whole up to its end; fewer bytes may also mean the kernel gave fewer.
enum class Reads : uint8_t { UntilEnd, Once };
Result read_at(int descriptor, void* buffer, uint32_t count, int64_t offset, Reads reads = Reads::UntilEnd);
// Write all count bytes at an offset; a full disk or file-size limit gives DiskFull (value:
// bytes written).
Result write_at(int descriptor, const void* buffer, uint32_t count, int64_t offset);
// Write all count bytes at the end of a file opened by open_append or create_new, in one
// write where the host takes them at once, so lines of two writers never mix.
Result append(int descriptor, const void* buffer, uint32_t count);

// The facts of an open file.
Error facts(int descriptor, FileInfo& info);

// How open_exclusive holds a file: a write lease where the host grants one, else an
// exclusive lock, which every other process's lock respects. A lease is refused while any
// other descriptor has the file open (so none can hold a lock on it either), and makes every
// later open of it wait until this descriptor is closed. Leases are not allowed to a caller
// that neither owns the file nor may take them, nor on file systems without them.
enum class Hold : uint8_t { None, Lease, Lock };

// Open an existing regular file for reading and writing (a link in the last component
// refused, as by open) and hold it for this descriptor alone until it is closed, before its
// facts are taken: under a lease no other process can change them meanwhile.
// SharingViolation when another process has the file open, LockViolation when another holds
// a lock on it, another error when no lock can be taken; nothing is left open then.
Result open_exclusive(const std::string& path, FileInfo& facts, Hold& held);
// The same hold on a descriptor opened for reading only: a file that is already as it should
// be is looked at and left without ever being open for writing, so nothing that watches for
// a close after writing wakes. The file must still be one this account may write (its
// owner-write bit set, the permission bits or ACL, a writable file system), or the open
// fails as an open for writing would (AccessDenied, ReadOnlyMedium). Where the host cannot
// reopen a descriptor (no /proc), the file is opened for reading and writing at once, as
// open_exclusive opens it: for_writing tells which.
Result open_held_for_reading(const std::string& path, FileInfo& facts, Hold& held, bool& for_writing);
Result open_held_for_reading_at(int directory, const std::string& name, FileInfo& facts, Hold& held,
                                bool& for_writing);
// Opens for reading and writing the very file a held descriptor opened for reading holds,
// through that descriptor and never a name, so no name swapped in meanwhile is opened. The
// hold goes with it: a lease moves to the new descriptor (the old one closed first, as a
// lease needs; kept becomes -1), a lock stays with the old one, kept open in kept until the
// file is closed. facts gets the new descriptor's facts, for the caller to compare. Fails,
// with nothing left open, when another process opened the file meanwhile (SharingViolation)
// or the file cannot be opened for writing; a failure after the old descriptor was closed
// leaves kept at -1 and the file not held at all. opened names the file the held descriptor
// was found to be when it was opened (all zero: the descriptor is asked); a reopen that
// finds another fails with AccessDenied.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};
Result reopen_for_writing(int descriptor, Hold held, const FileIdentity& opened, FileInfo& facts, int& kept);
Result open_exclusive_at(int directory, const std::string& name, FileInfo& facts, Hold& held);

Result modification_time(int descriptor, FileTime& time);
// Set the modification time only; the access time is left as it is.
Error set_modification_time(int descriptor, const FileTime& time);
// Set the modification time to the host's now; the access time is left as it is.
Error set_modification_time_now(int descriptor);

// What reaches the device before a call returns: the file's data and size (fdatasync), or
// its data and all its facts, times included (fsync).
enum class Durable : uint8_t { Data, Everything };
Error sync(int descriptor, Durable what);
// A changed file reaches the device before the run ends. The first few changed on a file
// system are synced at once (fsync), which costs less than a sync of the whole file system;
// past them the file system is synced once at the end (syncfs), through a directory on it
// kept open. False when that directory is still to be named (keep_for_sync). device is the
// file's device as its open found it, or 0 for the host to ask.
bool sync_or_defer(int descriptor, uint64_t device);
// The file's own directory, kept for the sync at the end; where it is not on the file's file
// system (a name swapped meanwhile), the file is synced at once instead.
void keep_for_sync(int descriptor, uint64_t device, const std::string& directory);
// Syncs every file system left for the end (syncfs), and forgets them; the first failure,
// of these or of the syncs made at once.
Error sync_file_systems();
// The first offset at or after from where the file holds data rather than a hole (value);
// the file's size when only a hole follows. A file system that keeps no holes gives from.
Result next_data(int descriptor, int64_t from);
// Whether this process may set the open file's times to a moment of its choosing: it owns
// the file, or holds the capability to set any file's times (CAP_FOWNER). Write permission
// alone lets it set only the present moment.
bool may_set_times(int descriptor);
// The same for a file of that owner, whose facts the caller has.
bool may_set_times_of(uint32_t owner);

// Facts of a path: lstat (the link itself) or stat (what it points to).
Error link_info(const std::string& path, FileInfo& info);
// The entry itself (a link not followed) of an open directory.
Error entry_info_at(int directory, const std::string& name, FileInfo& info);
// What an entry of an open directory leads to (a link followed).
Error info_at(int directory, const std::string& name, FileInfo& info);
Error info(const std::string& path, FileInfo& info);
bool exists(const std::string& path);  // the name is there, whatever it is

// For tests: a function called after each read, write, cut, sync and time set made through
// this layer (where, and how many bytes; a cut gives the new length; a sync of a whole file
// system gives the descriptor -1), another process's moment to change the file between them,
// or a record of what reached the file in which order. Null: none.
enum class Event : uint8_t { Read, Write, Cut, Sync, Time };
using Observer = void (*)(int descriptor, Event event, int64_t offset, uint32_t count);
void observe(Observer observer);

// One pass over a directory's names ("." and ".." left out), with facts of any entry.
// Called after every ListingPause entries a directory read gives (the machine installs its
// service point there), so that a read of a huge directory still hears a signal.
constexpr unsigned ListingPause = 1024;
void set_listing_pause(void (*pause)());

class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  Error open(const std::string& path);  // PathNotFound: no such directory
  Error open_at(int directory);         // the listing of an open directory
  bool next(std::string& name);         // false at the end
  // The same, with the entry's kind as the directory itself records it, where it does
  // (Other where it does not: ask entry_info).
  bool next(std::string& name, Kind& kind, bool& kind_known);
  // The same without a copy: name is the directory's own, valid until the next call.
  bool next(std::string_view& name, Kind& kind, bool& kind_known);
  Error entry_info(const std::string& name, FileInfo& info) const;  // the entry itself

 private:
  void* stream_ = nullptr;
};

}  // namespace host::files
