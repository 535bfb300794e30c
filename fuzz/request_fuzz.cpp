// The whole door-lock request handling as a connection thread runs it: the request service's
// framing, the UTF-8 and GBK passes, the XML reader, the handler, the card issue sequence and the
// log, on one connection whose bytes are the input, with a lock driver and a record store that
// only remember what they were asked. Checks that every answer is one the protocol allows and
// matches the driver's work one for one, that a request whose peer left drives nothing, and
// that the log can only have been written by the gateway: every line stamped, or a continuation
// of a received request that no stamp could be read into.
//
// Input: byte 0 sets the run up (bit 0 the driver succeeds, bit 1 the peer has left, bit 2 the
// store keeps stamps, bit 3 it keeps records, bit 4 the store fails, bit 5 KeepConnection is
// set at the start), byte 1 is DelayMinutes and byte 2 DelayMinutes2 (signed); the rest is what
// the peer sends.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/RequestContextUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/host/RequestServiceUnit.h"
#include "lockgate/lock/BaseDoorlockRecordManagerUnit.h"
#include "lockgate/lock/BaseDoorlockUnit.h"
#include "platform/tcp/tcp.h"
#include "platform/textcodec/textcodec.h"

namespace {

using namespace lockgate;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Requests the service reads from one connection before the peer's bytes run out; more only
// repeats the same paths.
constexpr int kMostRequests = 16;
constexpr int64_t kCardNumber = 73;

enum class Kind { kWrite, kRead, kErase };

struct Operation {
  Kind kind;
  bool succeeded;
};

class RecordingDoorlock : public TBaseDoorlock {
 public:
  explicit RecordingDoorlock(bool succeeds) : succeeds_(succeeds) {}

  bool WriteCard(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, datetime::DateTime startTime, datetime::DateTime endTime, bool,
                 int64_t& cardNo) override {
    Check(std::isfinite(startTime) && std::isfinite(endTime));
    if (succeeds_) cardNo = kCardNumber;
    return Record(Kind::kWrite);
  }
  bool ReadCard(int64_t& cardNo) override {
    if (succeeds_) cardNo = kCardNumber;
    return Record(Kind::kRead);
  }
  bool EraseCard() override { return Record(Kind::kErase); }

  std::vector<Operation> operations;

 private:
  bool Record(Kind kind) {
    operations.push_back({kind, succeeds_});
    return succeeds_;
  }
  bool succeeds_;
};

class MemoryStore : public TBaseDoorlockRecordManager {
 public:
  explicit MemoryStore(bool succeeds) : succeeds_(succeeds) {}
  datetime::DateTime GetLastCheckInTime(const std::string&) override { return 0; }
  bool UpdateLastCheckInTime(const std::string&, datetime::DateTime) override { return succeeds_; }
  bool InsertRoom(const std::string&, datetime::DateTime) override { return succeeds_; }
  bool InsertIssueCardRecord(const TIssueCardRecord&) override { return succeeds_; }

 private:
  bool succeeds_;
};

// The peer's bytes as the socket would hand them over, and what the gateway writes back.
class MemoryConnection : public tcp::Connection {
 public:
  MemoryConnection(std::string_view sent, bool peerGone) : unread_(sent), peerGone_(peerGone) {}

  std::string ReadUntil(char terminator, std::size_t max_length) override {
    if (!open_) throw tcp::ConnectionClosed("connection closed");
    const std::size_t at = unread_.find(terminator);
    if (at == std::string_view::npos) {
      open_ = false;
      if (unread_.size() > max_length) throw tcp::LineTooLong("maximum line length exceeded");
      throw tcp::ConnectionClosed("connection closed");
    }
    if (at > max_length) {
      unread_ = {};
      throw tcp::LineTooLong("maximum line length exceeded");
    }
    std::string line(unread_.substr(0, at));
    unread_.remove_prefix(at + 1);
    return line;
  }
  void Write(std::string_view bytes) override {
    Check(open_);
    written.append(bytes);
  }
  void Disconnect() override { open_ = false; }
  bool Connected() const override { return open_; }
  bool PeerGone() const override { return !open_ || peerGone_; }

  std::string written;

