// Card numbers from one sequence in a PostgreSQL database that every front desk of the hotel
// uses (LockCore.postgresql.sql creates it). The server hands each number out once, to whichever
// desk asks, and remembers the last one across its own restarts and crashes; a number taken for
// a card that is then not written is skipped, never given again.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "lockcore/card_numbers.h"

namespace lockcore {

// The sequence, as LockCore.postgresql.sql names it.
inline constexpr const char* kCardNumberSequence = "LockCoreCardNo";

// The sequence in the database `store` names (CardNumberStore), its password file looked for in
// `directory`. Nothing is connected yet: each Take connects when there is no connection or the
// server closed it since the last number, and a connection cut under the statement gets one more
// try on a new one; every wait is bounded by the connect and statement time-outs. nullptr when
// `store` cannot be used as written (see pgsql::PrepareConnectionString), and in a build without
// a PostgreSQL client (LockCore.dll).
std::unique_ptr<CardNumberSource> OpenCardNumberSequence(const std::string& store,
                                                         const std::filesystem::path& directory);

}  // namespace lockcore
