#include "lockgate/host/DoorlockMessageHandlerUnit.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/lock/BaseDoorlockUnit.h"
#include "lockgate/lock/GuestCardIssueUnit.h"
#include "platform/tcp/tcp.h"
#include "platform/textcodec/textcodec.h"

namespace lockgate {
namespace {

constexpr std::string_view kIssueCard = "IssueCard";
constexpr std::string_view kReadCard = "ReadCard";
constexpr std::string_view kEraseCard = "EraseCard";

constexpr std::string_view kSuccess = "200";
constexpr std::string_view kFailure = "500";

// Why a request went without being carried out; the request service logs these.
constexpr std::string_view kListenerStopped =
    "The listener stopped; a request was dropped before it ran";
constexpr std::string_view kPeerGone =
    "The peer closed the connection before its request's turn; the request was not carried out";
constexpr std::string_view kNulInValue =
    "Malformed request: a character reference in it stands for NUL, which no value may hold";

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// The IssueCard fields: the root's child elements, counted from 0 in document order. Position 0
// is not read; the keep-connection flag may be left out.
enum IssueCardPosition : int {
  kRegisterId = 1,
  kBuildingCode = 2,
  kFloorCode = 3,
  kRoomCode = 4,
  kGuestName = 5,
  kCheckInDate = 6,
  kCheckInTime = 7,
  kCheckOutDate = 8,
  kCheckOutTime = 9,
  kIsCopy = 10,
  kKeepConnection = 11,
};

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// The gateway hands request texts on in GBK; passing every text through it once here means a
// character GBK lacks reads as "?" everywhere, in the card, the store and the log alike.
std::string ThroughGbk(std::string_view utf8) {
  return textcodec::GbkToUtf8(textcodec::Utf8ToGbk(utf8));
}

std::string TypeOf(const pugi::xml_node& root) {
  for (const pugi::xml_attribute& attribute : root.attributes()) {
    if (strcasecmp(attribute.name(), "type") == 0) return std::string(Trim(attribute.value()));
  }
  return {};
}

// Comments and processing instructions take no position: only elements count.
std::optional<pugi::xml_node> ChildAt(const pugi::xml_node& root, int position) {
  int index = 0;
  for (const pugi::xml_node& child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    if (index++ == position) return child;
  }
  return std::nullopt;
}

std::string ValueOf(const pugi::xml_node& element) { return ThroughGbk(element.child_value()); }

std::string FieldText(const pugi::xml_node& root, IssueCardPosition position) {
  const std::optional<pugi::xml_node> child = ChildAt(root, position);
  if (!child) {
    throw std::runtime_error("Malformed IssueCard request: no element at position " +
                             std::to_string(position));
  }
  return ValueOf(*child);
}

datetime::DateTime DateTimeOf(const std::string& date, const std::string& time) {
  return datetime::Parse(date + " " + time);
}

std::optional<double> DecimalNumber(std::string_view text) {
  const bool hasSign = !text.empty() && (text.front() == '-' || text.front() == '+');
  const std::string_view digits = hasSign ? text.substr(1) : text;
  // from_chars would also take "inf" and "nan", which are words, not numbers.
  if (digits.empty() ||
      !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::general);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The value a numeric character reference stands for, computed as the XML reader computes it
// (in 32 bits, wrapping), when `text` starts with one ("&#65;", "&#x41;").
std::optional<uint32_t> CharacterReference(std::string_view text) {
  if (!text.starts_with("&#")) return std::nullopt;
  text.remove_prefix(2);
  const bool hex = text.starts_with('x');
  if (hex) text.remove_prefix(1);
  uint32_t value = 0;
  std::size_t digits = 0;
  for (; digits < text.size(); ++digits) {
    const char c = text[digits];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(digit);
  }
  if (digits == 0 || digits == text.size() || text[digits] != ';') return std::nullopt;
  return value;
}

bool ReferencesNul(std::string_view raw) {
  for (std::size_t at = raw.find("&#"); at != std::string_view::npos; at = raw.find("&#", at + 1)) {
    if (CharacterReference(raw.substr(at)) == 0u) return true;
  }
  return false;
}

// Looks at the values the reader would decode (element texts and attribute values) as they
// stand in the request: the decoded ones end at a NUL without a trace, so "A&#0;B" would read as
// "A".
class NulReferenceFinder : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node& node) override {
    found = found || (node.type() == pugi::node_pcdata && ReferencesNul(node.value()));
    for (const pugi::xml_attribute& attribute : node.attributes()) {
      found = found || ReferencesNul(attribute.value());
    }
    return !found;
  }
  bool found = false;
};

}  // namespace

bool HoldsNulReference(const std::string& xml) {
  if (!ReferencesNul(xml)) return false;
  pugi::xml_document raw;
  if (!raw.load_buffer(xml.data(), xml.size(), kParseOptions & ~pugi::parse_escapes,
                       pugi::encoding_utf8)) {
    return false;
  }
  NulReferenceFinder finder;
  raw.traverse(finder);
  return finder.found;
}

namespace {

void ParseRequest(const std::string& text, pugi::xml_document& document) {
  const std::string xml = ThroughGbk(text);
  const pugi::xml_parse_result parsed =
      document.load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8);
  if (!parsed) {
    throw std::runtime_error(std::string("XML parse error at offset ") +
                             std::to_string(parsed.offset) + ": " + parsed.description());
  }
  if (HoldsNulReference(xml)) throw std::runtime_error(std::string(kNulInValue));
}

}  // namespace

bool RequestTextToBool(std::string_view text) {
  text = Trim(text);
  if (const std::optional<double> number = DecimalNumber(text)) return *number != 0;
  return text.size() == 4 && strncasecmp(text.data(), "true", 4) == 0;
}

