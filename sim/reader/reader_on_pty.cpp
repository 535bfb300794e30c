/*
 * Brings a simulated reader up on a pseudo-terminal and shuts it down again, releasing waiting
 * captures before the host goes.
 */
#include "sim/reader/reader_on_pty.h"

namespace readersim {

std::unique_ptr<ReaderOnPty> ReaderOnPty::Start(std::string* error) {
  std::unique_ptr<ReaderOnPty> sim(new ReaderOnPty());
  sim->host_ = ptyhost::PtyHost::Start(sim->link_, error);
  if (!sim->host_) return nullptr;
  return sim;
}

void ReaderOnPty::StopServing() {
  if (!host_) return;
  reader_.StopWaiting();
  host_.reset();
}

}  // namespace readersim
