// DOS names on the host file system: drive letters, both separators, case-blind lookup.
#pragma once
#include <string>
#include <string_view>

namespace host::paths {

// The upper-casing through which names are compared case-blind.
using UpperCase = char (*)(char character);

// True when c separates directories in a DOS name ('\' and '/').
constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

// The host directory of drive letter X: $VNL_DRIVE_X when set, else the root "/".
std::string drive_directory(char letter);

// Where a DOS name's components start: the mapped drive, the root, or "" (the current
// directory); rest gets what follows.
std::string base_of(std::string_view dos_name, std::string_view& rest);

// The host path of a DOS name (code page 437) before any case-blind lookup: drive mapped,
// separators as '/', the host's own text.
std::string as_written(std::string_view dos_name);

// The host path of a DOS name. A component that does not exist as written takes the
// directory's case-blind match (the first in byte order); one with no match stays as
// written, so a file created by that name gets the name as written.
std::string resolve(std::string_view dos_name, UpperCase upper);

// Whether two DOS names are equal through upper, character by character.
bool same_through(std::string_view a, std::string_view b, UpperCase upper);

// The first of the host directory's names whose DOS name equals dos_name through upper,
// in byte order; empty when there is none. Characters are compared, never the bytes of a
// UTF-8 sequence.
std::string case_blind_match(const std::string& directory, std::string_view dos_name, UpperCase upper);

// The canonical path of an existing host path (links, "." and ".." resolved); empty when
// it cannot be found.
std::string real_path(const std::string& path);

std::string current_directory();
// Where an open directory is now, as the host names it; empty when it cannot tell.
std::string directory_path(int descriptor);
// A directory the effective user owns and may write in, and that user is not root.
bool own_writable_directory(const std::string& path);
// Create the directory and its missing parents (the user's own state): each one made is
// given mode 0700 on its descriptor, whatever the umask, and any ACL it inherited from its
// parent's default ACL is taken off.
bool make_directories(const std::string& path);
// The directory of root's log under the host's log directory: made with mode 0750 when
// missing (its parent must exist); true when it is a directory, not a link to one.
bool make_log_directory(const std::string& path);
// The user's home directory: $HOME, else the password entry's.
std::string user_home();

}  // namespace host::paths
