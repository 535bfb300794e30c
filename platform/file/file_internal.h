// What the POSIX back-end (file.cpp) and the Windows one (file_win32.cpp) share, from
// file_common.cpp. Not part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file/file.h"

namespace platform::file::internal {

// Whether this write or rename is to meet a fault testing::FailNext asked for.
bool MeetFault(testing::Fault fault);

inline std::error_code Error(std::errc error) { return std::make_error_code(error); }

// Closes the system's descriptor.
std::error_code CloseDescriptor(int fd);

// Writes up to size bytes at the descriptor's position; *written says how many went.
std::error_code WriteSome(const Descriptor& fd, const char* data, std::size_t size,
                          std::size_t& written);

// The file a rewrite changes: the file a symbolic link names rather than the link itself.
std::filesystem::path FollowLink(const std::filesystem::path& path);

// A name for a new file beside target, ".<target's name>.<random>.tmp", that nobody can guess.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target);

// Holds an exclusive lock on the whole file until it is closed.
std::error_code LockExclusive(const Descriptor& fd);

// The counter file: the last number handed out (0 for an empty file), and a new one written over
// it and synced.
std::error_code ReadCounter(const Descriptor& fd, uint32_t& last);
std::error_code WriteCounter(const Descriptor& fd, uint32_t last);
// TakeNextNumber once the file is open: locks it, reads, checks and writes the counter.
std::error_code TakeNextOnLockedFile(const Descriptor& fd, uint32_t last_allowed, uint32_t& taken);

// The counter file's one record: ten digits and '\n'.
inline constexpr std::size_t kCounterRecordSize = 11;
std::optional<uint32_t> ParseCounter(std::string_view content);
std::string CounterRecord(uint32_t last);

}  // namespace platform::file::internal