 private:
  std::string_view unread_;
  bool open_ = true;
  bool peerGone_;
};

// The answers in the order written, each checked against the protocol's forms.
struct Answer {
  std::string code;
  std::string message;
  std::string cardNo;
};

std::string Between(std::string_view text, std::string_view open, std::string_view close,
                    std::size_t& at) {
  Check(text.substr(at, open.size()) == open);
  at += open.size();
  const std::size_t end = text.find(close, at);
  Check(end != std::string_view::npos);
  std::string value(text.substr(at, end - at));
  at = end + close.size();
  return value;
}

std::vector<Answer> Answers(std::string_view written) {
  std::vector<Answer> answers;
  std::size_t at = 0;
  while (at < written.size()) {
    Check(written.substr(at).starts_with("<DoorResponse>"));
    at += std::string_view("<DoorResponse>").size();
    Check(Between(written, "<RequestID>", "</RequestID>", at).empty());
    Answer answer;
    answer.code = Between(written, "<ResultCode>", "</ResultCode>", at);
    answer.message = Between(written, "<ResultMessage>", "</ResultMessage>", at);
    answer.cardNo = Between(written, "<CardNo>", "</CardNo>", at);
    Check(written.substr(at).starts_with("</DoorResponse>"));
    at += std::string_view("</DoorResponse>").size();
    Check(at < written.size() && written[at] == '\0');
    ++at;
    answers.push_back(answer);
  }
  return answers;
}

void CheckAnswerFor(const Answer& answer, const Operation& operation) {
  const bool ok = answer.code == "200";
  Check(ok || answer.code == "500");
  // A store that fails turns a written new card into "500", never the other way round.
  Check(!ok || operation.succeeded);
  switch (operation.kind) {
    case Kind::kWrite:
      Check(answer.message == (ok ? "发卡成功" : "发卡失败"));
      Check(answer.cardNo == (operation.succeeded ? std::to_string(kCardNumber) : "0"));
      break;
    case Kind::kRead:
      Check(answer.message == (ok ? "读卡成功" : "读卡失败"));
      Check(answer.cardNo == (ok ? std::to_string(kCardNumber) : "0"));
      break;
    case Kind::kErase:
      Check(answer.message == (ok ? "注销卡成功 " : "注销卡失败 "));
      Check(answer.cardNo == "0");
      break;
  }
}

bool LooksStamped(std::string_view line) {
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd ";
  std::size_t blanks = 0;
  while (blanks < line.size() && (line[blanks] == ' ' || line[blanks] == '\t')) ++blanks;
  line.remove_prefix(blanks);
  if (line.size() < kShape.size() - 1) return false;
  for (std::size_t i = 0; i + 1 < kShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

// Every line is the gateway's: a stamp first, or the continuation of a received request, which
// never reads like a stamped line; no control character but the line ends and a request's tabs.
void CheckLog(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = textcodec::GbkToUtf8(bytes.str());
  const std::string received = "收到消息: ";
  bool inRequest = false;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
    const std::string_view line(text.data() + begin, end - begin);
    for (const char c : line) Check(static_cast<unsigned char>(c) >= 0x20 || c == '\t');
    if (!line.empty() && line.front() != ' ' && line.front() != '\t' && LooksStamped(line)) {
      inRequest = line.substr(20).starts_with(received);
    } else {
      Check(inRequest && !LooksStamped(line));
    }
  }
  Check(begin == text.size());
}

std::filesystem::path Scratch() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "request-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    return std::filesystem::path(pattern);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const std::string_view sent(reinterpret_cast<const char*>(data) + 3, size - 3);

  const std::filesystem::path log = Scratch() / "fuzz.LOG";
  std::filesystem::remove(log);
  TOption option(Scratch() / "Option.ini");
  TSysOption sysOption(Scratch() / "Option.ini", "");
  sysOption.UseNativeDoorlockDb = (flags & 4) != 0;
  sysOption.SaveDoorlockRecord = (flags & 8) != 0;
  sysOption.DelayMinutes = static_cast<int8_t>(data[1]);
  sysOption.DelayMinutes2 = static_cast<int8_t>(data[2]);
  TLogFile logFile(log, sysOption, [] { return 39569.5; });
  RecordingDoorlock doorlock((flags & 1) != 0);
  MemoryStore store((flags & 16) == 0);
  std::atomic<bool> keepConnection{(flags & 32) != 0};
  std::mutex requestLock;
  const TRequestContext context{option, sysOption,      logFile,     &doorlock,
                                &store, keepConnection, requestLock, [] { return 39569.5; }};

  MemoryConnection connection(sent, (flags & 2) != 0);
  for (int served = 0; served < kMostRequests && connection.Connected(); ++served) {
    ServeDoorlockRequest(connection, context, [](const TRequestOutcome&) {});
    Check(keepConnection || !connection.Connected());
  }

  const std::vector<Answer> answers = Answers(connection.written);
  Check(answers.size() == doorlock.operations.size());
  if ((flags & 2) != 0) Check(doorlock.operations.empty());
  for (std::size_t i = 0; i < answers.size(); ++i)
    CheckAnswerFor(answers[i], doorlock.operations[i]);
  CheckLog(log);
  return 0;
}
