// LockCore.dll is built without a PostgreSQL client: card numbers come from the counter file
// only, and a CardNumberStore is refused.
#include "lockcore/card_number_sequence.h"

namespace lockcore {

std::unique_ptr<CardNumberSource> OpenCardNumberSequence(const std::string&,
                                                         const std::filesystem::path&) {
  return nullptr;
}

}  // namespace lockcore
