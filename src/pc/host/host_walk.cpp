// Paths walked one directory at a time, links followed only where their owner is trusted.
#include "pc/host/host_walk.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "pc/host/host_text.h"

namespace host::walk {
namespace {

using files::Error;

constexpr int MostLinks = 40;  // links followed in one walk, as the kernel allows

Error walk_error(int host_error) {
  switch (host_error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return Error::PathNotFound;
    case EMFILE:
    case ENFILE: return Error::TooManyOpen;
    case EIO: return Error::DeviceFailure;
    default: return Error::AccessDenied;
  }
}

// An entry may steer the run when root or the running user owns it; a file to read
// settings from must also be one nobody else may write.
bool trusted_entry(const files::FileInfo& facts, Choice choice) {
  if (facts.kind == files::Kind::Regular && choice == Choice::TrustedFirst) return files::trusted(facts);
  return files::trusted_owner(facts.owner);
}

int open_place(int directory, const std::string& name) {
  int opened;
  do {
    opened = ::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  return opened;
}

// What the link open as descriptor says: read from the link itself, never by its name again.
bool read_link(int descriptor, std::string& target) {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t length = ::readlinkat(descriptor, "", buffer.data(), buffer.size());
  if (length < 0 || static_cast<size_t>(length) >= buffer.size()) return false;
  target.assign(buffer.data(), static_cast<size_t>(length));
  return true;
}

// A link's owner chose where it leads: its target, read from the link itself, when the
// owner is trusted.
Error trusted_target(int link, std::string& target) {
  struct stat facts {};
  if (::fstat(link, &facts) != 0) return walk_error(errno);
  if (!S_ISLNK(facts.st_mode)) return Error::PathNotFound;
  if (!files::trusted_owner(facts.st_uid)) return Error::AccessDenied;
  return read_link(link, target) ? Error::None : Error::PathNotFound;
}

Error walk_host(Descriptor& at, std::string_view path, int& links);

// One step from the directory at into its entry name (host text), following a link as the
// rule says; at is the directory reached.
Error step(Descriptor& at, const std::string& name, int& links) {
  Descriptor place(open_place(at.get(), name));
  if (place.get() < 0) return walk_error(errno);
  struct stat facts {};
  if (::fstat(place.get(), &facts) != 0) return walk_error(errno);
  if (S_ISDIR(facts.st_mode)) {
    at = std::move(place);
    return Error::None;
  }
  if (!S_ISLNK(facts.st_mode)) return Error::PathNotFound;
  if (++links > MostLinks) return Error::PathNotFound;
  std::string target;
  if (const Error refused = trusted_target(place.get(), target); refused != Error::None) return refused;
  return walk_host(at, target, links);
}

Error open_root(Descriptor& at) {
  at = Descriptor(open_place(files::CurrentDirectory, "/"));
  return at.get() < 0 ? walk_error(errno) : Error::None;
}

// A host path from at (an absolute one from the root), each component exactly as spelt.
Error walk_host(Descriptor& at, std::string_view path, int& links) {
  if (!path.empty() && path.front() == '/') {
    if (const Error failure = open_root(at); failure != Error::None) return failure;
  }
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      const std::string component(path.substr(start, end - start));
      if (component != ".")
        if (const Error failure = step(at, component, links); failure != Error::None) return failure;
    }
    start = end + 1;
  }
  return Error::None;
}

// The DOS name's candidates in directory: the first in the byte order of DOS names among
// those that pass, or none.
struct Candidate {
  std::string host;
  std::string dos;
  bool found = false;
  void offer(const std::string& name, std::string&& dos_name) {
    if (found && dos_name >= dos) return;
    host = name;
    dos = std::move(dos_name);
    found = true;
  }
};

}  // namespace

Descriptor::~Descriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.release();
  }
  return *this;
}

int Descriptor::release() {
  const int kept = descriptor_;
  descriptor_ = files::CurrentDirectory;
  return kept;
}

std::string choose_entry(int directory, std::string_view dos_leaf, paths::UpperCase upper, Choice choice) {
  const std::string written = text::to_host(dos_leaf);
  if (dos_leaf == "." || dos_leaf == "..") return written;
  files::FileInfo facts;
  const bool exists = files::entry_info_at(directory, written, facts) == Error::None;
  // The usual case: the name is there as written, and it may steer the run.
  if (exists && (choice == Choice::AsWritten || trusted_entry(facts, choice))) return written;
  files::Directory listing;
  if (listing.open_at(directory) != Error::None) return written;
  Candidate trusted;
  Candidate other;
  std::string entry;
  while (listing.next(entry)) {
    std::string dos = text::to_dos(entry);
    if (!paths::same_through(dos, dos_leaf, upper)) continue;
    if (choice == Choice::AsWritten) {
      trusted.offer(entry, std::move(dos));
    } else if (listing.entry_info(entry, facts) == Error::None && trusted_entry(facts, choice)) {
      trusted.offer(entry, std::move(dos));
    } else {
      other.offer(entry, std::move(dos));
    }
  }
  if (trusted.found) return trusted.host;
  if (exists) return written;
  return other.found ? other.host : written;
}

Error open_directory(std::string_view dos_directory, paths::UpperCase upper, Descriptor& held) {
  std::string_view rest;
  const std::string base = paths::base_of(dos_directory, rest);
  Descriptor at;
  int links = 0;
  if (const Error failure = walk_host(at, base, links); failure != Error::None) return failure;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !paths::is_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    while (end < rest.size() && paths::is_separator(rest[end])) ++end;
    rest.remove_prefix(end);
    if (component.empty() || component == ".") continue;
    const std::string name = choose_entry(at.get(), component, upper, Choice::TrustedFirst);
    if (const Error failure = step(at, name, links); failure != Error::None) return failure;
  }
  // The current directory itself is held by the process already.
  held = std::move(at);
  return Error::None;
}

files::Result open_following(int directory, const std::string& name, files::Access access, files::FileInfo& facts,
                             bool settings) {
  Descriptor at;
  int links = 0;
  std::string leaf = name;
  int from = directory;
  for (;;) {
    const files::Result opened = files::open_at(from, leaf, access, facts);
    if (opened.ok()) {
      if (settings && !files::trusted(facts)) {
        files::close(static_cast<int>(opened.value));
        return {0, Error::AccessDenied};
      }
      return opened;
    }
    if (opened.error != Error::AccessDenied) return opened;
    // Refused: a link in the name's place, or a file of another kind.
    Descriptor place(open_place(from, leaf));
    if (place.get() < 0) return opened;
    std::string target;
    if (trusted_target(place.get(), target) != Error::None || ++links > MostLinks) return opened;
    if (from == directory && at.get() == files::CurrentDirectory && directory != files::CurrentDirectory) {
      Descriptor start(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
      if (start.get() < 0) return {0, walk_error(errno)};
      at = std::move(start);
    }
    // The target's directory part is walked as any path; its last component is opened.
    const size_t slash = target.rfind('/');
    const std::string_view path =
        slash == std::string::npos ? std::string_view() : std::string_view(target).substr(0, slash + 1);
    if (const Error failure = walk_host(at, path, links); failure != Error::None) return {0, failure};
    leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    if (leaf.empty()) leaf.assign(1, '.');  // = "." trips a false -Wrestrict in GCC 12
    from = at.get();
  }
}

}  // namespace host::walk
