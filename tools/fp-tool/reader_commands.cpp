/*
 * Turns one fp-tool command line into calls on the process-wide dactyl library and an exit status.
 * RunReaderCommand finds the command in a table whose entry says whether it takes a FILE, which
 * ports and options it accepts and which handler runs it. Parse checks the arguments against that
 * entry, and a Watch is then installed as the library's trace before the handler runs. The order
 * matters: Outcome, which reports library results, asks that Watch which device a failed open
 * tried. Messages about failures go to standard error, and the line for a success goes to standard
 * output.
 */
#include "tools/fp-tool/reader_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dactyl/commands/trace_text.h"
#include "dactyl/dactyl.h"
#include "dactyl/fingerprint_host.h"
#include "dactyl/library.h"
#include "platform/cli/cli.h"
#include "platform/serial/serial.h"

namespace fptool {
namespace {

using Template = std::array<uint8_t, DACTYL_TEMPLATE_BYTES>;

constexpr int kDone = 0;
constexpr int kFailed = 1;
// The ports a command drives: any the library knows, or the serial ports alone (a check on a
// USB port would report ready without asking the reader).
struct PortRange {
  // Both ends are inclusive. A negative `first` marks a command that takes no --port, which Parse
  // and RunReaderCommand both test for.
  long first;
  long last;
};
constexpr PortRange kAnyPort = {DACTYL_PORT_PIPE, DACTYL_PORT_HID};
constexpr PortRange kSerialPorts = {1, 254};
// For a command that takes no port: only the pipe's, which it always uses, passes.
constexpr PortRange kNoPort = {-1, -1};

struct Arguments {
  std::string file;  // the positional argument, when the command takes one
  // -1 lies outside both 0..255 and 1..254, so a missing --port fails the same range check as a
  // wrong one. It is also the one value kNoPort lets through.
  long port = -1;
  long param = 0;
  long card = 0;
  long issue = 0;
  long beep = 1;
  bool trace = false;
};

// Watches the library's exchanges: prints them with --trace, and remembers whether the port
// opened, to name the device a failed open tried.
class Watch {
 public:
  Watch(long port, bool print) : port_(port), print_(print) {}

  // `opened_` is updated before the print test, because Outcome needs it even without --trace. It
  // reflects the latest event, so a later event of another kind sets it back to true.
  void operator()(const dactyl::TraceEvent& event) {
    opened_ = event.kind != dactyl::TraceEvent::Kind::kOpenFailed;
    if (!print_) return;
    const std::string line = opened_ ? text_.Line(event) : "cannot open " + Device();
    std::fprintf(stderr, "[%s] %s\n", Label().c_str(), line.c_str());
  }

  bool opened() const { return opened_; }
  std::string Device() const {
    if (port_ == DACTYL_PORT_PIPE) return "the reader's USB driver (port 0)";
    if (port_ == DACTYL_PORT_HID) return "the reader's HID device (port 255)";
    // Gives the path that the serial library maps the port to, or the plain "COM5" style label
    // when it has none.
    return serial::ComPortPath(static_cast<int>(port_)).value_or(Label());
  }

 private:
  std::string Label() const {
    if (port_ == DACTYL_PORT_PIPE) return "USB pipe";
    if (port_ == DACTYL_PORT_HID) return "USB HID";
    return "COM" + std::to_string(port_);
  }

