// DOS file services over handles, and the file status that holds their failures.
#include "pc/dos_files.h"

#include <algorithm>
#include <unordered_map>

#include "pc/dos_file_time.h"
#include "pc/dos_host_errors.h"
#include "pc/dos_system.h"
#include "pc/host/host_files.h"
#include "pc/host/host_paths.h"
#include "pc/host/host_text.h"
#include "pc/host/host_walk.h"
#include "pc/interrupts.h"

namespace pc::dos {
namespace {

// The nanoseconds of an opened file whose time the host could not tell.
constexpr int32_t UnknownTime = -1;

uint16_t file_status = error::None;

void hold(uint16_t code) {
  if (code != error::None) file_status = code;
}

void hold(host::files::Error failure) { hold(error_code(failure)); }

host::files::Access access_of(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read: return host::files::Access::Read;
    case OpenMode::Write: return host::files::Access::Write;
    case OpenMode::ReadWrite: return host::files::Access::ReadWrite;
  }
  return host::files::Access::Read;
}

// A service on a closed file variable fails with the run-time's "file not open".
bool usable(const File& file) {
  if (file.is_open()) return true;
  hold(error::FileNotOpen);
  return false;
}

// An opened file whose facts the open gave already.
bool attach(File& file, std::string_view name, const host::files::Result& opened, const host::files::FileInfo& facts) {
  if (!opened.ok()) {
    hold(opened.error);
    return false;
  }
  file.handle = static_cast<int>(opened.value);
  file.name.assign(name);
  file.position = 0;
  file.opened_seconds = facts.modified.seconds;
  file.opened_nanoseconds = facts.modified.nanoseconds;
  file.opened_size = facts.size;
  file.opened_changed_seconds = facts.changed.seconds;
  file.opened_changed_nanoseconds = facts.changed.nanoseconds;
  file.opened_owner = facts.owner;
  file.owner_known = facts.modified.nanoseconds != UnknownTime;
  file.unchanged_since_open = true;
  file.time_set_here = false;
  file.appending = false;
  file.leased = false;
  file.device = facts.device;
  file.inode = facts.inode;
  file.several_links = facts.links > 1;
  file.read_only = false;
  file.held_handle = -1;
  file.changed = false;
  return true;
}

// This handle is about to change the file: its size and time are the host's again.
void changing(File& file) {
  file.unchanged_since_open = false;
  file.time_set_here = false;
  file.changed = true;
}

// A handle open for reading only refuses writes, as DOS refuses them on a handle opened for
// reading (5).
bool writable(File& file) {
  if (!file.read_only) return true;
  hold(error::AccessDenied);
  return false;
}

bool same_facts(const File& file, const host::files::FileInfo& now) {
  return now.size == file.opened_size && now.modified.seconds == file.opened_seconds &&
         now.modified.nanoseconds == file.opened_nanoseconds && now.changed.seconds == file.opened_changed_seconds &&
         now.changed.nanoseconds == file.opened_changed_nanoseconds;
}

// A changed file is on the device by the next disk reset: synced now, or its file system
// then, through its directory.
void sync_at_reset(const File& file) {
  if (!file.changed || host::files::sync_or_defer(file.handle, file.device)) return;
  const std::string path = host_path(file.name);
  const size_t slash = path.rfind('/');
  host::files::keep_for_sync(file.handle, file.device,
                             slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

// A file just created (emptied): its facts are the host's from the start.
bool attach(File& file, std::string_view name, const host::files::Result& opened) {
  host::files::FileInfo facts;
  facts.modified = {0, UnknownTime};
  if (opened.ok()) host::files::modification_time(static_cast<int>(opened.value), facts.modified);
  if (!attach(file, name, opened, facts)) return false;
  changing(file);
  return true;
}

// A number the host gives about an open file; 0 when it fails, the failure held.
int64_t held_value(File& file, host::files::Result (*query)(int descriptor)) {
  if (!usable(file)) return 0;
  const host::files::Result answer = query(file.handle);
  hold(answer.error);
  return answer.value;
}

// A variable that is still open is closed before it is used for another file.
void release(File& file) {
  if (file.is_open()) host::files::close(file.handle);
  if (file.held_handle >= 0) host::files::close(file.held_handle);
  file.handle = -1;
  file.held_handle = -1;
}

// The directories of the run's searches, each walked once, when first searched, and held
// open by its directory text: every open and create of a name in it is made relative to
// the directory found then, so no name swapped on the way later leads anywhere else.
// Never destroyed: a test's scratch directory may let go of them at exit, after statics.
// Made at the first search, not before main: the fault handlers must be in place for an
// allocation that finds no memory to end in runtime error 203.
using HeldDirectories = std::unordered_map<std::string, host::walk::Descriptor>;
HeldDirectories& held_directories() {
  static HeldDirectories& directories = *new HeldDirectories;
  return directories;
}

// Where a DOS name leads: the directory its directory part names, and the entry there.
struct Place {
  host::walk::Descriptor walked;  // the directory, when it is not held
  int directory = host::files::CurrentDirectory;
  std::string_view dos_leaf;
  host::files::Error error = host::files::Error::None;
  bool ok() const { return error == host::files::Error::None; }
};

Place place_of(std::string_view name) {
  Place place;
  const size_t cut = name_part_start(name);
  place.dos_leaf = name.substr(cut);
  if (place.dos_leaf.empty()) place.dos_leaf = ".";
  if (cut == 0) return place;
  const std::string directory(name.substr(0, cut));
  if (const auto held = held_directories().find(directory); held != held_directories().end()) {
    place.directory = held->second.get();
    return place;
  }
  place.error = host::walk::open_directory(directory, name_upper_case, place.walked);
  place.directory = place.walked.get();
  return place;
}

std::string entry_of(const Place& place, host::walk::Choice choice) {
  return host::walk::choose_entry(place.directory, place.dos_leaf, name_upper_case, choice);
}

// Open by the name as written first: the case-blind look-up is needed only when that is
// not there.
template <typename Opener>
host::files::Result open_by_name(std::string_view name, Opener opener) {
  const Place place = place_of(name);
  if (!place.ok()) return {0, place.error};
  const std::string written = host::text::to_host(place.dos_leaf);
  host::files::Result opened = opener(place.directory, written);
  if (opened.error == host::files::Error::NotFound) {
    const std::string found = entry_of(place, host::walk::Choice::AsWritten);
    if (found != written) opened = opener(place.directory, found);
  }
  return opened;
}

// A new file takes the name of an entry the name finds case-blind, else the name as written.
template <typename Creator>
host::files::Result create_by_name(std::string_view name, Creator creator) {
  const Place place = place_of(name);
  if (!place.ok()) return {0, place.error};
  return creator(place.directory, entry_of(place, host::walk::Choice::AsWritten));
}

// A settings or comment file: its spelling as written first, a trusted file before any a
// stranger could have written, reached through no link a stranger owns.
host::files::Result open_settings(std::string_view name, host::files::FileInfo& facts) {
  const Place place = place_of(name);
  if (!place.ok()) return {0, place.error};
  const std::string entry = entry_of(place, host::walk::Choice::TrustedFirst);
  return host::walk::open_following(place.directory, entry, host::files::Access::Read, facts, true);
}

}  // namespace

size_t name_part_start(std::string_view name) {
  const size_t separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos) return separator + 1;
  if (name.size() >= 2 && name[1] == ':') return 2;
  return 0;
}

uint16_t hold_directory(std::string_view dos_directory, int& directory) {
  directory = host::files::CurrentDirectory;
  if (dos_directory.empty()) return error::None;
  const std::string key(dos_directory);
  if (const auto held = held_directories().find(key); held != held_directories().end()) {
    directory = held->second.get();
    return error::None;
  }
  host::walk::Descriptor walked;
  const uint16_t code = error_code(host::walk::open_directory(key, name_upper_case, walked));
  if (code != error::None) return code;
  directory = walked.get();
  held_directories().emplace(key, std::move(walked));
  return error::None;
}

void release_held_directories() { held_directories().clear(); }

uint16_t io_result() {
  const uint16_t code = file_status;
  file_status = error::None;
  return code;
}

void set_io_error(uint16_t code) { hold(code); }

bool open_file(File& file, std::string_view name, OpenMode mode, bool follow_links) {
  cpu::service_point();
  release(file);
  const bool follow = mode != OpenMode::ReadWrite || follow_links;
  host::files::FileInfo facts;
  const auto opener = [&](int directory, const std::string& entry) {
    if (!follow) return host::files::open_at(directory, entry, access_of(mode), facts);
    return host::walk::open_following(directory, entry, access_of(mode), facts, false);
  };
  return attach(file, name, open_by_name(name, opener), facts);
}

bool open_exclusive(File& file, std::string_view name) {
  cpu::service_point();
  release(file);
  host::files::FileInfo facts;
  host::files::Hold held = host::files::Hold::None;
  bool for_writing = false;
  const auto opener = [&](int directory, const std::string& entry) {
    return host::files::open_held_for_reading_at(directory, entry, facts, held, for_writing);
  };
  if (!attach(file, name, open_by_name(name, opener), facts)) return false;
  file.leased = held == host::files::Hold::Lease;
  file.read_only = !for_writing;
  return true;
}

bool reopen_for_writing(File& file) {
  cpu::service_point();
  if (!usable(file)) return false;
  if (!file.read_only) return true;
  const host::files::Hold held = file.leased ? host::files::Hold::Lease : host::files::Hold::Lock;
  host::files::FileInfo now;
  int kept = -1;
  const host::files::Result reopened =
      host::files::reopen_for_writing(file.handle, held, {file.device, file.inode}, now, kept);
  if (!reopened.ok()) {
    hold(reopened.error);
    file.handle = kept;
    release(file);
    return false;
  }
  file.handle = static_cast<int>(reopened.value);
  file.held_handle = kept;
  file.read_only = false;
  // The lease was given up for the moment of the reopen: a change made then is seen.
  if (file.leased && !same_facts(file, now)) file.leased = false;
  return true;
}

bool create_file(File& file, std::string_view name) {
  cpu::service_point();
  release(file);
  return attach(file, name, create_by_name(name, host::files::create_at));
}

bool open_append_file(File& file, std::string_view name) {
  cpu::service_point();
  release(file);
  host::files::FileInfo facts;
  const auto opener = [&](int directory, const std::string& entry) {
    return host::files::open_append_at(directory, entry, facts);
  };
  if (!attach(file, name, open_by_name(name, opener), facts)) return false;
  file.appending = true;
  return true;
}

bool create_new_file(File& file, std::string_view name) {
  cpu::service_point();
  release(file);
  if (!attach(file, name, create_by_name(name, host::files::create_new_at))) return false;
  file.appending = true;
  return true;
}

bool open_settings_file(File& file, std::string_view name) {
  cpu::service_point();
  release(file);
  host::files::FileInfo facts;
  return attach(file, name, open_settings(name, facts), facts);
}

bool settings_file_trusted(std::string_view name) {
  cpu::service_point();
  host::files::FileInfo facts;
  const host::files::Result opened = open_settings(name, facts);
  if (opened.ok()) host::files::close(static_cast<int>(opened.value));
  return opened.ok();
}

void close_file(File& file) {
  cpu::service_point();
  if (!usable(file)) return;
  sync_at_reset(file);
  hold(host::files::close(file.handle));
  if (file.held_handle >= 0) host::files::close(file.held_handle);
  file.handle = -1;
  file.held_handle = -1;
}

void commit_file(File& file, Commit what) {
  cpu::service_point();
  if (!usable(file)) return;
  const host::files::Error failure = host::files::sync(
      file.handle, what == Commit::Data ? host::files::Durable::Data : host::files::Durable::Everything);
  hold(failure);
  // Everything on the device: nothing is left for the disk reset.
  if (what == Commit::Everything && failure == host::files::Error::None) file.changed = false;
}

void disk_reset() {
  cpu::service_point();
  hold(host::files::sync_file_systems());
}

void seek(File& file, int64_t position) {
  cpu::service_point();
  if (!usable(file)) return;
  // The pointer holds 64 bits, so a position before the file's start is no place at all.
  if (position < 0) {
    hold(error::NegativeSeek);
    return;
  }
  file.position = position;
}

int64_t file_size(File& file) {
  cpu::service_point();
  if (file.is_open() && file.unchanged_since_open) return file.opened_size;
  return held_value(file, host::files::size);
}

void truncate(File& file) {
  cpu::service_point();
  if (!usable(file) || !writable(file)) return;
  changing(file);
  hold(host::files::truncate(file.handle, file.position));
}

bool still_as_opened(File& file) {
  cpu::service_point();
  if (!usable(file)) return false;
  if (file.leased) return true;
  host::files::FileInfo now;
  const uint16_t code = error_code(host::files::facts(file.handle, now));
  hold(code);
  return code == error::None && same_facts(file, now);
}

uint32_t read_block(File& file, void* buffer, uint32_t count, uint16_t& failure) {
  cpu::service_point();
  failure = error::FileNotOpen;
  if (!usable(file)) return 0;
  const host::files::Result got = host::files::read_at(file.handle, buffer, count, file.position);
  file.position += got.value;
  failure = error_code(got.error);
  hold(failure);
  return static_cast<uint32_t>(got.value);
}

uint32_t read_block(File& file, void* buffer, uint32_t count) {
  uint16_t failure;
  return read_block(file, buffer, count, failure);
}

uint32_t read_once(File& file, void* buffer, uint32_t count) {
  cpu::service_point();
  if (!usable(file)) return 0;
  const host::files::Result got =
      host::files::read_at(file.handle, buffer, count, file.position, host::files::Reads::Once);
  file.position += got.value;
  hold(got.error);
  return static_cast<uint32_t>(got.value);
}

void read_exact(File& file, void* buffer, uint32_t count) {
  cpu::service_point();
  if (!usable(file)) return;
  const host::files::Result got = host::files::read_at(file.handle, buffer, count, file.position);
  file.position += got.value;
  hold(got.ok() && got.value < count ? error::DiskReadError : error_code(got.error));
}

void write_exact(File& file, const void* buffer, uint32_t count) {
  cpu::service_point();
  if (!usable(file) || !writable(file)) return;
  changing(file);
  const host::files::Result put = file.appending ? host::files::append(file.handle, buffer, count)
                                                 : host::files::write_at(file.handle, buffer, count, file.position);
  file.position += put.value;
  hold(put.ok() && put.value < count ? error::DiskWriteError : error_code(put.error));
}

// The modification time a packed value sets on the file.
host::files::FileTime time_to_set(const File& file, uint32_t packed) {
  // The date the file had when opened comes back exactly, not at two-second steps.
  if (file.opened_nanoseconds != UnknownTime && packed == pack_local_time(file.opened_seconds))
    return {file.opened_seconds, file.opened_nanoseconds};
  return {unpack_local_time(packed), 0};
}

void set_file_time(File& file, uint32_t packed) {
  cpu::service_point();
  if (!usable(file)) return;
  const host::files::FileTime time = time_to_set(file, packed);
  changing(file);
  const host::files::Error set = host::files::set_modification_time(file.handle, time);
  hold(set);
  // The time just set is the file's: the next get_file_time need not ask the host.
  file.time_set_here = set == host::files::Error::None;
  file.set_seconds = time.seconds;
}

bool file_time_is(File& file, uint32_t packed) {
  cpu::service_point();
  if (!usable(file)) return false;
  const host::files::FileTime wanted = time_to_set(file, packed);
  host::files::FileTime now{file.opened_seconds, file.opened_nanoseconds};
  if (!file.unchanged_since_open) {
    const host::files::Result got = host::files::modification_time(file.handle, now);
    hold(got.error);
    if (!got.ok()) return false;
  }
  return now.seconds == wanted.seconds && now.nanoseconds == wanted.nanoseconds;
}

void set_file_time_now(File& file) {
  cpu::service_point();
  if (!usable(file)) return;
  changing(file);
  hold(host::files::set_modification_time_now(file.handle));
}

int64_t next_data(File& file, int64_t from) {
  cpu::service_point();
  if (!usable(file)) return from;
  const host::files::Result found = host::files::next_data(file.handle, from);
  hold(error_code(found.error));
  return found.ok() ? found.value : from;
}

bool may_set_file_time(File& file) {
  cpu::service_point();
  if (!usable(file)) return false;
  // The open's facts answer while the file is held; a file created here is asked.
  if (file.owner_known) return host::files::may_set_times_of(file.opened_owner);
  return host::files::may_set_times(file.handle);
}

uint32_t get_file_time(File& file) {
  cpu::service_point();
  if (!usable(file)) return 0;
  if (file.unchanged_since_open) return pack_local_time(file.opened_seconds);
  if (file.time_set_here) return pack_local_time(file.set_seconds);
  host::files::FileTime modified;
  const host::files::Result got = host::files::modification_time(file.handle, modified);
  hold(got.error);
  return got.ok() ? pack_local_time(modified.seconds) : 0;
}

uint16_t get_attributes(std::string_view name, uint8_t& attributes) {
  cpu::service_point();
  host::files::FileInfo info;
  const Place place = place_of(name);
  if (!place.ok()) return error_code(place.error);
  const uint16_t code =
      error_code(host::files::info_at(place.directory, entry_of(place, host::walk::Choice::AsWritten), info));
  if (code != error::None) return code;
  if (info.kind == host::files::Kind::Directory) {
    attributes = attribute::Directory;
  } else {
    attributes = attribute::Archive | (info.owner_writable ? 0 : attribute::ReadOnly);
  }
  return error::None;
}

uint16_t error_code(host::files::Error failure) {
  using host::files::Error;
  switch (failure) {
    case Error::None: return error::None;
    case Error::NotFound: return error::FileNotFound;
    case Error::PathNotFound: return error::PathNotFound;
    case Error::TooManyOpen: return error::TooManyOpenFiles;
    case Error::AccessDenied: return error::AccessDenied;
    case Error::BadDescriptor: return error::InvalidHandle;
    case Error::SharingViolation: return error::SharingViolation;
    case Error::LockViolation: return error::LockViolation;
    case Error::ReadOnlyMedium: return error::WriteProtected;
    case Error::DeviceFailure: return error::HardwareFailure;
    case Error::DiskFull: return error::DiskWriteError;
    case Error::ReadFailed: return error::DiskReadError;
    case Error::WriteFailed: return error::DiskWriteError;
    case Error::SharedLink: return error::SharedHardLink;
  }
  return error::AccessDenied;
}

std::string host_path(std::string_view name) { return host::paths::resolve(name, name_upper_case); }

std::string expand_path(std::string_view name) {
  // The full host path: what the log shows is where the file really is. In a held
  // directory, that is where the directory is now, whatever its name was walked through.
  const size_t cut = name_part_start(name);
  if (const auto held = held_directories().find(std::string(name.substr(0, cut)));
      cut > 0 && held != held_directories().end()) {
    const std::string where = host::paths::directory_path(held->second.get());
    if (!where.empty()) {
      const std::string entry =
          host::walk::choose_entry(held->second.get(), name.substr(cut), name_upper_case, host::walk::Choice::AsWritten);
      return host::text::to_dos(where == "/" ? where + entry : where + "/" + entry);
    }
  }
  const std::string path = host_path(name);
  std::string full = path.empty() || path.front() != '/' ? host::paths::current_directory() : std::string();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view component = std::string_view(path).substr(start, end - start);
    if (component == "..") {
      // Above a link is above what it points to.
      host::files::FileInfo facts;
      if (host::files::link_info(full, facts) == host::files::Error::None &&
          facts.kind == host::files::Kind::SymbolicLink) {
        const std::string target = host::paths::real_path(full);
        if (!target.empty()) full = target;
      }
      const size_t cut = full.rfind('/');
      full.erase(cut == std::string::npos || cut == 0 ? std::min<size_t>(full.size(), 1) : cut);
    } else if (!component.empty() && component != ".") {
      if (full.empty() || full.back() != '/') full += '/';
      full += component;
    }
    start = end + 1;
  }
  return host::text::to_dos(full.empty() ? "/" : full);
}

std::string true_name(std::string_view name) {
  cpu::service_point();
  // A search's directory is the one held for it: the directory found at the start.
  if (!name.empty() && name_part_start(name) == name.size()) {
    int directory;
    if (hold_directory(name, directory) == error::None) {
      const std::string where = host::paths::directory_path(directory);
      if (!where.empty()) return host::text::to_dos(where);
    }
  }
  const std::string canonical = host::paths::real_path(host_path(name));
  return canonical.empty() ? expand_path(name) : host::text::to_dos(canonical);
}

}  // namespace pc::dos
