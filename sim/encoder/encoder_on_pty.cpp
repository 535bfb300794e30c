/*
 * Starts an encoder served on a pseudo-terminal, discarding the whole object when the terminal
 * cannot be had.
 */
#include "sim/encoder/encoder_on_pty.h"

namespace encodersim {

std::unique_ptr<EncoderOnPty> EncoderOnPty::Start(std::string* error) {
  std::unique_ptr<EncoderOnPty> sim(new EncoderOnPty());
  sim->host_ = ptyhost::PtyHost::Start(sim->link_, error);
  if (!sim->host_) return nullptr;
  return sim;
}

}  // namespace encodersim