TDoorlockMessageHandler::TDoorlockMessageHandler(const TRequestContext& context)
    : context_(context) {}

void TDoorlockMessageHandler::HandleRequest(tcp::Connection& connection, const std::string& text) {
  connection_ = &connection;
  std::lock_guard lock(context_.RequestLock);
  // A request that waited for the lock while the listener stopped would drive the encoder with
  // nobody left to answer, and perhaps after it was closed.
  if (!connection.Connected()) throw std::runtime_error(std::string(kListenerStopped));
  context_.LogFile.WriteLines("收到消息: \r\n" + text);
  pugi::xml_document document;
  ParseRequest(text, document);
  TResponse response;
  handled_.Answered = Dispatch(document.document_element(), response);
  if (handled_.Answered) handled_.Response = response;
  // Still under the lock, so that one request's lines never mix with the next one's.
  context_.LogFile.Write("返回数据:" + BuildResponseText(response));
  context_.LogFile.Write("完成一次操作");
}

void TDoorlockMessageHandler::EnsurePeerWaits() const {
  if (connection_ != nullptr && connection_->PeerGone()) {
    throw std::runtime_error(std::string(kPeerGone));
  }
}

bool TDoorlockMessageHandler::Dispatch(const pugi::xml_node& root, TResponse& response) {
  const std::string type = TypeOf(root);
  handled_.Type = type;
  context_.LogFile.Write("执行操作->");
  int64_t cardNo = 0;
  if (type == kIssueCard) {
    const bool issued = HandleIssueCard(root, cardNo);
    const std::string room = FieldText(root, kRoomCode);
    response.ResultCode = issued ? kSuccess : kFailure;
    response.ResultMessage = issued ? "发卡成功" : "发卡失败";
    response.CardNo = cardNo;
    context_.LogFile.Write("房间(" + room + (issued ? ")发卡成功" : ")发卡失败"));
  } else if (type == kReadCard) {
    const bool read = HandleReadCard(cardNo);
    response.ResultCode = read ? kSuccess : kFailure;
    response.ResultMessage = read ? "读卡成功" : "读卡失败";
    if (read) response.CardNo = cardNo;
    context_.LogFile.Write(read ? "读卡成功，卡号为：" + std::to_string(cardNo) : "读卡失败");
  } else if (type == kEraseCard) {
    const bool erased = HandleEraseCard();
    context_.LogFile.Write("成功！");
    response.ResultCode = erased ? kSuccess : kFailure;
    response.ResultMessage = erased ? "注销卡成功 " : "注销卡失败 ";
    context_.LogFile.Write(erased ? "注销卡成功" : "注销卡失败");
  } else {
    return false;  // not ours to answer
  }
  return true;
}

bool TDoorlockMessageHandler::HandleIssueCard(const pugi::xml_node& root, int64_t& cardNo) {
  TGuestCardRequest request;
  request.RegisterId = FieldText(root, kRegisterId);
  request.BuildingCode = FieldText(root, kBuildingCode);
  request.FloorCode = FieldText(root, kFloorCode);
  request.RoomCode = FieldText(root, kRoomCode);
  handled_.RoomNo = request.RoomNo();
  request.GuestName = FieldText(root, kGuestName);
  const std::string checkInDate = FieldText(root, kCheckInDate);
  const std::string checkInTime = FieldText(root, kCheckInTime);
  const std::string checkOutDate = FieldText(root, kCheckOutDate);
  const std::string checkOutTime = FieldText(root, kCheckOutTime);
  const std::string isCopy = FieldText(root, kIsCopy);

  const TSysOption& sysOption = context_.SysOption;
  request.CheckInTime =
      datetime::ShiftMinutes(DateTimeOf(checkInDate, checkInTime), -sysOption.DelayMinutes);
  request.CheckOutTime =
      datetime::ShiftMinutes(DateTimeOf(checkOutDate, checkOutTime), sysOption.DelayMinutes2);
  request.IsCopy = RequestTextToBool(isCopy);
  EnsurePeerWaits();
  if (const std::optional<pugi::xml_node> keep = ChildAt(root, kKeepConnection)) {
    context_.KeepConnection = RequestTextToBool(ValueOf(*keep));
  }

  const TGuestCardIssuer issuer(sysOption, context_.Doorlock, context_.RecordManager, context_.Now);
  const TGuestCardIssue issue = issuer.Issue(request);
  cardNo = issue.CardNo;
  // A written card whose stamp was not kept is reported as failed: its copies would not match.
  return issue.Written && issue.StampKept;
}

bool TDoorlockMessageHandler::HandleReadCard(int64_t& cardNo) {
  EnsurePeerWaits();
  return context_.Doorlock != nullptr && context_.Doorlock->ReadCard(cardNo);
}

bool TDoorlockMessageHandler::HandleEraseCard() {
  EnsurePeerWaits();
  return context_.Doorlock != nullptr && context_.Doorlock->EraseCard();
}

void TDoorlockMessageHandler::SendResponse(tcp::Connection& connection, const TResponse& response) {
  std::string bytes = BuildResponseText(response);
  bytes.push_back('\0');
  try {
    connection.Write(bytes);
  } catch (const std::exception& e) {
    context_.LogFile.Write(e.what());
  }
}

std::string TDoorlockMessageHandler::BuildResponseText(const TResponse& response) {
  return "<DoorResponse><RequestID>" + response.RequestID + "</RequestID><ResultCode>" +
         response.ResultCode + "</ResultCode><ResultMessage>" + response.ResultMessage +
         "</ResultMessage><CardNo>" + std::to_string(response.CardNo) + "</CardNo></DoorResponse>";
}

}  // namespace lockgate
