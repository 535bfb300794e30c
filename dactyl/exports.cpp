// The C interface of libdactyl.so. Nothing here but forwarding, each call guarded: the logic
// lives in dactyl_core, on the process-wide library or, for the host-only fingerprint
// functions, on no device at all.
#include "dactyl/dactyl.h"
#include "dactyl/fingerprint_host.h"
#include "dactyl/library.h"
#include "dactyl/result.h"
#include "platform/cabi/guard.h"

namespace {

// Library results go back to C callers unconverted, so each public constant must equal its
// internal code. A renumbering on one side stops the build here instead of changing what callers
// see.
static_assert(DACTYL_OK == dactyl::kOk && DACTYL_REFUSED == dactyl::kRefused &&
              DACTYL_NO_CARD == dactyl::kNoCard && DACTYL_DEVICE_FAILED == dactyl::kDeviceFailed &&
              DACTYL_PIPE_READ_FAILED == dactyl::kPipeReadFailed &&
              DACTYL_NO_MATCH == dactyl::kNoMatch && DACTYL_LINE_FAILED == dactyl::kLineFailed &&
              DACTYL_NO_REPLY == dactyl::kNoReply && DACTYL_BAD_REPLY == dactyl::kBadReply &&
              DACTYL_NO_TEMPLATE == dactyl::kNoTemplate && DACTYL_NOT_READY == dactyl::kNotReady &&
              DACTYL_TUNNEL_FAILED == dactyl::kTunnelFailed &&
              DACTYL_ANNOUNCE_TIMED_OUT == dactyl::kAnnounceTimedOut &&
              DACTYL_FILE_FAILED == dactyl::kFileFailed);

// Every reader call runs on the process-wide library; running out of memory, the one thing
// that can throw in there, reads as a device that failed.
template <typename Call>
int32_t OnLibrary(Call call) noexcept {
  // ProcessLibrary is called inside the guarded lambda, so its construction on the first call is
  // guarded too. This function is noexcept, and an exception leaving it would end the host
  // process.
  return cabi::Guarded(dactyl::kDeviceFailed, [&] { return call(dactyl::ProcessLibrary()); });
}

}  // namespace

