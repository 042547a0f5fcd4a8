// Files only this account may read or write, in a directory only it may change: the undo
// journal's place. Every open checks the directory and the file on their descriptors, so
// no name swapped in between a look and the open decides anything.
#pragma once
#include <cstdint>
#include <string>

#include "pc/host/host_files.h"

namespace host::files {

// The mode a private directory is made with and a private file is given.
constexpr uint32_t PrivateDirectoryMode = 0700;
constexpr uint32_t PrivateFileMode = 0600;

// Make the directory (and its missing parents, 0700) when it is missing, then check it:
// a directory, owned by the running user, writable by nobody else, and reached through no
// symbolic link in its last component that a stranger owns. AccessDenied when it fails
// the check.
Error prepare_private_directory(const std::string& directory);

// Open an existing private file in a private directory to add to (value: the descriptor,
// also open for reading; every write goes to the end). Refused (AccessDenied): a symbolic
// link, anything but a regular file, a file another user owns, one the group or others may
// read or write, one with more than one link.
Result open_private(const std::string& directory, const std::string& name, FileInfo& facts);
// Create a new private file there, exclusively (a name that exists, a link included, is
// refused and left as it was), mode 0600 set on the new descriptor whatever the umask and
// a default ACL gave.
Result create_private(const std::string& directory, const std::string& name);
// Put a private file in place of another in the same private directory, atomically.
Error replace_private(const std::string& directory, const std::string& from, const std::string& to);
// Give a private file a name no file has yet, atomically: a name taken meanwhile gives
// AccessDenied and both files stay as they were.
Error publish_private(const std::string& directory, const std::string& from, const std::string& to);
// Share an open private file with other runs, waiting while one holds it alone; then make
// sure the name still stands for it (a run that held it alone may have put another file
// in its place): false when it does not, so the caller opens the name again.
bool share_private(const std::string& directory, const std::string& name, int descriptor);
// Hold a shared private file alone, without waiting: false, and shared again, when another
// run shares it.
bool hold_private_alone(int descriptor);
// Remove a private file of ours (a leftover of an interrupted replace).
Error remove_private(const std::string& directory, const std::string& name);
// Make the file's data, and the size that reaches it, durable.
Error sync_data(int descriptor);

// Whether the process runs with root's rights.
bool running_as_root();

// A number no other run of this host is given: the real time in nanoseconds, its lowest
// bits (about a millisecond) the process's.
uint64_t unique_run_number();

}  // namespace host::files
