#include "lockcore/card_numbers.h"

#include "platform/file/file.h"

namespace lockcore {

std::optional<uint32_t> TakeCardNumber(const std::filesystem::path& file) {
  uint32_t taken = 0;
  if (platform::file::TakeNextNumber(file, kLastCardNumber,
                                     platform::file::Permissions::kReadableByAll, taken)) {
    return std::nullopt;
  }
  return taken;
}

}  // namespace lockcore
