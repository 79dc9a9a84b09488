// The file under the statement journal: where the setting points, and a file
// opened for appending whose every write lands whole at its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat::journal::file {

// The path that TESSALY_SQL_JOURNAL names, as UTF-8; empty when it is unset
// or empty.
std::string SettingPath();

// Opens `utf8_path` (relative to the working folder) for appending, creating
// it when missing (on Linux readable and writable by its owner only; on
// Windows with the folder's inherited access). -1, with the system's reason,
// when it cannot be opened.
std::intptr_t OpenForAppend(const std::string& utf8_path, std::string& reason);

// Appends all of `data` to the file opened from `utf8_path`. False, with the
// system's reason, when it cannot; a record that could be written only in
// part is taken off again where no other process has appended after it (on
// Linux), so that the file ends with whole records.
bool Append(std::intptr_t file, const std::string& utf8_path, std::string_view data, std::string& reason);

void Close(std::intptr_t file) noexcept;

unsigned long ProcessId() noexcept;

}  // namespace plat::journal::file
