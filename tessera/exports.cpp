// The C interface of libtessera.so: each export forwards to the process-wide library and lets
// no exception out.
#include "tessera/tessera.h"

#include <tuple>

#include "platform/cabi/guard.h"
#include "tessera/card/card_layout.h"
#include "tessera/card/card_operations.h"
#include "tessera/card/card_text.h"
#include "tessera/commands/commands.h"
#include "tessera/library.h"
#include "tessera/result.h"
#include "tessera/settings.h"
#include "wire/encoder/firmware.h"

namespace {

// Result codes pass through the exports as plain numbers without translation, so both sets of
// constants have to be equal.
static_assert(TESSERA_OK == tessera::kOk && TESSERA_REFUSED == tessera::kRefused &&
              TESSERA_NO_CARD == tessera::kNoCard && TESSERA_PORT_FAILED == tessera::kPortFailed &&
              TESSERA_BLANK_CARD == tessera::kBlankCard &&
              TESSERA_FOREIGN_CARD == tessera::kForeignCard &&
              TESSERA_NO_RECORD_COUNT == tessera::kNoRecordCount &&
              TESSERA_BAD_BLOCK_DATA == tessera::kBadBlockData);

// The sizes the header gives callers are the ones the library works with.
template <typename Bytes>
constexpr size_t kHexDigitsOf = 2 * std::tuple_size_v<Bytes>;
// Callers size their buffers with these constants, so a library limit that grew alone would make
// it write past them. Text sizes follow from the byte sizes: a 3-byte type takes 6 hex digits, and
// 59 version characters plus the closing zero take 60. The flag is a single byte and not an array,
// hence sizeof instead of tuple_size.
static_assert(TESSERA_HOTEL_CODE_DIGITS == 2 * tessera::kHotelCodeLength &&
              TESSERA_VERSION_SIZE == tessera::kMaxVersionLength + 1 &&
              TESSERA_KEY_BYTES == wire::encoder::kKeyLength &&
              TESSERA_KEY_HEADER_SIZE == wire::encoder::kKeyHeaderLength &&
              TESSERA_BLOCK_SIZE == wire::encoder::kBlockLength &&
              TESSERA_TYPE_DIGITS == kHexDigitsOf<decltype(tessera::CardRecord::type)> &&
              TESSERA_WORD_DIGITS == kHexDigitsOf<decltype(tessera::CardRecord::word)> &&
              TESSERA_FLAG_DIGITS == 2 * sizeof(tessera::CardRecord::flag) &&
              TESSERA_PERIOD_TEXT_LENGTH == tessera::kPeriodTextLength &&
              TESSERA_PERIOD_HEX_DIGITS == tessera::kPeriodHexLength &&
              TESSERA_EXTRA_DATA_SIZE == tessera::kExtraDataLength &&
              TESSERA_CARD_TEXT_SIZE == tessera::kCardTextCapacity &&
              TESSERA_CARD_NUMBER_SIZE == tessera::kCardNumberCapacity &&
              TESSERA_LOCK_CARD_TYPE == wire::encoder::kCardTypeRecord);

// Only memory exhaustion can throw in there; it reads as a failed exchange.
template <typename Call>
int32_t Guarded(Call call) noexcept {
  // ProcessLibrary() is called inside the inner lambda, not before it, so that a failure while
  // obtaining the library falls under the guard too.
  return cabi::Guarded(tessera::kPortFailed, [&] { return call(tessera::ProcessLibrary()); });
}

}  // namespace

