// The library behind the exports: the hook windows, the choice of a transport by port number,
// and every operation as a sequence of steps, each of which opens its device, runs its
// exchanges and closes the device again. The exports use one process-wide instance on the
// system's devices; tests build their own on whatever USB devices they need.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "dactyl/trace.h"
#include "dactyl/transport/hooks.h"
#include "dactyl/transport/ports.h"
#include "dactyl/transport/transport.h"

namespace dactyl {

// The host's millisecond tick count, as the handshake challenge carries it.
using TickSource = std::function<uint32_t()>;
uint32_t MillisecondTicks();

class Library {
 public:
  // `serial_reply_floor`: the least a serial exchange waits for its reply to begin; 0 keeps each
  // command's own timeout, as the exports do. Tests raise it so that a loaded machine's
  // scheduling delays do not pass for a reader's silence.
  explicit Library(UsbDevices& usb, TickSource ticks = MillisecondTicks,
                   std::chrono::milliseconds serial_reply_floor = {});

  int32_t SetHookWindow(int32_t port, HookWindow window) { return hooks_.Set(port, window); }

  // Every later call reports its exchanges to hook, on every transport; an empty hook stops the
  // reports.
  void SetTrace(TraceHook hook) { trace_ = std::move(hook); }

  // The reader and card data.
  int32_t CheckDevice(int32_t port);
  int32_t ReaderBeep(int32_t port, int32_t beep);
  int32_t DownPassword(int32_t port, const uint8_t* password);
  int32_t GetVersion(int32_t port, uint8_t* version);
  int32_t ReadCardType(int32_t port, uint16_t* card_type);
  int32_t ReadCardId(int32_t port, uint8_t* card_id);
  int32_t ReadCard(int32_t port, int32_t addr1, int32_t addr2, int32_t count, int32_t option,
                   const uint8_t* key, uint8_t* data);
  int32_t WriteCard(int32_t port, int32_t addr1, int32_t addr2, int32_t count, int32_t option,
                    const uint8_t* key, const uint8_t* data);
  int32_t PopCard(int32_t port);

  // Fingerprints and the template buffer.
  int32_t ReadTemplateBuffer(int32_t port, uint8_t* templ);
  int32_t WriteTemplateBuffer(int32_t port, const uint8_t* templ);
  int32_t UploadFPTemplate(int32_t port, uint8_t* templ);
  int32_t GetFPCharacter(int32_t port, uint8_t* templ);
  int32_t GetFPTemplate(int32_t port, int32_t capture_param, uint8_t* templ);
  int32_t VerifyFingerprint(int32_t port);
  int32_t VerifyFingerprintByTemplate(int32_t port, const uint8_t* templ);
  int32_t GenFPCharacter(int32_t port);
  int32_t GenFPTemplate(int32_t port);
  int32_t GetFPImage(uint8_t* image, int32_t* image_length);

  // Fingerprint cards.
  int32_t CheckFPCardTemplate(int32_t port, int32_t card_param);
  int32_t GetFPCardTemplate(int32_t port, int32_t card_param, uint8_t* templ);
  int32_t VerifyFPCard(int32_t port, int32_t card_param);
  int32_t EraseFPCard(int32_t port, int32_t card_param);
  int32_t IssueFPCard(int32_t port, int32_t capture_param, int32_t card_param, int32_t issue_param);
  int32_t IssueFPCardByTemplate(int32_t port, int32_t card_param, int32_t issue_param,
                                const uint8_t* templ);
  int32_t IssueFPCardGetTemplate(int32_t port, int32_t capture_param, int32_t card_param,
                                 int32_t issue_param, uint8_t* templ);
  int32_t IssueAccessControlFPCard(int32_t port, int32_t capture_param, int32_t card_param,
                                   int32_t issue_param, int32_t ac_param1, int32_t ac_param2);

 private:
  using Work = std::function<int32_t(Transport&)>;

  // Opens the device (kDeviceFailed when it does not open), runs the work and closes the device
  // on every path.
  int32_t OnDevice(PortChoice choice, const Work& work);

  // The steps the operations are made of, each on a device of its own.
  int32_t ReadBufferStep(PortChoice choice, uint8_t* templ);
  int32_t WriteBufferStep(PortChoice choice, const uint8_t* templ);
  int32_t CaptureCharacterStep(PortChoice choice);
  int32_t CaptureTemplateStep(PortChoice choice, int32_t capture_param);
  int32_t VerifyStep(PortChoice choice);
  int32_t LoadCardTemplateStep(PortChoice choice, int32_t card_param);
  int32_t IssueCardStep(PortChoice choice, int32_t card_param, int32_t issue_param);

  HookTable hooks_;
  TraceHook trace_;
  UsbDevices& usb_;
  TickSource ticks_;
  std::chrono::milliseconds serial_reply_floor_;
};

// The instance the exports use, on the system's devices.
Library& ProcessLibrary();

}  // namespace dactyl
