// Private files in a private directory, over POSIX: checked on their descriptors.
#include "pc/host/private_files.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/host/host_paths.h"

namespace host::files {
namespace {

using enum Error;

constexpr mode_t StrangersBits = 0077;   // a private file lets nobody else in
constexpr mode_t OthersWriteBits = 0022;  // a private directory lets nobody else write

Error kind_of(int host_error) {
  switch (host_error) {
    case ENOENT: return NotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return PathNotFound;
    case EMFILE:
    case ENFILE: return TooManyOpen;
    case EROFS: return ReadOnlyMedium;
    case EIO: return DeviceFailure;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return DiskFull;
    default: return AccessDenied;
  }
}

bool ours(uid_t owner) { return owner == ::geteuid(); }

std::string without_trailing_separator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The directory opened and checked: the descriptor, or why not.
Result open_directory(const std::string& directory) {
  const std::string path = without_trailing_separator(directory);
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return {0, kind_of(errno)};
  // A link in the directory's place leads only where its owner, the user or root, chose.
  if (S_ISLNK(link.st_mode) && link.st_uid != ::geteuid() && link.st_uid != 0) return {0, AccessDenied};
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return {0, kind_of(errno)};
  struct stat facts {};
  if (::fstat(descriptor, &facts) != 0 || !S_ISDIR(facts.st_mode) || !ours(facts.st_uid) ||
      (facts.st_mode & OthersWriteBits) != 0) {
    ::close(descriptor);
    return {0, AccessDenied};
  }
  return {descriptor, None};
}

// Opens name in the checked directory with flags; the file must then be a regular file of
// ours with one link and no bits for anybody else.
Result open_in(const std::string& directory, const std::string& name, int flags, FileInfo* facts) {
  const Result folder = open_directory(directory);
  if (!folder.ok()) return folder;
  const int directory_descriptor = static_cast<int>(folder.value);
  int descriptor;
  do {
    descriptor = ::openat(directory_descriptor, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          PrivateFileMode);
  } while (descriptor < 0 && errno == EINTR);
  const int open_error = errno;
  ::close(directory_descriptor);
  if (descriptor < 0) return {0, open_error == ELOOP || open_error == EEXIST ? AccessDenied : kind_of(open_error)};
  // The mode on the descriptor: neither the umask nor a default ACL decides who reads it.
  if ((flags & O_CREAT) != 0 && ::fchmod(descriptor, PrivateFileMode) != 0) {
    ::close(descriptor);
    return {0, AccessDenied};
  }
  struct stat found {};
  if (::fstat(descriptor, &found) != 0 || !S_ISREG(found.st_mode) || !ours(found.st_uid) || found.st_nlink != 1 ||
      (found.st_mode & StrangersBits) != 0) {
    ::close(descriptor);
    return {0, AccessDenied};
  }
  if (facts != nullptr) *facts = info_of(found);
  return {descriptor, None};
}

}  // namespace

Error prepare_private_directory(const std::string& directory) {
  const std::string path = without_trailing_separator(directory);
  if (path.empty()) return PathNotFound;
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) {
    if (errno != ENOENT) return kind_of(errno);
    if (!paths::make_directories(path)) return kind_of(errno);
    // Made here: 0700 whatever the umask took off, set on the directory itself, never
    // through a link put in its place meanwhile.
    const int made = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made < 0) return AccessDenied;
    struct stat facts_made {};
    if (::fstat(made, &facts_made) == 0 && ours(facts_made.st_uid)) ::fchmod(made, PrivateDirectoryMode);
    ::close(made);
  }
  const Result checked = open_directory(path);
  if (!checked.ok()) return checked.error;
  ::close(static_cast<int>(checked.value));
  return None;
}

Result open_private(const std::string& directory, const std::string& name, FileInfo& facts) {
  return open_in(directory, name, O_RDWR | O_APPEND, &facts);
}

Result create_private(const std::string& directory, const std::string& name) {
  return open_in(directory, name, O_RDWR | O_APPEND | O_CREAT | O_EXCL, nullptr);
}

Error replace_private(const std::string& directory, const std::string& from, const std::string& to) {
  const Result folder = open_directory(directory);
  if (!folder.ok()) return folder.error;
  const int descriptor = static_cast<int>(folder.value);
  const int outcome = ::renameat(descriptor, from.c_str(), descriptor, to.c_str());
  const int failure = errno;
  if (outcome == 0) ::fsync(descriptor);  // the new name itself survives a crash
  ::close(descriptor);
  return outcome == 0 ? None : kind_of(failure);
}

Error publish_private(const std::string& directory, const std::string& from, const std::string& to) {
  const Result folder = open_directory(directory);
  if (!folder.ok()) return folder.error;
  const int descriptor = static_cast<int>(folder.value);
  int outcome = ::renameat2(descriptor, from.c_str(), descriptor, to.c_str(), RENAME_NOREPLACE);
  int failure = errno;
  if (outcome != 0 && (failure == EINVAL || failure == ENOSYS)) {
    // A file system without the flag: a second name, then the first one goes. Meanwhile the
    // file has two links, which an opener refuses, as it would a planted link.
    outcome = ::linkat(descriptor, from.c_str(), descriptor, to.c_str(), 0);
    failure = errno;
    if (outcome == 0) ::unlinkat(descriptor, from.c_str(), 0);
  }
  ::close(descriptor);
  if (outcome == 0) return None;
  return failure == EEXIST ? AccessDenied : kind_of(failure);
}

bool share_private(const std::string& directory, const std::string& name, int descriptor) {
  int outcome;
  do {
    outcome = ::flock(descriptor, LOCK_SH);
  } while (outcome != 0 && errno == EINTR);
  const Result folder = open_directory(directory);
  if (!folder.ok()) return false;
  struct stat named {};
  struct stat opened {};
  const bool same = ::fstatat(static_cast<int>(folder.value), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    ::fstat(descriptor, &opened) == 0 && named.st_dev == opened.st_dev &&
                    named.st_ino == opened.st_ino;
  ::close(static_cast<int>(folder.value));
  return same;
}

bool hold_private_alone(int descriptor) {
  if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return true;
  // A lock changed from shared to exclusive may have been let go on the way.
  int outcome;
  do {
    outcome = ::flock(descriptor, LOCK_SH);
  } while (outcome != 0 && errno == EINTR);
  return false;
}

Error remove_private(const std::string& directory, const std::string& name) {
  const Result folder = open_directory(directory);
  if (!folder.ok()) return folder.error;
  const int descriptor = static_cast<int>(folder.value);
  const int outcome = ::unlinkat(descriptor, name.c_str(), 0);
  const int failure = errno;
  ::close(descriptor);
  return outcome == 0 ? None : kind_of(failure);
}

Error sync_data(int descriptor) {
  int outcome;
  do {
    outcome = ::fdatasync(descriptor);
  } while (outcome != 0 && errno == EINTR);
  return outcome == 0 ? None : kind_of(errno);
}

bool running_as_root() { return ::geteuid() == 0; }

uint64_t unique_run_number() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr uint64_t ProcessBits = 0xFFFFF;
  const uint64_t nanoseconds = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  return (nanoseconds & ~ProcessBits) | (static_cast<uint64_t>(::getpid()) & ProcessBits);
}

}  // namespace host::files
