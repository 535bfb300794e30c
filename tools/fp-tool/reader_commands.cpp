#include "tools/fp-tool/reader_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

#include "dactyl/dactyl.h"

namespace fptool {
namespace {

using Template = std::array<uint8_t, DACTYL_TEMPLATE_BYTES>;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;
// The serial ports the tool drives; 0 and 255 name the reader's USB devices.
constexpr long kFirstPort = 1;
constexpr long kLastPort = 254;

struct Arguments {
  std::string file;  // the positional argument, when the command takes one
  long port = 0;
  long param = 0;
  long card = 0;
  long issue = 0;
  long beep = 1;
};

std::optional<long> Number(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 0);
  if (end == text || *end != '\0' || value < 0 || value > 0xFFFF) return std::nullopt;
  return value;
}

// FILE (when `with_file`), then --port and the options in `allowed`.
std::optional<Arguments> Parse(int argc, char** argv, bool with_file,
                               const std::vector<std::string_view>& allowed) {
  Arguments arguments;
  int at = 2;
  if (with_file) {
    if (at >= argc || argv[at][0] == '-') return std::nullopt;
    arguments.file = argv[at++];
  }
  const std::map<std::string_view, long*> options = {{"--port", &arguments.port},
                                                     {"--param", &arguments.param},
                                                     {"--card", &arguments.card},
                                                     {"--issue", &arguments.issue},
                                                     {"--beep", &arguments.beep}};
  for (; at + 1 < argc; at += 2) {
    const std::string_view option = argv[at];
    const auto found = options.find(option);
    const bool known =
        option == "--port" || std::find(allowed.begin(), allowed.end(), option) != allowed.end();
    const auto value = Number(argv[at + 1]);
    if (found == options.end() || !known || !value) return std::nullopt;
    *found->second = *value;
  }
  if (at != argc || arguments.port < kFirstPort || arguments.port > kLastPort) return std::nullopt;
  return arguments;
}

int Usage() {
  std::fprintf(stderr, "usage:\n%s", kReaderUsage);
  return kBadUsage;
}

const char* ResultText(int32_t result) {
  switch (result) {
    case DACTYL_REFUSED:
      return "the reader refused";
    case DACTYL_NO_CARD:
      return "no card on the reader";
    case DACTYL_DEVICE_FAILED:
      return "the port did not open";
    case DACTYL_LINE_FAILED:
      return "the line did not take the request";
    case DACTYL_NO_REPLY:
      return "no reply from the reader";
    case DACTYL_BAD_REPLY:
      return "the reader's reply was malformed";
    case DACTYL_NO_TEMPLATE:
      return "the card holds no fingerprint template";
    case DACTYL_NOT_READY:
      return "the reader is not ready";
    default:
      return "the reader's own status";
  }
}

int Outcome(const char* what, int32_t result) {
  if (result == DACTYL_OK) {
    std::printf("%s\n", what);
    return kDone;
  }
  std::fprintf(stderr, "fp-tool: %s (result %d)\n", ResultText(result), result);
  return kFailed;
}

std::optional<Template> LoadTemplate(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Template bytes;
  in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  const bool whole = in.gcount() == static_cast<std::streamsize>(bytes.size());
  if (!in || !whole || in.peek() != std::ifstream::traits_type::eof()) {
    std::fprintf(stderr, "fp-tool: %s is not a %d-byte template file\n", path.c_str(),
                 DACTYL_TEMPLATE_BYTES);
    return std::nullopt;
  }
  return bytes;
}

bool SaveTemplate(const std::string& path, const Template& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  out.close();
  if (!out) std::fprintf(stderr, "fp-tool: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

int32_t Port(const Arguments& arguments) { return static_cast<int32_t>(arguments.port); }

int Check(const Arguments& a) { return Outcome("ready", CheckDevice(Port(a))); }

int Beep(const Arguments& a) {
  return Outcome("beeped", ReaderBeep(Port(a), static_cast<int32_t>(a.beep)));
}

// Reads a template out of the reader into FILE.
int TemplateOut(const Arguments& a, bool capture_first) {
  Template bytes{};
  const int32_t result =
      capture_first ? GetFPTemplate(Port(a), static_cast<int32_t>(a.param), 0, bytes.data())
                    : ReadTemplateBuffer(Port(a), bytes.data());
  if (result != DACTYL_OK) return Outcome("", result);
  if (!SaveTemplate(a.file, bytes)) return kFailed;
  std::printf("template written to %s\n", a.file.c_str());
  return kDone;
}

int Issue(const Arguments& a) {
  const auto bytes = LoadTemplate(a.file);
  if (!bytes) return kFailed;
  return Outcome("card issued",
                 IssueFPCardByTemplate(Port(a), 0, 0, static_cast<int32_t>(a.card),
                                       static_cast<int32_t>(a.issue), bytes->data()));
}

int VerifyCard(const Arguments& a) {
  return Outcome("the finger matches the card",
                 VerifyFPCard(Port(a), static_cast<int32_t>(a.card), 0));
}

}  // namespace

std::optional<int> RunReaderCommand(const std::string& command, int argc, char** argv) {
  struct Entry {
    bool with_file;
    std::vector<std::string_view> options;
    int (*run)(const Arguments&);
  };
  static const std::map<std::string, Entry> kCommands = {
      {"check", {false, {}, Check}},
      {"beep", {false, {"--beep"}, Beep}},
      {"capture", {true, {"--param"}, [](const Arguments& a) { return TemplateOut(a, true); }}},
      {"read-buffer", {true, {}, [](const Arguments& a) { return TemplateOut(a, false); }}},
      {"issue", {true, {"--card", "--issue"}, Issue}},
      {"verify-card", {false, {"--card"}, VerifyCard}},
  };
  const auto found = kCommands.find(command);
  if (found == kCommands.end()) return std::nullopt;
  const auto arguments = Parse(argc, argv, found->second.with_file, found->second.options);
  if (!arguments) return Usage();
  return found->second.run(*arguments);
}

}  // namespace fptool
