// The host file system under the virtual DOS: POSIX calls and their kinds of failure.
#include "pc/host/host_files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <vector>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tables/error_numbers.h"  // HeapOverflow
#include "pc/host/support_calls.h"

namespace host::files {
namespace {

using enum Error;

static_assert(sizeof(off_t) >= sizeof(int64_t), "file positions and sizes need 64 bits");

constexpr mode_t NewFileMode = 0666;  // before the umask, as every host tool creates files
constexpr mode_t OwnFileMode = 0644;  // what the files VNL creates for itself are given
constexpr uid_t RootUser = 0;
static_assert(CurrentDirectory == AT_FDCWD);

// What the operation was, for the errors that mean different things by operation.
enum class Operation { Name, Read, Write, Other };

// The directory part of a path, for telling "file not found" from "path not found".
std::string parent_of(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_directory(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

Error error_kind(int host_error, Operation operation, const std::string& path = {}) {
  switch (host_error) {
    case ENOMEM:  // no memory for the call: as an exhausted heap
      support::calls().run_error(pc::errors::HeapOverflow);
    case ENOENT:
      if (operation == Operation::Name && !is_directory(parent_of(path))) return PathNotFound;
      return NotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return PathNotFound;
    case EMFILE:
    case ENFILE: return TooManyOpen;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY: return AccessDenied;
    case EBADF: return BadDescriptor;
    case EAGAIN:  // an open refused without waiting: another process holds a lease on the file
      return SharingViolation;
    case EROFS: return ReadOnlyMedium;
    case EIO: return DeviceFailure;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return DiskFull;
    default:
      if (operation == Operation::Read) return ReadFailed;
      if (operation == Operation::Write) return WriteFailed;
      return AccessDenied;
  }
}

Observer observer = nullptr;

void observed(int descriptor, Event event, int64_t offset, uint32_t count) {
  if (observer != nullptr) observer(descriptor, event, offset, count);
}

// The name under which the kernel gives the very file a descriptor holds.
std::string descriptor_path(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// The facts of an open file as stat gives them, from statx, which also tells whether the
// file is marked append-only: such a file cannot be opened for writing but at its end, and
// the permission check does not say so. Where the kernel has no statx, fstat, and no mark.
bool look_at_open(int descriptor, struct stat& facts, bool& append_only) {
  append_only = false;
  static bool statx_there = true;
  if (statx_there) {
    struct statx found {};
    if (::statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &found) == 0) {
      facts = {};
      facts.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
      facts.st_ino = found.stx_ino;
      facts.st_mode = found.stx_mode;
      facts.st_nlink = found.stx_nlink;
      facts.st_uid = found.stx_uid;
      facts.st_gid = found.stx_gid;
      facts.st_rdev = makedev(found.stx_rdev_major, found.stx_rdev_minor);
      facts.st_size = static_cast<off_t>(found.stx_size);
      facts.st_blksize = static_cast<blksize_t>(found.stx_blksize);
      facts.st_blocks = static_cast<blkcnt_t>(found.stx_blocks);
      facts.st_atim = {found.stx_atime.tv_sec, found.stx_atime.tv_nsec};
      facts.st_mtim = {found.stx_mtime.tv_sec, found.stx_mtime.tv_nsec};
      facts.st_ctim = {found.stx_ctime.tv_sec, found.stx_ctime.tv_nsec};
      append_only = (found.stx_attributes & STATX_ATTR_APPEND) != 0;
      return true;
    }
    if (errno != ENOSYS) return false;
    statx_there = false;
  }
  return ::fstat(descriptor, &facts) == 0;
}

// Whether this account may write the file a descriptor holds, asked of the inode without
// opening it: the permission bits or ACL, an immutable file, a read-only file system.
Error may_write(int descriptor) {
  // The descriptor itself where the kernel takes an empty name (Linux 5.8 on), which spares
  // the walk through /proc; an older kernel refuses the flag, and is asked by that name.
  static bool empty_name_taken = true;
  if (empty_name_taken) {
    if (::faccessat(descriptor, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return None;
    if (errno != EINVAL) return error_kind(errno, Operation::Other);
    empty_name_taken = false;
  }
  if (::faccessat(AT_FDCWD, descriptor_path(descriptor).c_str(), W_OK, AT_EACCESS) == 0) return None;
  return error_kind(errno, Operation::Other);
}

// Measured (bench/sync_cost): a sync of a whole ext4 file system costs as much as syncing
// about five files one by one; a run that changes fewer syncs them one by one.
constexpr int SyncedOneByOne = 4;

// A file system changed in this run: how many of its files were synced at once, and the
// directory kept open for the sync of the rest before the run ends (-1 while none is).
struct ChangedFileSystem {
  uint64_t device;
  int synced;
  int descriptor;
};
std::vector<ChangedFileSystem> changed_file_systems;
Error first_sync_failure = None;

ChangedFileSystem* changed_file_system(uint64_t device) {
  for (ChangedFileSystem& known : changed_file_systems) {
    if (known.device == device) return &known;
  }
  changed_file_systems.push_back({device, 0, -1});
  return &changed_file_systems.back();
}

// A file-size limit must fail the write (DiskFull), not kill the process mid-archive.
void ignore_file_size_signal() {
  static const bool done = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Another process opening a file this one holds a lease on sends SIGIO, whose default
// ends the process; the opener waits for the close instead.
void ignore_lease_break_signal() {
  static const bool done = [] {
    std::signal(SIGIO, SIG_IGN);
    return true;
  }();
  (void)done;
}

// File systems whose leases depend on what the server has handed out, not on other opens.
bool on_network_file_system(int descriptor) {
  constexpr unsigned long NfsMagic = 0x6969;
  constexpr unsigned long SmbMagic = 0x517B;
  constexpr unsigned long CifsMagic = 0xFF534D42;
  constexpr unsigned long Smb2Magic = 0xFE534D42;
  struct statfs facts {};
  if (::fstatfs(descriptor, &facts) != 0) return false;
  const auto type = static_cast<unsigned long>(facts.f_type);
  return type == NfsMagic || type == SmbMagic || type == CifsMagic || type == Smb2Magic;
}

int open_flags(Access access) {
  switch (access) {
    case Access::Read: return O_RDONLY;
    case Access::Write: return O_WRONLY;
    case Access::ReadWrite: return O_RDWR;
  }
  return O_RDONLY;
}

// Holds an open descriptor for itself alone: a write lease where the host grants one, else
// an exclusive lock. None and the kind of hold, or SharingViolation or LockViolation when
// another process holds the file.
Error hold_alone(int descriptor, Hold& held) {
  ignore_lease_break_signal();
  // A write lease is granted only while no other descriptor has the file open, so no other
  // process can hold a lock on it either, and it keeps every other open waiting until the
  // close: it holds the file alone.
  if (::fcntl(descriptor, F_SETLEASE, F_WRLCK) == 0) {
    held = Hold::Lease;
    return None;
  }
  // EAGAIN: another descriptor has the file open or mapped; a network file system gives it
  // too when its server has not handed the file to this host. Any other answer (EACCES,
  // EPERM: not the owner; EINVAL: the file system, the host's settings, or no regular file)
  // means no leases here.
  if (errno == EAGAIN && !on_network_file_system(descriptor)) return SharingViolation;
  int outcome;
  do {
    outcome = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (outcome != 0 && errno == EINTR);
  if (outcome != 0) return errno == EWOULDBLOCK ? LockViolation : error_kind(errno, Operation::Other);
  held = Hold::Lock;
  return None;
}

// A file with more names than one may be a stranger's hard link to a file it could not
// write (where fs.protected_hardlinks is off). It is written only when it is the running
// user's own and its directory is one that nobody but root and that user may write, so that
// the other names were made by them.
bool links_allow_writing(int directory, const struct stat& facts) {
  if (facts.st_nlink <= 1) return true;
  if (facts.st_uid != ::geteuid()) return false;
  struct stat place {};
  const int found = directory == CurrentDirectory ? ::stat(".", &place) : ::fstat(directory, &place);
  return found == 0 && trusted(info_of(place));
}

// A file VNL made for itself: 0644 whatever the umask, and no ACL inherited from the
// directory's default ACL (it would let the named users and groups write it).
Error settle_new_file(int descriptor) {
  if (::fremovexattr(descriptor, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP)
    return error_kind(errno, Operation::Other);
  return ::fchmod(descriptor, OwnFileMode) == 0 ? None : error_kind(errno, Operation::Other);
}

// Open without ever waiting on a FIFO or a device, then keep regular files only; facts
// gets what the check after the open found. No look before the open: it would cost a path
// walk per archive and protect nothing more. The directory search lists regular files
// only; a name swapped for something else afterwards is opened without waiting (a FIFO
// answers at once, no terminal becomes the controlling one, a link is refused where links
// are) and refused before any read or write; the device nodes whose open could act
// (a tape, a serial line) cannot be made by a stranger, nor hard-linked by one who may not
// read and write them. With held, the file is held before its facts are taken, so that
// under a lease they are facts no other process can change until the close.
Result open_regular(int directory, const std::string& path, int flags, bool for_writing, struct stat& facts,
                    Hold* held = nullptr, bool* append_only = nullptr) {
  if (for_writing) ignore_file_size_signal();
  int descriptor;
  do {
    descriptor = ::openat(directory, path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, NewFileMode);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    // Opening a FIFO for writing without waiting gives ENXIO when nobody reads it.
    if (errno == ENXIO || errno == ENODEV) return {0, AccessDenied};
    // A link where a file to edit in place was expected.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) return {0, AccessDenied};
    // A name in an open directory has no directory of its own on the way to miss.
    if (directory != CurrentDirectory && errno == ENOENT) return {0, NotFound};
    return {0, error_kind(errno, Operation::Name, path)};
  }
  if (held != nullptr) {
    if (const Error failure = hold_alone(descriptor, *held); failure != None) {
      ::close(descriptor);
      return {0, failure};
    }
  }
  bool appends = false;
  const bool refused = !look_at_open(descriptor, facts, appends) || !S_ISREG(facts.st_mode) ||
                       (for_writing && (facts.st_mode & S_IWUSR) == 0);
  if (append_only != nullptr) *append_only = appends;
  if (refused) {
    ::close(descriptor);
    return {0, AccessDenied};
  }
  if (for_writing && !links_allow_writing(directory, facts)) {
    ::close(descriptor);
    return {0, SharedLink};
  }
  // O_NONBLOCK stays: reads and writes of a regular file never wait on it, and a file of
  // the kernel's that would (a trace pipe) answers at once instead of holding the run.
  return {descriptor, None};
}

// Write all count bytes, put(done) writing some of what is left after done; a write that
// takes nothing is a full device.
template <typename Put>
Result write_all(uint32_t count, Put put) {
  uint32_t done = 0;
  while (done < count) {
    const ssize_t wrote = put(done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return {done, error_kind(errno, Operation::Write)};
    }
    if (wrote == 0) return {done, DiskFull};
    done += static_cast<uint32_t>(wrote);
  }
  return {done, None};
}

Error describe(const std::string& path, FileInfo& info, int (*look)(const char*, struct stat*)) {
  struct stat facts {};
  if (look(path.c_str(), &facts) != 0) return error_kind(errno, Operation::Name, path);
  info = info_of(facts);
  return None;
}

}  // namespace

FileInfo info_of(const struct stat& facts) {
  FileInfo info;
  if (S_ISREG(facts.st_mode)) {
    info.kind = Kind::Regular;
  } else if (S_ISDIR(facts.st_mode)) {
    info.kind = Kind::Directory;
  } else if (S_ISLNK(facts.st_mode)) {
    info.kind = Kind::SymbolicLink;
  }
  info.size = facts.st_size;
  info.modified = {facts.st_mtim.tv_sec, static_cast<int32_t>(facts.st_mtim.tv_nsec)};
  info.changed = {facts.st_ctim.tv_sec, static_cast<int32_t>(facts.st_ctim.tv_nsec)};
  info.owner_writable = (facts.st_mode & S_IWUSR) != 0;
  info.owner = facts.st_uid;
  info.group_writable = (facts.st_mode & S_IWGRP) != 0;
  info.others_writable = (facts.st_mode & S_IWOTH) != 0;
  info.device = static_cast<uint64_t>(facts.st_dev);
  info.inode = static_cast<uint64_t>(facts.st_ino);
  info.links = facts.st_nlink;
  return info;
}

Result open(const std::string& path, Access access, FileInfo& facts, Links links) {
  struct stat found {};
  const int flags = open_flags(access) | (links == Links::Refuse ? O_NOFOLLOW : 0);
  const Result opened = open_regular(CurrentDirectory, path, flags, access != Access::Read, found);
  if (opened.ok()) facts = info_of(found);
  return opened;
}

Result open_at(int directory, const std::string& name, Access access, FileInfo& facts) {
  struct stat found {};
  const Result opened = open_regular(directory, name, open_flags(access) | O_NOFOLLOW, access != Access::Read, found);
  if (opened.ok()) facts = info_of(found);
  return opened;
}

Result open_exclusive_at(int directory, const std::string& name, FileInfo& facts, Hold& held) {
  struct stat found {};
  held = Hold::None;
  const Result opened = open_regular(directory, name, O_RDWR | O_NOFOLLOW, true, found, &held);
  if (opened.ok()) facts = info_of(found);
  return opened;
}

Result open_exclusive(const std::string& path, FileInfo& facts, Hold& held) {
  return open_exclusive_at(CurrentDirectory, path, facts, held);
}

// Whether a descriptor can be reopened through the kernel's name for it.
bool descriptors_reopen() {
  static const bool there = ::access("/proc/self/fd", X_OK) == 0;
  return there;
}

Result open_held_for_reading_at(int directory, const std::string& name, FileInfo& facts, Hold& held,
                                bool& for_writing) {
  for_writing = !descriptors_reopen();
  if (for_writing) return open_exclusive_at(directory, name, facts, held);
  struct stat found {};
  held = Hold::None;
  bool append_only = false;
  const Result opened = open_regular(directory, name, O_RDONLY | O_NOFOLLOW, false, found, &held, &append_only);
  if (!opened.ok()) return opened;
  const int descriptor = static_cast<int>(opened.value);
  // Refused as an open for writing would refuse it, so an archive that needs no change
  // still fails where one that does would.
  Error writable = (found.st_mode & S_IWUSR) == 0 || append_only ? AccessDenied : may_write(descriptor);
  if (writable == None && !links_allow_writing(directory, found)) writable = SharedLink;
  if (writable != None) {
    ::close(descriptor);
    return {0, writable};
  }
  facts = info_of(found);
  return opened;
}

Result open_held_for_reading(const std::string& path, FileInfo& facts, Hold& held, bool& for_writing) {
  return open_held_for_reading_at(CurrentDirectory, path, facts, held, for_writing);
}

Result reopen_for_writing(int descriptor, Hold held, const FileIdentity& known, FileInfo& facts, int& kept) {
  kept = descriptor;
  ignore_file_size_signal();
  FileIdentity opened = known;
  if (opened.device == 0 && opened.inode == 0) {  // not told: asked of the held descriptor
    struct stat before {};
    if (::fstat(descriptor, &before) != 0) return {0, error_kind(errno, Operation::Other)};
    opened = {static_cast<uint64_t>(before.st_dev), static_cast<uint64_t>(before.st_ino)};
  }
  // A lease would be broken by this very open: it is given up first and taken again on the
  // new descriptor, which fails when anybody opened the file in between.
  if (held == Hold::Lease) ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
  int reopened;
  do {
    reopened = ::open(descriptor_path(descriptor).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (reopened < 0 && errno == EINTR);
  if (reopened < 0) {
    const int host_error = errno;
    if (held == Hold::Lease) ::fcntl(descriptor, F_SETLEASE, F_WRLCK);
    return {0, host_error == ENOENT ? AccessDenied : error_kind(host_error, Operation::Other)};
  }
  if (held == Hold::Lease) {
    ::close(descriptor);
    kept = -1;
    if (::fcntl(reopened, F_SETLEASE, F_WRLCK) != 0) {
      ::close(reopened);
      return {0, SharingViolation};
    }
  }
  // The facts under the hold as it now is; the kernel's name for a descriptor leads to the
  // file it holds, and a different one means that name was not the kernel's.
  struct stat after {};
  bool append_only = false;
  if (!look_at_open(reopened, after, append_only) || after.st_dev != opened.device || after.st_ino != opened.inode) {
    ::close(reopened);
    return {0, AccessDenied};
  }
  facts = info_of(after);
  return {reopened, None};
}

Result create(const std::string& path) { return create_at(CurrentDirectory, path); }

Result create_at(int directory, const std::string& name) {
  // Not O_TRUNC: a read-only or non-regular file must be refused before anything is lost.
  struct stat found {};
  Result opened = open_regular(directory, name, O_RDWR | O_CREAT | O_NOFOLLOW, true, found);
  if (!opened.ok()) return opened;
  const int descriptor = static_cast<int>(opened.value);
  if (::ftruncate(descriptor, 0) != 0) {
    const int host_error = errno;
    ::close(descriptor);
    return {0, error_kind(host_error, Operation::Write)};
  }
  return opened;
}

Result open_append_at(int directory, const std::string& name, FileInfo& facts) {
  struct stat found {};
  const Result opened = open_regular(directory, name, O_RDWR | O_APPEND | O_NOFOLLOW, true, found);
  if (opened.ok()) facts = info_of(found);
  return opened;
}

Result open_append(const std::string& path, FileInfo& facts) {
  return open_append_at(CurrentDirectory, path, facts);
}

Result create_new_at(int directory, const std::string& name) {
  // O_EXCL: a name that appears between a caller's test and this create is never followed.
  struct stat found {};
  const Result made =
      open_regular(directory, name, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW, true, found);
  if (!made.ok()) return made;
  if (const Error failure = settle_new_file(static_cast<int>(made.value)); failure != None) {
    ::close(static_cast<int>(made.value));
    return {0, failure};
  }
  return made;
}

Result create_new(const std::string& path) { return create_new_at(CurrentDirectory, path); }

bool trusted_owner(uint32_t owner) { return owner == ::geteuid() || owner == RootUser; }

bool trusted(const FileInfo& facts) {
  return trusted_owner(facts.owner) && !facts.group_writable && !facts.others_writable;
}

Error close(int descriptor) {
  // The descriptor is gone after close even when it reports EINTR, so no retry.
  if (::close(descriptor) != 0 && errno != EINTR) return error_kind(errno, Operation::Write);
  return None;
}

Result size(int descriptor) {
  struct stat facts {};
  if (::fstat(descriptor, &facts) != 0) return {0, error_kind(errno, Operation::Read)};
  return {facts.st_size, None};
}

Error truncate(int descriptor, int64_t length) {
  int outcome;
  do {
    outcome = ::ftruncate(descriptor, static_cast<off_t>(length));
  } while (outcome != 0 && errno == EINTR);
  const Error code = outcome == 0 ? None : error_kind(errno, Operation::Write);
  observed(descriptor, Event::Cut, length, 0);
  return code;
}

Result read_at(int descriptor, void* buffer, uint32_t count, int64_t offset, Reads reads) {
  auto* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(descriptor, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return {done, error_kind(errno, Operation::Read)};
    }
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
    if (reads == Reads::Once) break;
  }
  observed(descriptor, Event::Read, offset, done);
  return {done, None};
}

Result write_at(int descriptor, const void* buffer, uint32_t count, int64_t offset) {
  const auto* bytes = static_cast<const char*>(buffer);
  const Result result = write_all(count, [&](uint32_t done) {
    return ::pwrite(descriptor, bytes + done, count - done, static_cast<off_t>(offset + done));
  });
  // A write that failed part of the way is seen too: its first bytes are in the file.
  if (result.ok() || result.value > 0) observed(descriptor, Event::Write, offset, static_cast<uint32_t>(result.value));
  return result;
}

Result append(int descriptor, const void* buffer, uint32_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  return write_all(count, [&](uint32_t done) { return ::write(descriptor, bytes + done, count - done); });
}

Error facts(int descriptor, FileInfo& info) {
  struct stat found {};
  if (::fstat(descriptor, &found) != 0) return error_kind(errno, Operation::Other);
  info = info_of(found);
  return None;
}

Result modification_time(int descriptor, FileTime& time) {
  struct stat facts {};
  if (::fstat(descriptor, &facts) != 0) return {0, error_kind(errno, Operation::Other)};
  time = {facts.st_mtim.tv_sec, static_cast<int32_t>(facts.st_mtim.tv_nsec)};
  return {};
}

Error set_modification_time(int descriptor, const FileTime& time) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(time.seconds), time.nanoseconds}};
  const Error code = ::futimens(descriptor, times) == 0 ? None : error_kind(errno, Operation::Other);
  observed(descriptor, Event::Time, time.seconds, 0);
  return code;
}

Error set_modification_time_now(int descriptor) {
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  int outcome = ::futimens(descriptor, times);
  // Only the owner may set one time alone; one who may write the file may touch both, as a
  // write would have dated it.
  if (outcome != 0 && errno == EPERM) outcome = ::futimens(descriptor, nullptr);
  const Error code = outcome == 0 ? None : error_kind(errno, Operation::Other);
  observed(descriptor, Event::Time, -1, 0);
  return code;
}

Error sync(int descriptor, Durable what) {
  int outcome;
  do {
    outcome = what == Durable::Data ? ::fdatasync(descriptor) : ::fsync(descriptor);
  } while (outcome != 0 && errno == EINTR);
  const Error code = outcome == 0 ? None : error_kind(errno, Operation::Write);
  observed(descriptor, Event::Sync, 0, 0);
  return code;
}

// A sync made at once for the sync before the run ends: its failure is told then.
void sync_at_once(int descriptor) {
  const Error code = sync(descriptor, Durable::Everything);
  if (first_sync_failure == None) first_sync_failure = code;
}

// The device a descriptor's file lies on, asked of the host when the caller does not know it
// (0); false when it cannot tell.
bool device_of(int descriptor, uint64_t& device) {
  if (device != 0) return true;
  struct stat file {};
  if (::fstat(descriptor, &file) != 0) return false;
  device = static_cast<uint64_t>(file.st_dev);
  return true;
}

bool sync_or_defer(int descriptor, uint64_t device) {
  if (!device_of(descriptor, device)) return true;  // nothing to sync through it
  ChangedFileSystem* changed = changed_file_system(device);
  if (changed->synced < SyncedOneByOne) {
    ++changed->synced;
    sync_at_once(descriptor);
    return true;
  }
  return changed->descriptor >= 0;
}

void keep_for_sync(int descriptor, uint64_t device, const std::string& directory) {
  if (!device_of(descriptor, device)) return;
  ChangedFileSystem* changed = changed_file_system(device);
  if (changed->descriptor >= 0) return;
  const int opened = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat place {};
  if (opened >= 0 && ::fstat(opened, &place) == 0 && static_cast<uint64_t>(place.st_dev) == device) {
    changed->descriptor = opened;
    return;
  }
  if (opened >= 0) ::close(opened);
  sync_at_once(descriptor);
}

Error sync_file_systems() {
  Error first = first_sync_failure;
  for (const ChangedFileSystem& changed : changed_file_systems) {
    if (changed.descriptor < 0) continue;
    const Error code = ::syncfs(changed.descriptor) == 0 ? None : error_kind(errno, Operation::Write);
    observed(-1, Event::Sync, 0, 0);
    if (first == None) first = code;
    ::close(changed.descriptor);
  }
  changed_file_systems.clear();
  first_sync_failure = None;
  return first;
}

namespace {

// Whether the effective capabilities hold CAP_FOWNER, asked of the kernel itself.
bool holds_fowner() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

}  // namespace

Result next_data(int descriptor, int64_t from) {
  const off_t found = ::lseek(descriptor, static_cast<off_t>(from), SEEK_DATA);
  if (found >= 0) return {static_cast<int64_t>(found), None};
  if (errno != ENXIO) return {from, None};  // no answer: every byte counts as data
  struct stat facts {};
  if (::fstat(descriptor, &facts) != 0) return {0, error_kind(errno, Operation::Other)};
  return {std::max<int64_t>(from, facts.st_size), None};
}

bool may_set_times(int descriptor) {
  struct stat facts {};
  if (::fstat(descriptor, &facts) != 0) return false;
  return may_set_times_of(facts.st_uid);
}

bool may_set_times_of(uint32_t owner) {
  // The effective user does not change during a run.
  static const uid_t effective = ::geteuid();
  return owner == effective || holds_fowner();
}

void observe(Observer function) { observer = function; }

Error link_info(const std::string& path, FileInfo& info) { return describe(path, info, ::lstat); }

Error info(const std::string& path, FileInfo& info) { return describe(path, info, ::stat); }

Error entry_info_at(int directory, const std::string& name, FileInfo& info) {
  struct stat facts {};
  if (::fstatat(directory, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) return error_kind(errno, Operation::Other);
  info = info_of(facts);
  return None;
}

Error info_at(int directory, const std::string& name, FileInfo& info) {
  struct stat facts {};
  if (::fstatat(directory, name.c_str(), &facts, 0) != 0) {
    return errno == ENOENT ? NotFound : error_kind(errno, Operation::Other);
  }
  info = info_of(facts);
  return None;
}

bool exists(const std::string& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0;
}

Directory::~Directory() {
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
}

Error Directory::open(const std::string& path) {
  const std::string where = path.empty() ? "." : path;
  DIR* stream = ::opendir(where.c_str());
  if (stream == nullptr) return errno == ENOENT ? PathNotFound : error_kind(errno, Operation::Name, where);
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
  stream_ = stream;
  return None;
}

Error Directory::open_at(int directory) {
  const int listed = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return errno == ENOENT ? PathNotFound : error_kind(errno, Operation::Other);
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    const int host_error = errno;
    ::close(listed);
    return error_kind(host_error, Operation::Other);
  }
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
  stream_ = stream;
  return None;
}

bool Directory::next(std::string& name) {
  Kind kind;
  bool kind_known;
  return next(name, kind, kind_known);
}

bool Directory::next(std::string& name, Kind& kind, bool& kind_known) {
  std::string_view found;
  if (!next(found, kind, kind_known)) return false;
  name.assign(found);
  return true;
}

namespace {
void (*listing_pause)() = nullptr;
unsigned entries_to_pause = ListingPause;
}  // namespace

void set_listing_pause(void (*pause)()) { listing_pause = pause; }

bool Directory::next(std::string_view& name, Kind& kind, bool& kind_known) {
  if (stream_ == nullptr) return false;
  while (const dirent* entry = ::readdir(static_cast<DIR*>(stream_))) {
    if (--entries_to_pause == 0) {
      entries_to_pause = ListingPause;
      if (listing_pause != nullptr) listing_pause();
    }
    const char* const found = entry->d_name;
    // "." and "..", told apart without measuring every name first.
    if (found[0] == '.' && (found[1] == '\0' || (found[1] == '.' && found[2] == '\0'))) continue;
    name = found;
    kind_known = entry->d_type != DT_UNKNOWN;
    switch (entry->d_type) {
      case DT_REG: kind = Kind::Regular; break;
      case DT_DIR: kind = Kind::Directory; break;
      case DT_LNK: kind = Kind::SymbolicLink; break;
      default: kind = Kind::Other; break;
    }
    return true;
  }
  return false;
}

Error Directory::entry_info(const std::string& name, FileInfo& info) const {
  if (stream_ == nullptr) return BadDescriptor;
  struct stat facts {};
  if (::fstatat(::dirfd(static_cast<DIR*>(stream_)), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    return error_kind(errno, Operation::Other);
  }
  info = info_of(facts);
  return None;
}

}  // namespace host::files
