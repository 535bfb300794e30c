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

// Writes up to size bytes at the descriptor's position; *written says how many went.
std::error_code WriteSome(const Descriptor& fd, const char* data, std::size_t size,
                          std::size_t& written);

// The file a rewrite changes: the file a symbolic link names rather than the link itself.
std::filesystem::path FollowLink(const std::filesystem::path& path);

// A name for a new file beside target, ".<target's name>.<random>.tmp", that nobody can guess.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target);

// The counter file's one record: ten digits and '\n'.
inline constexpr std::size_t kCounterRecordSize = 11;
std::optional<uint32_t> ParseCounter(std::string_view content);
std::string CounterRecord(uint32_t last);

}  // namespace platform::file::internal
