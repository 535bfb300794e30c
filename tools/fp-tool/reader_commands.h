// fp-tool's reader commands: a technician's way to check a fingerprint card reader, capture and
// read templates, issue and verify fingerprint cards, and take a fingerprint image. `--port N`
// names the reader as the library does: 1..254 the serial port COM<N> (through $COMPORT_DIR
// when that is set), 255 the reader in its HID form, 0 the reader behind its own USB driver;
// `--trace` shows every message to the reader and every reply, decoded, on standard error. They
// run the library's core itself, as the shared library's exports do, so that the trace can
// watch its exchanges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fptool {

inline constexpr const char* kReaderUsage =
    "       fp-tool check --port N [--trace]           (a serial port: 1..254)\n"
    "       fp-tool beep --port N [--beep B] [--trace]\n"
    "       fp-tool capture FILE --port N [--param P] [--trace]\n"
    "       fp-tool read-buffer FILE --port N [--trace]\n"
    "       fp-tool issue FILE --port N [--card P] [--issue P] [--trace]\n"
    "       fp-tool verify-card --port N [--card P] [--trace]\n"
    "       fp-tool image FILE [--trace]               (the reader behind its USB driver)\n";

// Runs `command` when it is a reader command and returns the exit status (0 done, 1 failed,
// 2 bad usage: the mistake is named, then `usage` printed); nullopt for any other command.
std::optional<int> RunReaderCommand(const std::string& command, int argc, char** argv,
                                    std::string_view usage);

}  // namespace fptool
