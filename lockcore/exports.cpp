// The C interface of libLockCore.so: one call at a time, no exception across it.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "lockcore/LockCore.h"
#include "lockcore/messages.h"
#include "lockcore/session.h"
#include "lockcore/settings.h"
#include "platform/cabi/guard.h"

namespace {

// LockCore drives one encoder and keeps one session; a second call while one runs is refused
// rather than queued, so a caller that fails to serialise its calls finds out at once.
std::atomic<bool> busy{false};

// Lets `work` run only if no other call is running; a second caller gets LOCKCORE_BUSY at once and
// its work never starts. The acquire here pairs with the release below, so a call on another
// thread sees the session and message as the previous call left them.
template <typename Work>
int32_t Alone(Work work) {
  bool expected = false;
  if (!busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
    return LOCKCORE_BUSY;
  }
  // Guarded has to stop exceptions here, before the flag is cleared: one that got past it would
  // leave busy set and every later call refused.
  const int32_t result = cabi::Guarded(LOCKCORE_FAILED, work);
  busy.store(false, std::memory_order_release);
  return result;
}

// A card or session call: alone, and with a message of its own (see GetLastMessage).
template <typename Work>
int32_t OneAtATime(Work work) {
  // The message is cleared inside Alone, so a call refused as busy leaves the running call's
  // message untouched.
  return Alone([&] {
    lockcore::ClearMessage();
    return work();
  });
}

// Fills all LOCKCORE_TEXT_SIZE bytes, zeros after the text, so the caller's buffer must be that
// large even for a four-byte room code. Longer text is cut to leave at least one zero at the end.
void PutText(char* buffer, const std::string& text) {
  const size_t length = std::min(text.size(), static_cast<size_t>(LOCKCORE_TEXT_SIZE - 1));
  std::memcpy(buffer, text.data(), length);
  std::memset(buffer + length, 0, LOCKCORE_TEXT_SIZE - length);
}

// A duplicate differs from a new key only in the flag written on the card: it takes a fresh card
// number too.
int32_t Key(const char* roomCode, const char* period, const char* guestName, int64_t* cardNo,
            bool isCopy) {
  return OneAtATime(
      [&] { return lockcore::IssueGuestCard(roomCode, period, guestName, isCopy, cardNo); });
}

}  // namespace

extern "C" {

// Only the port is used; hotel code, sector and the rest come from the settings file.
LOCKCORE_API int32_t LOCKCORE_CALL Init(int32_t, const char*, const char*, int32_t port, int32_t,
                                        int32_t) {
  return OneAtATime([&] { return lockcore::OpenSession(port, lockcore::SettingsDirectory()); });
}

// Succeeds with no session open as well, so it can be called twice.
LOCKCORE_API int32_t LOCKCORE_CALL EndSession(void) {
  return OneAtATime([] {
    lockcore::EndSession();
    return LOCKCORE_OK;
  });
}

LOCKCORE_API int32_t LOCKCORE_CALL NewKey(const char* roomCode, int32_t, const char* period,
                                          const char* guestName, int32_t, int32_t, int32_t,
                                          int64_t* cardNo, int32_t, int32_t, int32_t, const char*) {
  return Key(roomCode, period, guestName, cardNo, false);
}

LOCKCORE_API int32_t LOCKCORE_CALL DupKey(const char* roomCode, int32_t, const char* period,
                                          const char* guestName, int32_t, int32_t, int32_t,
                                          int64_t* cardNo, int32_t, int32_t, int32_t, const char*) {
  return Key(roomCode, period, guestName, cardNo, true);
}

LOCKCORE_API int32_t LOCKCORE_CALL ReadCard(char* roomCode, char* guestName, char* period,
                                            char* cardText, char* reserved5, int32_t, int32_t,
                                            char* reserved8, int32_t* cardNo, int32_t* isCopy,
                                            int32_t* reserved11, int32_t* reserved12) {
  return OneAtATime([&] {
    // All ten pointers are checked before the encoder is touched, the reserved ones included,
    // because each is written on success.
    for (const void* out :
         {static_cast<const void*>(roomCode), static_cast<const void*>(guestName),
          static_cast<const void*>(period), static_cast<const void*>(cardText),
          static_cast<const void*>(reserved5), static_cast<const void*>(reserved8),
          static_cast<const void*>(cardNo), static_cast<const void*>(isCopy),
          static_cast<const void*>(reserved11), static_cast<const void*>(reserved12)}) {
      if (out == nullptr) return LOCKCORE_BAD_ARGUMENT;
    }
    // The card is read into locals first, so the caller's buffers stay as they were when reading
    // fails or the card is not a guest card.
    lockcore::GuestCard card;
    std::string head;
    const int32_t result = lockcore::ReadGuestCard(&card, &head);
    if (result != LOCKCORE_OK) return result;
    PutText(roomCode, card.roomCode);
    PutText(guestName, card.guestName);
    PutText(period, card.period);
    PutText(cardText, head);
    // Reserved outputs are blanked so the caller never reads leftovers from its own memory.
    PutText(reserved5, "");
    PutText(reserved8, "");
    *cardNo = static_cast<int32_t>(card.cardNo);
    *isCopy = card.isCopy ? 1 : 0;
    *reserved11 = 0;
    *reserved12 = 0;
    return LOCKCORE_OK;
  });
}

// Cancels only when the number on the card equals `cardNo`; otherwise the card is left alone and
// LOCKCORE_WRONG_CARD comes back.
LOCKCORE_API int32_t LOCKCORE_CALL EraseCard(int32_t cardNo, int32_t, int32_t,
                                             int32_t* erasedCardNo) {
  return OneAtATime([&] { return lockcore::CancelGuestCard(cardNo, erasedCardNo); });
}

// Goes through Alone rather than OneAtATime, which would clear the very message being asked for;
// the text can therefore be fetched repeatedly until the next card or session call.
LOCKCORE_API int32_t LOCKCORE_CALL GetLastMessage(char* text, int32_t size) {
  return Alone([&] {
    if (text == nullptr || size < 1) return LOCKCORE_BAD_ARGUMENT;
    const std::string& message = lockcore::Message();
    // One byte is kept for the terminator: with size 10, at most 9 bytes of the message are
    // copied.
    const size_t length = std::min(message.size(), static_cast<size_t>(size) - 1);
    std::memcpy(text, message.data(), length);
    text[length] = '\0';
    return LOCKCORE_OK;
  });
}

}  // extern "C"