extern "C" {

// Exchanges a check with the reader only for a port that ChoosePort routes to serial. Any other
// route answers 0 without opening a device, so 0 there does not prove a reader is present.
DACTYL_API int32_t DACTYL_CALL CheckDevice(int32_t port) {
  return OnLibrary([&](dactyl::Library& library) { return library.CheckDevice(port); });
}

DACTYL_API int32_t DACTYL_CALL CheckFPCardTemplate(int32_t port, int32_t cardParam) {
  return OnLibrary(
      [&](dactyl::Library& library) { return library.CheckFPCardTemplate(port, cardParam); });
}

// The port is taken as a serial port number whatever route it would otherwise choose. A null
// password fails before anything is opened.
DACTYL_API int32_t DACTYL_CALL DownPassword(int32_t port, const uint8_t* password) {
  return OnLibrary([&](dactyl::Library& library) { return library.DownPassword(port, password); });
}

DACTYL_API int32_t DACTYL_CALL EraseFPCard(int32_t port, int32_t cardParam) {
  return OnLibrary([&](dactyl::Library& library) { return library.EraseFPCard(port, cardParam); });
}

// Accepts the pipe port only; another port number returns the device failure without opening
// anything.
DACTYL_API int32_t DACTYL_CALL GenFPCharacter(int32_t port) {
  return OnLibrary([&](dactyl::Library& library) { return library.GenFPCharacter(port); });
}

DACTYL_API int32_t DACTYL_CALL GenFPTemplate(int32_t port) {
  return OnLibrary([&](dactyl::Library& library) { return library.GenFPTemplate(port); });
}

// templ is an output here, while IssueFPCardByTemplate takes it as const input.
DACTYL_API int32_t DACTYL_CALL GetFPCardTemplate(int32_t port, int32_t cardParam, uint8_t* templ) {
  return OnLibrary(
      [&](dactyl::Library& library) { return library.GetFPCardTemplate(port, cardParam, templ); });
}

// A null templ is allowed: the capture still runs and the read-back is skipped.
DACTYL_API int32_t DACTYL_CALL GetFPCharacter(int32_t port, uint8_t* templ) {
  return OnLibrary([&](dactyl::Library& library) { return library.GetFPCharacter(port, templ); });
}

// Takes no port because the image travels on the pipe route alone. Both pointers must be non-null,
// and image needs room for a whole image.
DACTYL_API int32_t DACTYL_CALL GetFPImage(uint8_t* image, int32_t* imageLength) {
  return OnLibrary(
      [&](dactyl::Library& library) { return library.GetFPImage(image, imageLength); });
}

// The unnamed third argument keeps its place in the C signature but is dropped, and captureParam
// is cut to one byte before it is sent. As with GetFPCharacter, a null templ means capture without
// read-back.
DACTYL_API int32_t DACTYL_CALL GetFPTemplate(int32_t port, int32_t captureParam,
                                             int32_t /*reserved*/, uint8_t* templ) {
  return OnLibrary(
      [&](dactyl::Library& library) { return library.GetFPTemplate(port, captureParam, templ); });
}

// The buffer's size is not passed in, so the caller must provide enough room. A serial port gets
// four fixed bytes without being opened; other routes get the reader's whole reply.
DACTYL_API int32_t DACTYL_CALL Get_Version(int32_t port, uint8_t* version) {
  return OnLibrary([&](dactyl::Library& library) { return library.GetVersion(port, version); });
}

// Goes round OnLibrary because it needs no reader, so it never builds the process-wide library.
// Its fallback is the file error, which makes a memory shortage look like a failed write.
DACTYL_API int32_t DACTYL_CALL ImgData2BMP(const uint8_t* image, const char* fileName) {
  return cabi::Guarded(DACTYL_FILE_FAILED,
                       [&] { return dactyl::WriteImageBitmap(image, fileName); });
}

// The dropped third argument shifts the later ones: cardParam is fourth here but third in the
// library call. All of them are int32_t, so the compiler would not notice two being swapped.
DACTYL_API int32_t DACTYL_CALL IssueAccessControlFPCard(int32_t port, int32_t captureParam,
                                                        int32_t /*reserved*/, int32_t cardParam,
                                                        int32_t issueParam, int32_t acParam1,
                                                        int32_t acParam2) {
  return OnLibrary([&](dactyl::Library& library) {
    return library.IssueAccessControlFPCard(port, captureParam, cardParam, issueParam, acParam1,
                                            acParam2);
  });
}

DACTYL_API int32_t DACTYL_CALL IssueFPCard(int32_t port, int32_t captureParam, int32_t /*reserved*/,
                                           int32_t cardParam, int32_t issueParam) {
  return OnLibrary([&](dactyl::Library& library) {
    return library.IssueFPCard(port, captureParam, cardParam, issueParam);
  });
}

// Here the second and third arguments are dropped, so the library receives port, cardParam,
// issueParam and templ.
DACTYL_API int32_t DACTYL_CALL IssueFPCardByTemplate(int32_t port, int32_t /*reserved1*/,
                                                     int32_t /*reserved2*/, int32_t cardParam,
                                                     int32_t issueParam, const uint8_t* templ) {
  return OnLibrary([&](dactyl::Library& library) {
    return library.IssueFPCardByTemplate(port, cardParam, issueParam, templ);
  });
}

DACTYL_API int32_t DACTYL_CALL IssueFPCardGetTemplate(int32_t port, int32_t captureParam,
                                                      int32_t /*reserved*/, int32_t cardParam,
                                                      int32_t issueParam, uint8_t* templ) {
  return OnLibrary([&](dactyl::Library& library) {
    return library.IssueFPCardGetTemplate(port, captureParam, cardParam, issueParam, templ);
  });
}

// Needs no device. A null pointer, an unreadable template, a score under the level's threshold and
// an exception all give the same no-match code, so a caller cannot tell them apart.
DACTYL_API int32_t DACTYL_CALL MatchFinger(const uint8_t* templ1, const uint8_t* templ2,
                                           int32_t level) {
  return cabi::Guarded(DACTYL_NO_MATCH,
                       [&] { return dactyl::MatchTemplates(templ1, templ2, level); });
}

DACTYL_API int32_t DACTYL_CALL PopCard(int32_t port, int32_t /*reserved*/) {
  return OnLibrary([&](dactyl::Library& library) { return library.PopCard(port); });
}

// key must be non-null even when no data is wanted; data may be null only if count comes to zero
// or less as a signed 16-bit number. For example, 65536 becomes 0 and moves nothing.
DACTYL_API int32_t DACTYL_CALL ReadCard(int32_t port, int32_t addr1, int32_t addr2, int32_t count,
                                        int32_t option, const uint8_t* key, uint8_t* data) {
  return OnLibrary([&](dactyl::Library& library) {
    return library.ReadCard(port, addr1, addr2, count, option, key, data);
  });
}

DACTYL_API int32_t DACTYL_CALL ReadCardId(int32_t port, uint8_t* cardId) {
  return OnLibrary([&](dactyl::Library& library) { return library.ReadCardId(port, cardId); });
}

// The value stored is a constant, not something asked of the reader. Success means only that the
// serial port opened.
DACTYL_API int32_t DACTYL_CALL ReadCardType(int32_t port, uint16_t* cardType) {
  return OnLibrary([&](dactyl::Library& library) { return library.ReadCardType(port, cardType); });
}

// templ must have room for a whole template. The buffer is filled chunk by chunk, so after a
// failure it may hold part of one.
DACTYL_API int32_t DACTYL_CALL ReadTemplateBuffer(int32_t port, uint8_t* templ) {
  return OnLibrary(
      [&](dactyl::Library& library) { return library.ReadTemplateBuffer(port, templ); });
}

DACTYL_API int32_t DACTYL_CALL ReaderBeep(int32_t port, int32_t beep) {
  return OnLibrary([&](dactyl::Library& library) { return library.ReaderBeep(port, beep); });
}

// Opens no device. The hook table is handed over whenever a serial transport is opened, so a
// window has to be set before the call it should serve.
DACTYL_API int32_t DACTYL_CALL SetHookWindow(int32_t port, DactylHookWindow window) {
  return OnLibrary([&](dactyl::Library& library) { return library.SetHookWindow(port, window); });
}

// Despite the name, data flows from the reader to templ, as in ReadTemplateBuffer, but only the
// pipe port is accepted.
DACTYL_API int32_t DACTYL_CALL UploadFPTemplate(int32_t port, uint8_t* templ) {
  return OnLibrary([&](dactyl::Library& library) { return library.UploadFPTemplate(port, templ); });
}

DACTYL_API int32_t DACTYL_CALL VerifyFPCard(int32_t port, int32_t cardParam, int32_t /*reserved*/) {
  return OnLibrary([&](dactyl::Library& library) { return library.VerifyFPCard(port, cardParam); });
}

DACTYL_API int32_t DACTYL_CALL VerifyFingerprint(int32_t port, int32_t /*reserved*/) {
  return OnLibrary([&](dactyl::Library& library) { return library.VerifyFingerprint(port); });
}

// Overwrites the reader's template buffer with templ before verifying, so an earlier buffer
// content does not survive the call.
DACTYL_API int32_t DACTYL_CALL VerifyFingerprintByTemplate(int32_t port, int32_t /*reserved*/,
                                                           const uint8_t* templ) {
  return OnLibrary(
      [&](dactyl::Library& library) { return library.VerifyFingerprintByTemplate(port, templ); });
}

// Follows the same count and null rules as ReadCard, with data only read.
DACTYL_API int32_t DACTYL_CALL WriteCard(int32_t port, int32_t addr1, int32_t addr2, int32_t count,
                                         int32_t option, const uint8_t* key, const uint8_t* data) {
  return OnLibrary([&](dactyl::Library& library) {
    return library.WriteCard(port, addr1, addr2, count, option, key, data);
  });
}

DACTYL_API int32_t DACTYL_CALL WriteTemplateBuffer(int32_t port, const uint8_t* templ) {
  return OnLibrary(
      [&](dactyl::Library& library) { return library.WriteTemplateBuffer(port, templ); });
}

}  // extern "C"
