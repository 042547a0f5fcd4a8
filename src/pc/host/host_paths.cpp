// DOS names on the host file system.
#include "pc/host/host_paths.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tables/error_numbers.h"
#include "pc/host/host_files.h"
#include "pc/host/host_text.h"
#include "pc/host/support_calls.h"

namespace host::paths {
namespace {

constexpr mode_t StateDirectoryMode = 0700;  // the user's own state, as XDG asks
constexpr mode_t LogDirectoryMode = 0750;    // root's logs: the adm group may read them

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string_view skip_separators(std::string_view text) {
  while (!text.empty() && is_separator(text.front())) text.remove_prefix(1);
  return text;
}

// The name with '/' for every run of separators; the names between go in whole.
std::string host_spelling(std::string_view rest) {
  std::string spelled;
  spelled.reserve(rest.size());
  for (size_t at = 0; at < rest.size();) {
    size_t end = at;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    spelled.append(rest.substr(at, end - at));
    if (end == rest.size()) break;
    if (spelled.empty() || spelled.back() != '/') spelled += '/';
    at = end + 1;
  }
  return spelled;
}

// One component the host spells as the program holds it: no separator, every byte the
// same in both (one look-up a byte).
constexpr std::array<bool, 256> PlainByte = [] {
  std::array<bool, 256> plain{};
  for (size_t byte = 0; byte < plain.size(); ++byte) {
    const char c = static_cast<char>(byte);
    plain[byte] = !is_separator(c) && text::same_in_both(c);
  }
  return plain;
}();

bool plain_component(std::string_view text) {
  for (const char c : text)
    if (!PlainByte[static_cast<unsigned char>(c)]) return false;
  return true;
}

// base and then rest as the host spells it. Most names are one plain component, which
// the host spells as it stands.
std::string with_host_spelling(std::string base, std::string_view rest) {
  if (plain_component(rest)) return base.append(rest);
  return base.append(text::to_host(host_spelling(rest)));
}

// A directory VNL made for itself: 0700 whatever the umask, and no ACL inherited from the
// parent's default ACL, neither for itself nor for what is made in it.
bool settle_new_directory(const std::string& path) {
  const int made = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (made < 0) return false;
  bool settled = true;
  for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"})
    if (::fremovexattr(made, acl) != 0 && errno != ENODATA && errno != ENOTSUP) settled = false;
  if (::fchmod(made, StateDirectoryMode) != 0) settled = false;
  ::close(made);
  return settled;
}

}  // namespace

std::string drive_directory(char letter) {
  const char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
  const std::string variable = std::string("VNL_DRIVE_") + upper;
  const char* mapped = std::getenv(variable.c_str());
  if (mapped == nullptr || *mapped == '\0') return "/";
  std::string directory = mapped;
  if (directory.back() != '/') directory += '/';
  return directory;
}

std::string base_of(std::string_view dos_name, std::string_view& rest) {
  if (dos_name.size() >= 2 && dos_name[1] == ':' && is_drive_letter(dos_name[0])) {
    // This host keeps no current directory per drive: "C:NAME" is "C:\NAME".
    rest = skip_separators(dos_name.substr(2));
    return drive_directory(dos_name[0]);
  }
  if (!dos_name.empty() && is_separator(dos_name.front())) {
    rest = skip_separators(dos_name);
    return "/";
  }
  rest = dos_name;
  return "";
}

bool same_through(std::string_view a, std::string_view b, UpperCase upper) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

std::string case_blind_match(const std::string& directory, std::string_view dos_name, UpperCase upper) {
  files::Directory listing;
  if (listing.open(directory.empty() ? "." : directory) != files::Error::None) return {};
  // The first in the byte order of the DOS names, the order a directory search lists them in.
  std::string best;
  std::string best_dos;
  std::string entry;
  while (listing.next(entry)) {
    std::string name = text::to_dos(entry);
    if (same_through(name, dos_name, upper) && (best.empty() || name < best_dos)) {
      best = entry;
      best_dos = std::move(name);
    }
  }
  return best;
}

std::string as_written(std::string_view dos_name) {
  std::string_view rest;
  std::string base = base_of(dos_name, rest);
  return with_host_spelling(std::move(base), rest);
}

std::string real_path(const std::string& path) {
  char* resolved = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string canonical = resolved;
  std::free(resolved);
  return canonical;
}

std::string resolve(std::string_view dos_name, UpperCase upper) {
  std::string_view rest;
  std::string path = base_of(dos_name, rest);
  // The usual case: the name exists as written, one lstat.
  const std::string written = with_host_spelling(path, rest);
  if (rest.empty() || files::exists(written)) return written;

  bool found_so_far = true;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    rest.remove_prefix(end);
    const bool more = !rest.empty();
    rest = skip_separators(rest);

    const std::string host_component = text::to_host(component);
    if (found_so_far && component != "." && component != ".." && !files::exists(path + host_component)) {
      const std::string match = case_blind_match(path, component, upper);
      found_so_far = !match.empty();
      path += found_so_far ? match : host_component;
    } else {
      path += host_component;
    }
    if (more) path += '/';
  }
  return path;
}

std::string current_directory() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string directory_path(int descriptor) {
  if (descriptor < 0) return current_directory();
  std::vector<char> buffer(PATH_MAX);
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size() || buffer[0] != '/') return {};
  return std::string(buffer.data(), static_cast<size_t>(length));
}

bool own_writable_directory(const std::string& path) {
  struct stat facts {};
  const uid_t user = ::geteuid();
  return user != 0 && ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) && facts.st_uid == user &&
         ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool make_directories(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      if (!partial.empty()) {
        if (::mkdir(partial.c_str(), StateDirectoryMode) == 0) {
          if (!settle_new_directory(partial)) return false;
        } else if (errno != EEXIST) {
          return false;
        }
      }
    }
    if (i < path.size()) partial += path[i];
  }
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

bool make_log_directory(const std::string& path) {
  std::string directory = path;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();  // lstat sees the link itself
  // Whatever the umask: made by us, set by us.
  if (::mkdir(directory.c_str(), LogDirectoryMode) == 0 && ::chmod(directory.c_str(), LogDirectoryMode) != 0)
    return false;
  struct stat facts {};
  return ::lstat(directory.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

std::string user_home() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int failure = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (failure == 0 && found != nullptr && found->pw_dir != nullptr) return found->pw_dir;
  if (failure == ENOMEM) support::calls().run_error(pc::errors::HeapOverflow);  // not "no home": no memory
  return {};
}

}  // namespace host::paths
