// The program's private state files over the host's private files.
#include "pc/state_files.h"

#include "pc/dos_host_errors.h"
#include "pc/dos_system.h"
#include "pc/host/host_text.h"
#include "pc/host/private_files.h"
#include "pc/interrupts.h"

namespace pc::dos {
namespace {

// Carries DOS-style calls on the program's private state over to the host's private files. Names
// pass through host_name on the way down, and host errors come back as DOS codes, either returned
// or held in the file status. Opening and creating both release the caller's File first and fill
// it through attach, so sharing, holding and syncing then find its handle. Apart from
// unique_run_number, the public calls begin with a service point.
constexpr char RootStateDirectory[] = "/var/lib/vnl/";

std::string with_separator(std::string directory) {
  // The empty test must come first, since back() on an empty string is undefined. Either separator
  // counts as an ending: "/srv/vnl" becomes "/srv/vnl/", while "/srv/vnl/" stays as it is.
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
  return directory;
}

std::string host_name(std::string_view name) { return host::text::to_host(name); }

bool attach(File& file, std::string_view name, const host::files::Result& opened,
            const host::files::FileInfo& facts) {
  // On failure the File stays as release left it, and only the file status tells why.
  if (!opened.ok()) {
    set_io_error(error_code(opened.error));
    return false;
  }
  // Nothing a former use of the variable held (a read-only hold, a handle kept) carries over.
  file = File{};
  file.handle = static_cast<int>(opened.value);
  file.name.assign(name);
  file.opened_seconds = facts.modified.seconds;
  file.opened_nanoseconds = facts.modified.nanoseconds;
  file.opened_size = facts.size;
  file.appending = true;  // the journal's size is always asked of the host: not unchanged
  file.device = facts.device;
  file.inode = facts.inode;
  file.several_links = facts.links > 1;
  return true;
}

void release(File& file) {
  if (file.is_open()) close_file(file);
  // The close's own result is taken and dropped here, so the caller can't mistake it for that of
  // the open that follows.
  io_result();
}

}  // namespace

std::string state_directory() {
  cpu::service_point();
  const std::string chosen = get_env("VNL_HOME");
  // A VNL_HOME set to an empty text counts as not set.
  if (!chosen.empty()) return with_separator(chosen);
  if (host::files::running_as_root()) return RootStateDirectory;
  return state_home();
}

uint16_t prepare_state_directory(std::string_view directory) {
  cpu::service_point();
  return error_code(host::files::prepare_private_directory(host_name(directory)));
}

bool open_state_file(File& file, std::string_view directory, std::string_view name) {
  cpu::service_point();
  release(file);
  host::files::FileInfo facts;
  const host::files::Result opened = host::files::open_private(host_name(directory), host_name(name), facts);
  return attach(file, name, opened, facts);
}

bool create_state_file(File& file, std::string_view directory, std::string_view name) {
  cpu::service_point();
  release(file);
  const host::files::Result opened = host::files::create_private(host_name(directory), host_name(name));
  // No facts are asked of the host for a new file, so its time, size, device and inode stay at
  // FileInfo's defaults.
  return attach(file, name, opened, host::files::FileInfo{});
}

uint16_t replace_state_file(std::string_view directory, std::string_view from, std::string_view to) {
  cpu::service_point();
  return error_code(host::files::replace_private(host_name(directory), host_name(from), host_name(to)));
}

uint16_t remove_state_file(std::string_view directory, std::string_view name) {
  cpu::service_point();
  return error_code(host::files::remove_private(host_name(directory), host_name(name)));
}

uint16_t publish_state_file(std::string_view directory, std::string_view from, std::string_view to) {
  cpu::service_point();
  return error_code(host::files::publish_private(host_name(directory), host_name(from), host_name(to)));
}

bool share_state_file(File& file, std::string_view directory, std::string_view name) {
  cpu::service_point();
  // The open test comes first, so the handle of a closed File never reaches the host. The result
  // is only the bool; the file status is not set.
  return file.is_open() && host::files::share_private(host_name(directory), host_name(name), file.handle);
}

bool hold_state_file_alone(File& file) {
  cpu::service_point();
  return file.is_open() && host::files::hold_private_alone(file.handle);
}

void sync_file(File& file) {
  cpu::service_point();
  if (!file.is_open()) {
    set_io_error(error::FileNotOpen);
    return;
  }
  const host::files::Error synced = host::files::sync_data(file.handle);
  // After a failed sync the file still counts as changed. The status is set in both cases, so a
  // success is recorded too.
  if (synced == host::files::Error::None) file.changed = false;
  set_io_error(error_code(synced));
}

uint64_t unique_run_number() { return host::files::unique_run_number(); }

void set_exact_file_time(File& file, int64_t seconds, int32_t nanoseconds) {
  cpu::service_point();
  if (!file.is_open()) {
    set_io_error(error::FileNotOpen);
    return;
  }
  // Both marks are dropped before the host is asked, so they are gone even when setting the time
  // fails.
  file.unchanged_since_open = false;
  file.time_set_here = false;
  set_io_error(error_code(host::files::set_modification_time(file.handle, {seconds, nanoseconds})));
}

}  // namespace pc::dos
