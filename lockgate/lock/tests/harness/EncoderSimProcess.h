// The encoder-sim program as a running process, for tests and tools that run the whole chain:
// its pseudo-terminal linked as a COM port in a directory of the caller's (the gateway's
// COMPORT_DIR), its card steered and saved through its standard input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/mifare/classic_card.h"

namespace lockgate::testing {

class EncoderSimProcess {
 public:
  // Starts encoder-sim with `--link COM<comNumber>` under comDir and the further arguments,
  // and waits until it serves its line.
  EncoderSimProcess(const std::filesystem::path& comDir, int comNumber,
                    std::vector<std::string> arguments = {});
  // Stops the simulator (SIGTERM, then SIGKILL when it does not end in time).
  ~EncoderSimProcess();
  EncoderSimProcess(const EncoderSimProcess&) = delete;
  EncoderSimProcess& operator=(const EncoderSimProcess&) = delete;

  // The simulator is serving its line; when not, Output() says why.
  bool Ready() const { return ready_; }
  pid_t Pid() const { return pid_; }
  // Everything the simulator printed so far.
  const std::string& Output() const { return output_; }

  // Sends one command line ("place blank1k", "remove") and returns the answer line; empty when
  // none came in time.
  std::string Command(const std::string& line);
  // The card in the field as the simulator holds it now; nullopt when there is none.
  std::optional<mifare::ClassicCard> Card();
  // Ends the simulator at once (SIGKILL), as a power cut or a crash would.
  void Kill();

 private:
  std::string ReadLine(std::chrono::seconds patience);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_fd_ = -1;
  bool ready_ = false;
  std::string output_;
  std::string pending_;
  std::filesystem::path imageFile_;
};

}  // namespace lockgate::testing