  long port_;
  bool print_;
  // Starts true, so a result that comes without an open-failed event is not blamed on a device.
  bool opened_ = true;
  dactyl::TraceText text_;
};

// Base 0 lets strtol take decimal, 0x hex and leading-zero octal: "0x10" gives 16 and "010" gives
// 8. Empty text, trailing characters ("5x"), negatives and values above 65535 give nullopt. A
// number too big for long comes back as LONG_MAX and fails the same upper limit. The results
// therefore fit the int32_t casts made later.
std::optional<long> Number(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 0);
  if (end == text || *end != '\0' || value < 0 || value > 0xFFFF) return std::nullopt;
  return value;
}

// FILE (when `with_file`), then --port (within `ports`) and the options in `allowed`; nullopt,
// with the mistake named in `problem`, for anything else.
std::optional<Arguments> Parse(int argc, char** argv, bool with_file, PortRange ports,
                               const std::vector<std::string_view>& allowed, std::string* problem) {
  Arguments arguments;
  // Needs argc of at least 2, with the command itself in argv[1]; what follows is read from
  // argv[2] on.
  const std::string command = argv[1];
  int at = 2;
  if (with_file) {
    // A leading '-' means an option stands where FILE belongs, as in "capture --port 5", so the
    // option is not taken for a file name.
    if (at >= argc || argv[at][0] == '-') {
      *problem = command + " needs a FILE";
      return std::nullopt;
    }
    arguments.file = argv[at++];
  }
  // Points into the local `arguments`, so the table is good only inside this call. A repeated
  // option overwrites the earlier value.
  const std::map<std::string_view, long*> options = {{"--port", &arguments.port},
                                                     {"--param", &arguments.param},
                                                     {"--card", &arguments.card},
                                                     {"--issue", &arguments.issue},
                                                     {"--beep", &arguments.beep}};
  while (at < argc) {
    const std::string option = argv[at];
    if (option == "--trace") {
      arguments.trace = true;
      ++at;
      continue;
    }
    const auto found = options.find(option);
    // Being in the table is not enough: the command must accept the option too. "check --card 1"
    // is refused because check's list is empty, and "image --port 0" because kNoPort starts below
    // zero.
    const bool known = (option == "--port" && ports.first >= 0) ||
                       std::find(allowed.begin(), allowed.end(), option) != allowed.end();
    if (found == options.end() || !known) {
      *problem = command + ": " + cli::NotTaken(option);
      return std::nullopt;
    }
    const auto value = at + 1 < argc ? Number(argv[at + 1]) : std::nullopt;
    if (!value) {
      *problem = option + " takes a number from 0 to 65535";
      return std::nullopt;
    }
    *found->second = *value;
    at += 2;
  }
  // Runs after the loop so that it also catches a --port that was left out: "check" alone still
  // holds -1 and is told to give a port from 1 to 254.
  if (arguments.port < ports.first || arguments.port > ports.last) {
    *problem = command + " needs --port from " + std::to_string(ports.first) + " to " +
               std::to_string(ports.last);
    return std::nullopt;
  }
  return arguments;
}

// Covers the codes that have a name here. Other values share the default text, and Outcome prints
// the number beside it to tell them apart.
const char* ResultText(int32_t result) {
  switch (result) {
    case DACTYL_REFUSED:
      return "the reader refused";
    case DACTYL_NO_CARD:
      return "no card on the reader";
    case DACTYL_DEVICE_FAILED:
      return "the port did not open";
    case DACTYL_PIPE_READ_FAILED:
      return "the reader's USB driver delivered nothing";
    case DACTYL_TUNNEL_FAILED:
      return "the reader's USB driver did not take the request";
    case DACTYL_ANNOUNCE_TIMED_OUT:
      return "the reader's USB driver did not answer";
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

// The library the commands run on, its exchanges watched; set once the port is known.
dactyl::Library& Library() { return dactyl::ProcessLibrary(); }
// Holds the current command's Watch. It is null until RunReaderCommand sets it, so Outcome must
// not handle a failed open before then.
std::shared_ptr<Watch>& TheWatch() {
  static std::shared_ptr<Watch> watch;
  return watch;
}

// Prints `what` only on DACTYL_OK. The device is added only when the result is
// DACTYL_DEVICE_FAILED and the Watch saw the open fail; the test order keeps the Watch untouched
// for other results.
int Outcome(const char* what, int32_t result) {
  if (result == DACTYL_OK) {
    std::printf("%s\n", what);
    return kDone;
  }
  const std::string device = result == DACTYL_DEVICE_FAILED && !TheWatch()->opened()
                                 ? ": cannot open " + TheWatch()->Device()
                                 : "";
  std::fprintf(stderr, "fp-tool: %s (result %d)%s\n", ResultText(result), result, device.c_str());
  return kFailed;
}

std::optional<Template> LoadTemplate(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Template bytes;
  in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  const bool whole = in.gcount() == static_cast<std::streamsize>(bytes.size());
  // Accepts exactly DACTYL_TEMPLATE_BYTES. A missing or short file leaves the stream failed, and a
  // longer one still has a byte to peek at. `bytes` starts uninitialised, so it may be returned
  // only after this check.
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
  // Closing flushes the buffer, so a write that fails only at that point, as on a full disk, still
  // shows in the stream state tested next.
  out.close();
  if (!out) std::fprintf(stderr, "fp-tool: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

int32_t Port(const Arguments& arguments) { return static_cast<int32_t>(arguments.port); }

int Check(const Arguments& a) { return Outcome("ready", Library().CheckDevice(Port(a))); }

int Beep(const Arguments& a) {
  return Outcome("beeped", Library().ReaderBeep(Port(a), static_cast<int32_t>(a.beep)));
}

// Reads a template out of the reader into FILE.
int TemplateOut(const Arguments& a, bool capture_first) {
  // With `capture_first` the template comes from GetFPTemplate, otherwise from ReadTemplateBuffer.
  // FILE is opened only after the library succeeds, so a failed read leaves an existing file as it
  // was.
  Template bytes{};
  const int32_t result =
      capture_first ? Library().GetFPTemplate(Port(a), static_cast<int32_t>(a.param), bytes.data())
                    : Library().ReadTemplateBuffer(Port(a), bytes.data());
  // The empty text is not printed, since this path is taken only for results other than DACTYL_OK.
  if (result != DACTYL_OK) return Outcome("", result);
  if (!SaveTemplate(a.file, bytes)) return kFailed;
  std::printf("template written to %s\n", a.file.c_str());
  return kDone;
}

// The file is loaded first, so a bad template ends the command before the reader is contacted.
int Issue(const Arguments& a) {
  const auto bytes = LoadTemplate(a.file);
  if (!bytes) return kFailed;
  return Outcome("card issued",
                 Library().IssueFPCardByTemplate(Port(a), static_cast<int32_t>(a.card),
                                                 static_cast<int32_t>(a.issue), bytes->data()));
}

// GetFPImage, then the image as a bitmap file.
int Image(const Arguments& a) {
  // GetFPImage gets a bare pointer, so the buffer has to be allocated at its full size beforehand.
  std::vector<uint8_t> image(DACTYL_IMAGE_BYTES);
  int32_t length = 0;
  if (const int32_t result = Library().GetFPImage(image.data(), &length); result != DACTYL_OK) {
    return Outcome("", result);
  }
  // The bitmap is written only once the image has arrived. Its failure is reported here rather
  // than through Outcome, whose texts speak of the reader and not of a file.
  if (const int32_t written = dactyl::WriteImageBitmap(image.data(), a.file.c_str());
      written != DACTYL_OK) {
    std::fprintf(stderr, "fp-tool: cannot write %s (ImgData2BMP returned %d)\n", a.file.c_str(),
                 written);
    return kFailed;
  }
  std::printf("image written to %s\n", a.file.c_str());
  return kDone;
}

int VerifyCard(const Arguments& a) {
  return Outcome("the finger matches the card",
                 Library().VerifyFPCard(Port(a), static_cast<int32_t>(a.card)));
}

}  // namespace

std::optional<int> RunReaderCommand(const std::string& command, int argc, char** argv,
                                    std::string_view usage) {
  // One row of the command table. `run` is a plain function pointer, so the lambdas stored in it
  // cannot capture anything.
  struct Entry {
    bool with_file;
    PortRange ports;
    std::vector<std::string_view> options;
    int (*run)(const Arguments&);
  };
  static const std::map<std::string, Entry> kCommands = {
      {"check", {false, kSerialPorts, {}, Check}},
      {"beep", {false, kAnyPort, {"--beep"}, Beep}},
      {"capture",
       {true, kAnyPort, {"--param"}, [](const Arguments& a) { return TemplateOut(a, true); }}},
      {"read-buffer",
       {true, kAnyPort, {}, [](const Arguments& a) { return TemplateOut(a, false); }}},
      {"issue", {true, kAnyPort, {"--card", "--issue"}, Issue}},
      {"verify-card", {false, kAnyPort, {"--card"}, VerifyCard}},
      {"image", {true, kNoPort, {}, Image}},
  };
  const auto found = kCommands.find(command);
  // Looked up before the arguments are parsed, so another command's options are not reported as
  // mistakes here.
  if (found == kCommands.end()) return std::nullopt;
  const Entry& entry = found->second;
  std::string problem;
  const auto arguments = Parse(argc, argv, entry.with_file, entry.ports, entry.options, &problem);
  if (!arguments) return cli::UsageError("fp-tool", problem, usage);
  // A command that takes no port is GetFPImage's, which always uses the pipe.
  const long device_port = entry.ports.first < 0 ? DACTYL_PORT_PIPE : arguments->port;
  // Must come before the handler runs, and after Parse, which supplies the port and the --trace
  // flag.
  TheWatch() = std::make_shared<Watch>(device_port, arguments->trace);
  // The callback holds its own shared_ptr, so the Watch lives as long as the library keeps the
  // callback, even after TheWatch() is given another.
  Library().SetTrace([watch = TheWatch()](const dactyl::TraceEvent& event) { (*watch)(event); });
  return entry.run(*arguments);
}

}  // namespace fptool
