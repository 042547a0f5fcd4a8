// The program's private state (the undo journal): its directory, files only this account
// may read or write there, their sync, and the exact file times the journal keeps.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos_files.h"

namespace pc::dos {

// The state directory as a DOS name ending in a separator: VNL_HOME when set, else
// /var/lib/vnl/ for root, else the user's state directory ($XDG_STATE_HOME/vnl/); empty
// when none is known. Nothing is created here.
std::string state_directory();
// Make the state directory when missing (mode 0700) and check that only this account may
// change it. 0 or the DOS error code (5 for a directory another may change).
uint16_t prepare_state_directory(std::string_view directory);
// Open an existing private file of the directory to add to, or create a new one
// (exclusively, mode 0600): a link, another user's file, one others may read, or one with
// a second link fails with 5. Every write goes to the file's end in one host write.
bool open_state_file(File& file, std::string_view directory, std::string_view name);
bool create_state_file(File& file, std::string_view directory, std::string_view name);
// Put one private file in the place of another, atomically; 0 or the DOS error code.
uint16_t replace_state_file(std::string_view directory, std::string_view from, std::string_view to);
uint16_t remove_state_file(std::string_view directory, std::string_view name);
// Give a private file a name nothing has yet; 5 when the name was taken meanwhile.
uint16_t publish_state_file(std::string_view directory, std::string_view from, std::string_view to);
// Share the file with other runs (waiting while one holds it alone); false when its name
// no longer stands for it.
bool share_state_file(File& file, std::string_view directory, std::string_view name);
// Hold the shared file alone, without waiting; false (shared again) when another run shares it.
bool hold_state_file_alone(File& file);
// The file's data on the disk; a failure is held in the file status. A state file's times
// matter to nobody, so once its data is synced its close syncs nothing more.
void sync_file(File& file);
// A number for a run that no other run of this host gets.
uint64_t unique_run_number();

// Set a file's modification time exactly, as the host keeps it.
void set_exact_file_time(File& file, int64_t seconds, int32_t nanoseconds);

}  // namespace pc::dos