extern "C" {

// This export and the ones below share one pattern: the lambda captures the arguments by
// reference, which is enough because it has run by the time Guarded returns.
int32_t TESSERA_CALL ps(const char* hotelCode) {
  return Guarded([&](tessera::Library& library) { return library.Ps(hotelCode); });
}

int32_t TESSERA_CALL getps(char* hotelCodeOut) {
  return Guarded([&](tessera::Library& library) { return library.GetPs(hotelCodeOut); });
}

int32_t TESSERA_CALL SetSector(int32_t sector) {
  return Guarded([&](tessera::Library& library) { return library.SetSector(sector); });
}

int32_t TESSERA_CALL SetKeyMode(int32_t keyMode) {
  return Guarded([&](tessera::Library& library) { return library.SetKeyMode(keyMode); });
}

// No buffer size is passed, so the caller has to provide TESSERA_VERSION_SIZE bytes.
int32_t TESSERA_CALL Get_Version(char* version, int32_t port) {
  return Guarded([&](tessera::Library& library) { return library.GetVersion(version, port); });
}

int32_t TESSERA_CALL ChkCard(int32_t port) {
  return Guarded([&](tessera::Library& library) { return library.ChkCard(port); });
}

int32_t TESSERA_CALL PopCard(int32_t port) {
  return Guarded([&](tessera::Library& library) { return library.PopCard(port); });
}

// The unnamed first argument keeps its place in the C signature and has no effect on the read.
int32_t TESSERA_CALL ReadData(int32_t /*reserved*/, int32_t address, int32_t length,
                              uint8_t* buffer, int32_t port) {
  return Guarded(
      [&](tessera::Library& library) { return library.ReadData(address, length, buffer, port); });
}

int32_t TESSERA_CALL WriteData(int32_t /*reserved*/, int32_t address, int32_t length,
                               const uint8_t* buffer, int32_t port) {
  return Guarded(
      [&](tessera::Library& library) { return library.WriteData(address, length, buffer, port); });
}

int32_t TESSERA_CALL IssueOHCard(const char* typeHex, const char* wordHex, const char* flagHex,
                                 const char* period, const uint8_t* extraData, uint32_t mode,
                                 int32_t modeValue, int32_t port) {
  // The texts are matched by position. Four of the five are plain character pointers, so the
  // compiler would not notice two of them being swapped; the order has to stay type, word, flag,
  // period, extra data.
  const tessera::CardTexts texts{typeHex, wordHex, flagHex, period, extraData};
  return Guarded([&](tessera::Library& library) {
    return tessera::IssueOHCard(library, texts, mode, modeValue, port);
  });
}

// Takes the same arguments in the same order as IssueOHCard and differs only in the operation it
// forwards to.
int32_t TESSERA_CALL ChangeOHCard(const char* typeHex, const char* wordHex, const char* flagHex,
                                  const char* period, const uint8_t* extraData, uint32_t mode,
                                  int32_t modeValue, int32_t port) {
  const tessera::CardTexts texts{typeHex, wordHex, flagHex, period, extraData};
  return Guarded([&](tessera::Library& library) {
    return tessera::ChangeOHCard(library, texts, mode, modeValue, port);
  });
}

// The guest form has no mode or mode value; otherwise its texts are grouped exactly as for
// IssueOHCard.
int32_t TESSERA_CALL IssueOHGuest(const char* typeHex, const char* wordHex, const char* flagHex,
                                  const char* period, const uint8_t* extraData, int32_t port) {
  const tessera::CardTexts texts{typeHex, wordHex, flagHex, period, extraData};
  return Guarded(
      [&](tessera::Library& library) { return tessera::IssueOHGuest(library, texts, port); });
}

int32_t TESSERA_CALL ChangeOHGuest(const char* typeHex, const char* wordHex, const char* flagHex,
                                   const char* period, const uint8_t* extraData, int32_t port) {
  const tessera::CardTexts texts{typeHex, wordHex, flagHex, period, extraData};
  return Guarded(
      [&](tessera::Library& library) { return tessera::ChangeOHGuest(library, texts, port); });
}

// The text has no length argument, so the buffer has to hold TESSERA_CARD_TEXT_SIZE characters.
// Mode and value come back through their own pointers, and the return value carries only the
// result code.
int32_t TESSERA_CALL ReadOHCard(char* text, int32_t* modeOut, int32_t* valueOut, int32_t port) {
  return Guarded([&](tessera::Library& library) {
    return tessera::ReadOHCard(library, text, modeOut, valueOut, port);
  });
}

// The three middle arguments are ignored, but the port has to stay the fifth one for existing call
// sites to work. The buffer needs TESSERA_CARD_NUMBER_SIZE characters.
int32_t TESSERA_CALL getno(char* text, int32_t /*reserved1*/, int32_t /*reserved2*/,
                           int32_t /*reserved3*/, int32_t port) {
  return Guarded([&](tessera::Library& library) { return tessera::GetNo(library, text, port); });
}

// The middle argument is ignored; only the card text and the port reach the operation.
int32_t TESSERA_CALL canc(const char* cardHex, int32_t /*reserved*/, int32_t port) {
  return Guarded([&](tessera::Library& library) { return tessera::Canc(library, cardHex, port); });
}

int32_t TESSERA_CALL InitCard(int32_t cardTypeCode, int32_t sector, const uint8_t* keyA,
                              int32_t port) {
  return Guarded([&](tessera::Library& library) {
    // The C interface takes plain ints while the operation takes bytes, so only the low eight bits
    // count: 0x10B arrives as 0x0B and -1 as 0xFF. Out-of-range values are thus wrapped and not
    // rejected at this level.
    return tessera::InitCard(library, static_cast<uint8_t>(cardTypeCode & 0xFF),
                             static_cast<uint8_t>(sector & 0xFF), keyA, port);
  });
}

// Narrows the card type and sector to their low bytes in the same way as InitCard, so equal
// arguments name the same sector in both. Unlike InitCard, it takes no key from the caller.
int32_t TESSERA_CALL UninitCard(int32_t cardTypeCode, int32_t sector, int32_t port) {
  return Guarded([&](tessera::Library& library) {
    return tessera::UninitCard(library, static_cast<uint8_t>(cardTypeCode & 0xFF),
                               static_cast<uint8_t>(sector & 0xFF), port);
  });
}

int32_t TESSERA_CALL rdr(int32_t port) {
  // The dump goes to the process's current directory.
  return Guarded([&](tessera::Library& library) { return tessera::Rdr(library, ".", port); });
}

}  // extern "C"
