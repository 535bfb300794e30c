// LockCore's session on one encoder port and the card work behind its exports. Results are the
// codes of LockCore.h. Not thread-safe: the exports let one call in at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "lockcore/guest_card.h"

namespace lockcore {

// Init: the port code (0 USB, 1..6 COM1..COM6), the settings from `settingsDirectory`, and an
// answer from the encoder. Any earlier session ends first.
int32_t OpenSession(int32_t portCode, const std::filesystem::path& settingsDirectory);
void EndSession();

// NewKey and DupKey: sets *cardNo only on success.
int32_t IssueGuestCard(const char* roomCode, const char* period, const char* guestName, bool isCopy,
                       int64_t* cardNo);

// ReadCard: the guest card on the encoder and the head of its card text.
int32_t ReadGuestCard(GuestCard* card, std::string* cardTextHead);

// EraseCard: cancels the card on the encoder when it carries `cardNo`.
int32_t CancelGuestCard(int32_t cardNo, int32_t* erasedCardNo);

}  // namespace lockcore
