// fp-tool's reader commands: a technician's way to check a fingerprint card reader on a serial
// port, capture and read templates, and issue and verify fingerprint cards. `--port N` opens
// COM<N> (through $COMPORT_DIR when that is set); `--trace` shows every message to the reader and
// every reply, decoded, on standard error. They run the library's core itself, as the shared
// library's exports do, so that the trace can watch its exchanges.
#pragma once

#include <optional>
#include <string>

namespace fptool {

inline constexpr const char* kReaderUsage =
    "       fp-tool check --port N [--trace]\n"
    "       fp-tool beep --port N [--beep B] [--trace]\n"
    "       fp-tool capture FILE --port N [--param P] [--trace]\n"
    "       fp-tool read-buffer FILE --port N [--trace]\n"
    "       fp-tool issue FILE --port N [--card P] [--issue P] [--trace]\n"
    "       fp-tool verify-card --port N [--card P] [--trace]\n";

// Runs `command` when it is a reader command and returns the exit status (0 done, 1 failed,
// 2 bad usage); nullopt for any other command.
std::optional<int> RunReaderCommand(const std::string& command, int argc, char** argv);

}  // namespace fptool
