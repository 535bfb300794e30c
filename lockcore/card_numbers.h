// Card numbers: handed out from 1 up, each once, across restarts and across processes sharing
// the file. The file holds the last number handed out, as ten digits and a line end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lockcore {

// The largest card number: cards carry it in 32 bits that callers read as signed.
inline constexpr uint32_t kLastCardNumber = 0x7FFFFFFF;

// Takes the next number from the file (creating it with nothing handed out yet). nullopt when
// the file cannot be read or written, holds anything but a number, or the numbers are used up;
// a number is then never handed out twice by guessing.
std::optional<uint32_t> TakeCardNumber(const std::filesystem::path& file);

}  // namespace lockcore
