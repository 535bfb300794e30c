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

// What one of the counter's files holds.
struct CounterRead {
  enum class Held { kNothing, kNumber, kDamaged } held = Held::kNothing;
  uint32_t last = 0;
};

// A counter file, opened for reading and writing, created (with permissions) when missing.
std::error_code OpenCounter(const std::filesystem::path& path, Permissions permissions,
                            Descriptor& fd);
// What the counter file holds, and a new number written over it and synced.
std::error_code ReadCounter(const Descriptor& fd, CounterRead& read);
std::error_code WriteCounter(const Descriptor& fd, uint32_t last);

// The counter file's one record: ten digits and '\n'.
inline constexpr std::size_t kCounterRecordSize = 11;
CounterRead ParseCounter(std::string_view content);
std::string CounterRecord(uint32_t last);

}  // namespace platform::file::internal
