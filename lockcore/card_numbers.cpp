#include "lockcore/card_numbers.h"

#include "lockcore/card_number_sequence.h"
#include "lockcore/settings.h"
#include "platform/file/file.h"

namespace lockcore {

std::optional<uint32_t> CounterFile::Take() {
  uint32_t taken = 0;
  if (platform::file::TakeNextNumber(file_, kLastCardNumber,
                                     platform::file::Permissions::kReadableByAll, taken)) {
    return std::nullopt;
  }
  return taken;
}

std::unique_ptr<CardNumberSource> OpenCardNumberSource(const Settings& settings,
                                                       const std::filesystem::path& directory) {
  if (settings.cardNumberStore.empty()) return std::make_unique<CounterFile>(settings.cardNoFile);
  return OpenCardNumberSequence(settings.cardNumberStore, directory);
}

}  // namespace lockcore
