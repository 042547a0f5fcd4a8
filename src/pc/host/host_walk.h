// Paths walked so that no stranger steers them: one directory at a time from an open
// descriptor, a symbolic link followed only when root or the running user owns the link
// (the rule fs.protected_symlinks holds in sticky directories, held everywhere), and in a
// case-blind look-up a name a stranger controls never chosen over a trusted one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/host/host_files.h"
#include "pc/host/host_paths.h"

namespace host::walk {

// An open descriptor, closed with its holder; CurrentDirectory stands for the process's
// own current directory, which needs no descriptor: no name can be swapped under it.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return descriptor_; }
  int release();

 private:
  int descriptor_ = files::CurrentDirectory;
};

// How a name's last component is chosen among the directory's case-blind matches.
enum class Choice : uint8_t {
  // The entry as written, else the first match in the byte order of the DOS names.
  AsWritten,
  // The same among the entries that may steer the run (trusted files, links root or the
  // running user owns), and only when there is none among the others: a stranger's file
  // never shadows a trusted one, whatever its spelling.
  TrustedFirst,
};

// The directory a DOS directory part names ("": the current one) into held. Every
// component is chosen as a trusted-first look-up chooses (a directory or link owned by
// root or the running user first); a link is followed only as the rule above says, else
// AccessDenied; PathNotFound when a component is missing or no directory.
files::Error open_directory(std::string_view dos_directory, paths::UpperCase upper, Descriptor& held);

// The entry of directory that the DOS name dos_leaf finds, chosen as choice says; the
// name as written (for a create) when nothing matches.
std::string choose_entry(int directory, std::string_view dos_leaf, paths::UpperCase upper, Choice choice);

// Open an existing regular file of directory as files::open_at does, but following a link
// in its name, and in the link's target, as the rule above says. With settings, only a
// file files::trusted() may steer the run: any other is AccessDenied.
files::Result open_following(int directory, const std::string& name, files::Access access, files::FileInfo& facts,
                             bool settings);

}  // namespace host::walk
