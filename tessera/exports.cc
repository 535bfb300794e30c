// The C interface of libtessera.so: each export forwards to the process-wide library and lets
// no exception out.
#include "tessera/tessera.h"

#include "tessera/library.h"
#include "tessera/result.h"

namespace {

// C callers compare results with the header's constants while the library returns its own, so a
// difference between the two has to stop the build.
static_assert(TESSERA_OK == tessera::kOk && TESSERA_REFUSED == tessera::kRefused &&
              TESSERA_NO_CARD == tessera::kNoCard && TESSERA_PORT_FAILED == tessera::kPortFailed &&
              TESSERA_BLANK_CARD == tessera::kBlankCard &&
              TESSERA_FOREIGN_CARD == tessera::kForeignCard &&
              TESSERA_NO_RECORD_COUNT == tessera::kNoRecordCount &&
              TESSERA_BAD_BLOCK_DATA == tessera::kBadBlockData);

// Only memory exhaustion can throw in there; it reads as a failed exchange.
template <typename Call>
int32_t Guarded(Call call) noexcept {
  // ProcessLibrary() is called inside the try, so a failure while obtaining the library is caught
  // as well. The function is noexcept, so an exception that got past the handler would end the
  // process.
  try {
    return call(tessera::ProcessLibrary());
  } catch (...) {
    return tessera::kPortFailed;
  }
}

}  // namespace

extern "C" {

int32_t TESSERA_CALL ps(const char* hotelCode) {
  // Capturing by reference is enough here and in the other exports, because Guarded runs the
  // lambda before it returns.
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

int32_t TESSERA_CALL Get_Version(char* version, int32_t port) {
  return Guarded([&](tessera::Library& library) { return library.GetVersion(version, port); });
}

int32_t TESSERA_CALL ChkCard(int32_t port) {
  return Guarded([&](tessera::Library& library) { return library.ChkCard(port); });
}

int32_t TESSERA_CALL PopCard(int32_t port) {
  return Guarded([&](tessera::Library& library) { return library.PopCard(port); });
}

// The first argument is part of the C signature and is ignored; callers still have to pass
// something in its place.
int32_t TESSERA_CALL ReadData(int32_t /*reserved*/, int32_t address, int32_t length,
                              uint8_t* buffer, int32_t port) {
  return Guarded(
      [&](tessera::Library& library) { return library.ReadData(address, length, buffer, port); });
}

// Takes its arguments in the same order as ReadData, but the buffer is const because it is only a
// source here.
int32_t TESSERA_CALL WriteData(int32_t /*reserved*/, int32_t address, int32_t length,
                               const uint8_t* buffer, int32_t port) {
  return Guarded(
      [&](tessera::Library& library) { return library.WriteData(address, length, buffer, port); });
}

}  // extern "C"
