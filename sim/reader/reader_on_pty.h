// A reader with its serial interface served on a pseudo-terminal: what tests run in-process
// and what the reader-sim program runs.
#pragma once

#include <memory>
#include <string>

#include "sim/link/framed_link.h"
#include "sim/pty/pty_host.h"
#include "sim/reader/reader.h"

namespace readersim {

class ReaderOnPty {
 public:
  // nullptr with *error set when no pseudo-terminal can be had.
  static std::unique_ptr<ReaderOnPty> Start(std::string* error);
  ~ReaderOnPty() { StopServing(); }

  Reader& reader() { return reader_; }
  simlink::FramedLink& link() { return link_; }
  ptyhost::PtyHost& host() { return *host_; }
  const std::string& path() const { return host_->path(); }

  // Stops serving the line (a capture waiting for a finger answers at once) and removes its
  // links; the reader, its card and its buffer stay.
  void StopServing();

 private:
  ReaderOnPty() = default;

  Reader reader_;
  ReaderInterface serial_{reader_, Interface::kSerial};
  simlink::FramedLink link_{serial_};
  std::unique_ptr<ptyhost::PtyHost> host_;  // last: stops serving before the rest goes
};

}  // namespace readersim
