// An encoder with its serial side served on a pseudo-terminal: what tests run in-process and
// what the encoder-sim program runs.
#pragma once

#include <memory>
#include <string>

#include "sim/encoder/encoder.h"
#include "sim/pty/pty_host.h"

namespace encodersim {

class EncoderOnPty {
 public:
  // nullptr with *error set when no pseudo-terminal can be had.
  static std::unique_ptr<EncoderOnPty> Start(std::string* error);

  Encoder& encoder() { return encoder_; }
  EncoderLink& link() { return link_; }
  ptyhost::PtyHost& host() { return *host_; }
  const std::string& path() const { return host_->path(); }

  // Stops serving the line and removes its links; the encoder and its card stay.
  void StopServing() { host_.reset(); }

 private:
  EncoderOnPty() = default;

  Encoder encoder_;
  EncoderLink link_{encoder_};
  std::unique_ptr<ptyhost::PtyHost> host_;  // last: stops serving before the rest goes
};

}  // namespace encodersim
