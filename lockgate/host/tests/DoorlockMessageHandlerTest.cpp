/*
 * Runs door requests through TDoorlockMessageHandler with a fake driver, store and connection,
 * then checks what the driver was told, what the store was asked, what was written to the
 * connection and what the log holds. The fixture's Handle builds a context from the fixture's own
 * members, has the request carried out and sends the answer if there is one. Tests set options and
 * fakes before that call and inspect the fakes after it. Log, flags and call lists carry over
 * between calls in one test, so loops reset what they compare.
 */
#include "lockgate/host/DoorlockMessageHandlerUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/LogReading.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/lock/tests/DoorlockFakes.h"
#include "platform/tcp/tcp.h"

namespace lockgate {
namespace {

using ::testing::ElementsAre;
using testing::FakeDoorlock;
using testing::FakeRecordManager;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The fields must form a real date and time, since the result of FromFields is dereferenced
// without a test.
datetime::DateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  return *datetime::FromFields({year, month, day, hour, minute, second, 0});
}

// Collects what the handler writes; reads are the request service's business, not the handler's.
class FakeConnection : public tcp::Connection {
 public:
  std::string ReadUntil(char, std::size_t) override { throw tcp::ConnectionClosed("no reads"); }
  void Write(std::string_view bytes) override {
    // The hook runs ahead of the failure, so it sees the moment of the write even when the write
    // is set to fail. A failed write leaves Written as it was.
    if (OnWrite) OnWrite();
    if (FailWrites) throw tcp::Error("write failed: Broken pipe");
    Written.append(bytes);
  }
  void Disconnect() override { Open = false; }
  bool Connected() const override { return Open; }
  // PeerLeft with Open still true stands for a client that went away while this side is still
  // connected. Closing this side counts as gone too.
  bool PeerGone() const override { return !Open || PeerLeft; }

  std::string Written;
  bool Open = true;
  bool PeerLeft = false;
  bool FailWrites = false;
  std::function<void()> OnWrite;
};

// Builds the eleven child elements in the order the handler takes them, by position and not by
// name: RequestID is position 0, RoomCode 4 and IsCopy 10. Whatever is passed as extra lands at
// position 11, where the keep-connection flag is read.
std::string IssueCardXml(const std::string& checkIn, const std::string& checkOut,
                         const std::string& isCopy, const std::string& extra = "") {
  // Cuts at the first blank: "2008-05-01 14:00:00" gives "2008-05-01" and "14:00:00". Without a
  // blank, find returns npos and npos + 1 wraps to 0, so both halves are the whole text.
  const auto split = [](const std::string& text) {
    const std::size_t blank = text.find(' ');
    return std::pair{text.substr(0, blank), text.substr(blank + 1)};
  };
  const auto [inDate, inTime] = split(checkIn);
  const auto [outDate, outTime] = split(checkOut);
  return "<DoorRequest type=\"IssueCard\">\r\n<RequestID/>"
         "<RegisterId>R-77</RegisterId><BuildingCode>01</BuildingCode><FloorCode>02</FloorCode>"
         "<RoomCode>03</RoomCode><GuestName>张三</GuestName>"
         "<CheckInDate>" +
         inDate + "</CheckInDate><CheckInTime>" + inTime +
         "</CheckInTime>"
         "<CheckOutDate>" +
         outDate + "</CheckOutDate><CheckOutTime>" + outTime + "</CheckOutTime><IsCopy>" + isCopy +
         "</IsCopy>" + extra + "</DoorRequest>";
}

const std::string kPlainIssue = IssueCardXml("2008-05-01 14:00:00", "2008-05-03 12:00:00", "0");

class HandlerTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // The log takes its time from now_, and the file name carries the same day. LogMessages reads
    // this very path, so a change to the day must be made in all three places.
    log_ = std::make_unique<TLogFile>(dir_ / "20080502.LOG", sysOption_, [this] { return now_; });
  }

  // Made anew for each request, so that a test can change withDoorlock_ in between. The last
  // member, which the program leaves out, ties the handler's clock to now_.
  TRequestContext Context() {
    return {option_, sysOption_,      *log_,        withDoorlock_ ? &doorlock_ : nullptr,
            &store_, keepConnection_, requestLock_, [this] { return now_; }};
  }

  // An exception from HandleRequest passes straight through to the test, so nothing is sent for a
  // request that failed that way. A request with an unknown type returns normally but is not
  // marked as answered, and is not sent a response either.
  void Handle(const std::string& text) {
    const TRequestContext context = Context();
    TDoorlockMessageHandler handler(context);
    handler.HandleRequest(connection_, text);
    if (handler.Handled().Answered) handler.SendResponse(connection_, handler.Handled().Response);
  }

  std::vector<std::string> LogMessages() const {
    return testing::LogMessages(dir_ / "20080502.LOG");
  }

  datetime::DateTime now_ = At(2008, 5, 2, 10, 0);
  TOption option_{"Option.ini"};
  TSysOption sysOption_{"Option.ini", "mirvek"};
  std::unique_ptr<TLogFile> log_;
  FakeDoorlock doorlock_;
  bool withDoorlock_ = true;
  FakeRecordManager store_;
  std::atomic<bool> keepConnection_{false};
  std::mutex requestLock_;
  FakeConnection connection_;
};

TEST_F(HandlerTest, IssueCardShiftsThePeriodByTheDelaysAndAnswersWithTheCardNumber) {
  // The first delay is taken off the check-in, 14:00 less 30 minutes being 13:30; the second is
  // added to the check-out, 12:00 plus 60 minutes being 13:00.
  sysOption_.DelayMinutes = 30;
  sysOption_.DelayMinutes2 = 60;
  doorlock_.CardNoToSet = 4242;
  Handle(kPlainIssue);

  ASSERT_EQ(doorlock_.WriteCalls.size(), 1u);
  const testing::WriteCardCall& call = doorlock_.WriteCalls[0];
  EXPECT_EQ(call.RegisterId, "R-77");
  EXPECT_EQ(call.BuildingCode + "|" + call.FloorCode + "|" + call.RoomCode, "01|02|03");
  EXPECT_EQ(call.GuestName, "张三");
  EXPECT_EQ(datetime::FormatStamp(call.StartTime), "2008-05-01 13:30:00");
  EXPECT_EQ(datetime::FormatStamp(call.EndTime), "2008-05-03 13:00:00");
  EXPECT_FALSE(call.IsCopy);
  // Neither stamps nor records are switched on here, so issuing a card must leave the store alone.
  EXPECT_THAT(store_.Journal, IsEmpty());

  const std::string answer =
      "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
      "<ResultMessage>发卡成功</ResultMessage><CardNo>4242</CardNo></DoorResponse>";
  // The answer on the wire ends with a NUL byte that marks its end; the copy in the log is without
  // it.
  EXPECT_EQ(connection_.Written, answer + '\0');
  EXPECT_THAT(LogMessages(), ElementsAre("收到消息: \r\n" + kPlainIssue, "执行操作->",
                                         "房间(03)发卡成功", "返回数据:" + answer, "完成一次操作"));
}

// With UseNativeDoorlockDb on, the start no longer comes from the request's check-in. A new card
// is written first and its stamp stored after, which is why a failed write leaves the journal
// empty. A copy has to ask the store first, because the stamp found there decides its start.
TEST_F(HandlerTest, CardStartTimeFollowsTheRoomStampsWhenTheStoreKeepsThem) {
  struct Case {
    const char* name;
    const char* isCopy;
    bool roomHasStamp;
    bool driverSucceeds;
    bool storeSucceeds;
    datetime::DateTime expectedStart;
    std::vector<std::string> expectedJournal;
    const char* expectedCode;
  };
  // Differs from both the requested check-in of 14:00 and the 9:30 below, so the start time on the
  // card tells which source was used.
  const datetime::DateTime stamp = At(2008, 5, 1, 9, 15);
  // now_ is 10:00, and the loop sets a delay of 30 minutes.
  const datetime::DateTime nowLessDelay = At(2008, 5, 2, 9, 30);
  const std::vector<Case> cases = {
      {"new card: now less the delay, kept as the room's stamp",
       "0",
       true,
       true,
       true,
       nowLessDelay,
       {"Update 010203"},
       "200"},
      {"new card not written: stamp untouched", "0", false, false, true, nowLessDelay, {}, "500"},
      {"new card written, stamp not kept: reported as failed",
       "0",
       false,
       true,
       false,
       nowLessDelay,
       {"Update 010203"},
       "500"},
      {"copy of a room with a stamp: starts at the stamp",
       "1",
       true,
       true,
       true,
       stamp,
       {"Get 010203"},
       "200"},
      {"copy of a room without a stamp: now less the delay, room added",
       "1",
       false,
       true,
       true,
       nowLessDelay,
       {"Get 010203", "InsertRoom 010203"},
       "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.DelayMinutes = 30;
    // New fakes for each case: journal and write calls would otherwise pile up, and the check for
    // exactly one write would fail from the second case on.
    store_ = FakeRecordManager();
    // The store knows a room by building, floor and room code joined: 01, 02 and 03 make 010203.
    if (c.roomHasStamp) store_.Stamps["010203"] = stamp;
    store_.Succeeds = c.storeSucceeds;
    doorlock_ = FakeDoorlock();
    doorlock_.Succeeds = c.driverSucceeds;
    connection_.Written.clear();

    Handle(IssueCardXml("2008-05-01 14:00:00", "2008-05-03 12:00:00", c.isCopy));

    ASSERT_EQ(doorlock_.WriteCalls.size(), 1u);
    EXPECT_EQ(datetime::FormatStamp(doorlock_.WriteCalls[0].StartTime),
              datetime::FormatStamp(c.expectedStart));
    EXPECT_EQ(store_.Journal, c.expectedJournal);
    EXPECT_THAT(connection_.Written, HasSubstr(std::string("<ResultCode>") + c.expectedCode));
    // When either side fails there is no agreed stamp to compare, so the stored value is checked
    // just for full successes.
    if (c.driverSucceeds && c.storeSucceeds) {
      EXPECT_EQ(store_.Stamps["010203"], c.expectedStart);
    }
  }
}

// Two desks sharing the store make copies for a room neither knew: the one whose insert comes
// second carries the stamp of the first, so both copies open the door for the same stay.
TEST_F(HandlerTest, ACopyForARoomAnotherDeskJustAddedCarriesThatDesksStamp) {
  sysOption_.UseNativeDoorlockDb = true;
  const datetime::DateTime otherDesk = At(2008, 5, 2, 9, 29);
  store_.AddedByAnotherDesk = otherDesk;
  Handle(IssueCardXml("2008-05-01 14:00:00", "2008-05-03 12:00:00", "1"));
  ASSERT_EQ(doorlock_.WriteCalls.size(), 1u);
  EXPECT_EQ(doorlock_.WriteCalls[0].StartTime, otherDesk);
  // The first Get finds no stamp, the insert then meets the other desk's room, and the second Get
  // fetches the 9:29 that goes on the card.
  EXPECT_THAT(store_.Journal, ElementsAre("Get 010203", "InsertRoom 010203", "Get 010203"));
  EXPECT_THAT(connection_.Written, HasSubstr("<ResultCode>200"));
}

// The driver refuses the card here, yet the attempt must reach the store with the same shifted
// times a successful one would have.
TEST_F(HandlerTest, EveryIssueAttemptIsRecordedWhenRecordsAreOn) {
  sysOption_.SaveDoorlockRecord = true;
  sysOption_.DelayMinutes = 30;
  sysOption_.DelayMinutes2 = 60;
  doorlock_.Succeeds = false;
  doorlock_.CardNoToSet = -7;
  Handle(IssueCardXml("2008-05-01 14:00:00", "2008-05-03 12:00:00", "1"));

  ASSERT_EQ(store_.Records.size(), 1u);
  const TIssueCardRecord& record = store_.Records[0];
  EXPECT_EQ(record.RegisterId, "R-77");
  // The number the driver left behind is recorded as it is, negative or not, and the answer below
  // repeats it.
  EXPECT_EQ(record.CardNo, "-7");
  EXPECT_EQ(record.RoomNo, "010203");
  EXPECT_EQ(record.CardType, 1);
  // The request is a copy, but stamps are off, so the start is still the check-in less the delay:
  // 14:00 less 30 minutes.
  EXPECT_EQ(datetime::FormatStamp(record.LastCheckInTime), "2008-05-01 13:30:00");
  EXPECT_EQ(datetime::FormatStamp(record.CheckInTime), "2008-05-01 13:30:00");
  EXPECT_EQ(datetime::FormatStamp(record.CheckOutTime), "2008-05-03 13:00:00");
  EXPECT_TRUE(record.IsCopy);
  EXPECT_EQ(record.GuestName, "张三");
  EXPECT_EQ(record.OpratingTime, now_);
  // No Get precedes the insert: asking for the room's stamp belongs to the other option, which is
  // off.
  EXPECT_THAT(store_.Journal, ElementsAre("InsertIssueCardRecord 010203"));
  EXPECT_THAT(connection_.Written, HasSubstr("<ResultMessage>发卡失败</ResultMessage>"
                                             "<CardNo>-7</CardNo>"));
  EXPECT_THAT(LogMessages(), ::testing::Contains("房间(03)发卡失败"));
}

// Blanks around the text are dropped, and a number counts as true when it is not zero, without
// rounding: 0.5 is true. Text that is no complete finite number, such as 1x, inf or nan, is true
// only if it is the word true in any case. Everything else, the empty text included, is false and
// raises no error.
TEST(RequestTextToBool, ReadsNumbersThenTheWordsTrueAndFalse) {
  struct Case {
    const char* text;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{"1", true},
                                         {"0", false},
                                         {" 1 ", true},
                                         {"-2", true},
                                         {"0.0", false},
                                         {"0.5", true},
                                         {"+3", true},
                                         {"1e3", true},
                                         {"TRUE", true},
                                         {"False", false},
                                         {"yes", false},
                                         {"", false},
                                         {"inf", false},
                                         {"nan", false},
                                         {"1x", false},
                                         {"-", false}}) {
    EXPECT_EQ(RequestTextToBool(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(HandlerTest, YesAsTheCopyFlagIssuesANewCard) {
  Handle(IssueCardXml("2008-05-01 14:00:00", "2008-05-03 12:00:00", "yes"));
  ASSERT_EQ(doorlock_.WriteCalls.size(), 1u);
  EXPECT_FALSE(doorlock_.WriteCalls[0].IsCopy);
}

// The calls share one flag, so their order matters: 1 sets it, a request without position 11
// leaves it set, a card read with zeros in its fields does too, and false finally clears it.
TEST_F(HandlerTest, TheKeepConnectionFlagIsSetOnlyWhenTheRequestCarriesIt) {
  const auto issueWith = [this](const std::string& extra) {
    Handle(IssueCardXml("2008-05-01 14:00:00", "2008-05-03 12:00:00", "0", extra));
    return keepConnection_.load();
  };
  EXPECT_TRUE(issueWith("<Keep>1</Keep>"));
  EXPECT_TRUE(issueWith(""));
  Handle(R"(<r type="ReadCard"><a>0</a><b/><c/><d/><e/><f/><g/><h/><i/><j/><k>0</k></r>)");
  EXPECT_TRUE(keepConnection_);
  EXPECT_FALSE(issueWith("<Keep>false</Keep>"));
}

// When two attributes match apart from case, the first one in the element counts: Type="ReadCard"
// wins over the later type="x". The value itself must match in case, so readcard is not carried
// out.
TEST_F(HandlerTest, TheTypeIsTrimmedAndComparedExactlyUnderACaseBlindAttributeName) {
  struct Case {
    std::string root;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"<r type=\" \tReadCard \">", true},        {"<r TYPE=\"ReadCard\">", true},
      {"<r Type=\"ReadCard\" type=\"x\">", true}, {"<r type=\"readcard\">", false},
      {"<r kind=\"ReadCard\">", false},           {"<r>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    connection_.Written.clear();
    doorlock_.ReadCalls = 0;
    Handle(c.root + "</r>");
    EXPECT_EQ(doorlock_.ReadCalls, c.answered ? 1 : 0);
    EXPECT_EQ(connection_.Written.empty(), !c.answered);
  }
  const std::vector<std::string> log = LogMessages();
  // The log has grown over all the cases, so its last four lines belong to the final one, a root
  // without attributes. The size is asserted first because the iterators step back four places.
  ASSERT_GE(log.size(), 4u);
  // An unknown type still logs an empty answer with card number 0, although nothing is written to
  // the connection.
  EXPECT_THAT(std::vector(log.end() - 4, log.end()),
              ElementsAre(HasSubstr("收到消息"), "执行操作->",
                          "返回数据:<DoorResponse><RequestID></RequestID><ResultCode></ResultCode>"
                          "<ResultMessage></ResultMessage><CardNo>0</CardNo></DoorResponse>",
                          "完成一次操作"));
}

TEST_F(HandlerTest, ReadAndEraseAnswerByteForByte) {
  doorlock_.CardNoToSet = 12345;
  Handle("<DoorRequest type=\"ReadCard\"/>");
  EXPECT_EQ(connection_.Written,
            std::string("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                        "<ResultMessage>读卡成功</ResultMessage><CardNo>12345</CardNo>"
                        "</DoorResponse>") +
                '\0');
  EXPECT_THAT(LogMessages(), ::testing::Contains("读卡成功，卡号为：12345"));

  connection_.Written.clear();
  doorlock_.Succeeds = false;
  Handle("<DoorRequest type=\"EraseCard\"/>");
  // The failure text ends in a blank within the answer but not in the log line. The card number is
  // 0 here, even though the fake was given 12345 above.
  EXPECT_EQ(connection_.Written,
            std::string("<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
                        "<ResultMessage>注销卡失败 </ResultMessage><CardNo>0</CardNo>"
                        "</DoorResponse>") +
                '\0');
  const std::vector<std::string> log = LogMessages();
  // The log holds the lines of both requests, so the erase is found by its text. The failure line
  // must follow directly after it.
  const auto success = std::find(log.begin(), log.end(), "成功！");
  ASSERT_NE(success, log.end());
  EXPECT_EQ(*(success + 1), "注销卡失败");
}

TEST_F(HandlerTest, WithoutADriverEveryOperationFails) {
  // Makes Context hand over a null driver; each kind of request must then be answered with 500
  // instead of using the pointer.
  withDoorlock_ = false;
  for (const std::string& request : {kPlainIssue, std::string("<r type=\"ReadCard\"/>"),
                                     std::string("<r type=\"EraseCard\"/>")}) {
    connection_.Written.clear();
    Handle(request);
    EXPECT_THAT(connection_.Written, HasSubstr("<ResultCode>500</ResultCode>")) << request;
  }
}

// Both store options are on, so any step taken too early would show in the journal. Positions
// count from 0: ten fields fill 0 to 9, and the error names 10, the missing copy flag. The request
// with month 13 also asks to keep the connection, which must not take effect because its dates are
// read first.
TEST_F(HandlerTest, BadRequestsThrowBeforeAnythingIsCarriedOutAndAreNotAnswered) {
  sysOption_.SaveDoorlockRecord = true;
  sysOption_.UseNativeDoorlockDb = true;
  const std::string tenFields = "<a/><b/><c/><d/><e/><f/><g/><h/><i/><j/>";
  struct Case {
    std::string request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "No document element"},
      {"<DoorRequest type=\"ReadCard\">", "offset"},
      {"<r type=\"IssueCard\">" + tenFields + "</r>", "position 10"},
      {IssueCardXml("2008-13-01 14:00", "2008-05-03 12:00", "1", "<k>1</k>"), "2008-13-01"},
      {IssueCardXml("2008-05-01 14:00", "2008-05-03 25:00", "1"), "25:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    try {
      Handle(c.request);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
  EXPECT_THAT(connection_.Written, IsEmpty());
  EXPECT_THAT(doorlock_.WriteCalls, IsEmpty());
  EXPECT_THAT(store_.Journal, IsEmpty());
  EXPECT_FALSE(keepConnection_);
}

// Comments and processing instructions take up no position, so Reg is still at 1. Blanks stay in
// the building code but are ignored around dates, times and the copy flag. Each of the two emoji,
// one literal and one a reference, has no GBK form and becomes a single question mark.
TEST_F(HandlerTest, ValuesAreTheXmlReadersTextThroughGbk) {
  const std::string request =
      "<?xml version=\"1.0\" encoding=\"GB2312\"?><DoorRequest type=\"IssueCard\"><!-- n -->"
      "<x/><?pi?><Reg>&lt;R&amp;D&gt;</Reg><B> 1 </B><F>&#x32;</F><R>3</R><G>李😀&#x1F600;四</G>"
      "<D> 2008-05-01 </D><T> 14:00 </T><D>2008-05-03</D><T>12:00:00</T><C> true </C>"
      "</DoorRequest>";
  Handle(request);
  ASSERT_EQ(doorlock_.WriteCalls.size(), 1u);
  const testing::WriteCardCall& call = doorlock_.WriteCalls[0];
  EXPECT_EQ(call.RegisterId, "<R&D>");
  EXPECT_EQ(call.BuildingCode + "|" + call.FloorCode + "|" + call.RoomCode, " 1 |2|3");
  EXPECT_EQ(call.GuestName, "李??四");
  EXPECT_EQ(datetime::FormatStamp(call.StartTime), "2008-05-01 14:00:00");
  EXPECT_TRUE(call.IsCopy);
}

TEST_F(HandlerTest, AnAnswerThatCannotBeWrittenIsLoggedAndTheRequestEndsNormally) {
  connection_.FailWrites = true;
  Handle("<r type=\"ReadCard\"/>");
  const std::vector<std::string> log = LogMessages();
  ASSERT_GE(log.size(), 3u);
  // The write error comes after the closing line, as sending starts only once the request has been
  // finished.
  EXPECT_THAT(std::vector(log.end() - 3, log.end()),
              ElementsAre(HasSubstr("返回数据:"), "完成一次操作", HasSubstr("Broken pipe")));
}

TEST_F(HandlerTest, TheRequestLockIsHeldWhileTheDriverWorks) {
  // Starts as true so that the test also fails if the hook is never called.
  bool lockWasFree = true;
  // Tried from another thread because a thread that holds a std::mutex may not try to lock it
  // again.
  doorlock_.OnCall = [&] { lockWasFree = testing::FreeForAnotherThread(requestLock_); };
  Handle("<r type=\"ReadCard\"/>");
  EXPECT_FALSE(lockWasFree);
}

TEST_F(HandlerTest, ARequestOnACutConnectionIsDropped) {
  // The driver must stay untouched, as nobody could receive the result of the read.
  connection_.Open = false;
  EXPECT_THROW(Handle("<r type=\"ReadCard\"/>"), std::runtime_error);
  EXPECT_EQ(doorlock_.ReadCalls, 0);
}

// The request is parsed and its values checked before the peer is looked at, so a bad date is
// reported ahead of "not carried out". The keep flag, the driver and the store come after that
// look and must stay as they were.
TEST_F(HandlerTest, ARequestWhosePeerLeftIsCheckedButNotCarriedOut) {
  sysOption_.SaveDoorlockRecord = true;
  connection_.PeerLeft = true;
  for (const std::string& request :
       {IssueCardXml("2008-05-01 14:00:00", "2008-05-03 12:00:00", "0", "<k>1</k>"),
        std::string("<r type=\"ReadCard\"/>"), std::string("<r type=\"EraseCard\"/>")}) {
    SCOPED_TRACE(request);
    try {
      Handle(request);
      ADD_FAILURE() << "carried out";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr("not carried out"));
    }
  }
  // A bad request still says what is wrong with it.
  EXPECT_THROW(
      try {
        Handle(IssueCardXml("2008-13-01 14:00", "2008-05-03 12:00", "0"));
      } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("2008-13-01"));
        // Thrown again so that the surrounding EXPECT_THROW still sees an exception after the text
        // has been checked.
        throw;
      },
      std::exception);
  EXPECT_THAT(doorlock_.WriteCalls, IsEmpty());
  EXPECT_EQ(doorlock_.ReadCalls, 0);
  EXPECT_THAT(store_.Journal, IsEmpty());
  EXPECT_FALSE(keepConnection_);
  EXPECT_THAT(connection_.Written, IsEmpty());
}

// A slow client must not hold up other users of the driver, so the lock is free by the time the
// bytes go out.
TEST_F(HandlerTest, TheAnswerIsWrittenAfterTheRequestLockIsLetGo) {
  bool lockWasFree = false;
  connection_.OnWrite = [&] { lockWasFree = testing::FreeForAnotherThread(requestLock_); };
  Handle("<r type=\"ReadCard\"/>");
  EXPECT_TRUE(lockWasFree);
}

TEST_F(HandlerTest, AValueHoldingNulIsMalformed) {
  // The last two are 2 to the power of 32, in decimal and in hexadecimal. In a 32-bit number they
  // would wrap to 0 and turn into NUL unnoticed.
  for (const char* room : {"A&#0;B", "A&#x00;B", "&#4294967296;", "&#x100000000;"}) {
    SCOPED_TRACE(room);
    const std::string request =
        "<r type=\"IssueCard\"><a/><b/><c/><d/><R>" + std::string(room) +
        "</R><g/><d>2008-05-01</d><t>14:00</t><d>2008-05-03</d><t>12:00</t><c>0</c></r>";
    EXPECT_THROW(Handle(request), std::runtime_error);
  }
  EXPECT_THROW(Handle("<r type=\"Read&#0;Card\"/>"), std::runtime_error);
  EXPECT_THAT(doorlock_.WriteCalls, IsEmpty());
  EXPECT_EQ(doorlock_.ReadCalls, 0);
  // Only references the reader decodes count: the same text as character data, or a reference
  // to another character, is a value like any other.
  Handle("<r type=\"ReadCard\"><![CDATA[&#0;]]>&#48;&#0</r>");
  // The reference &#48; is the digit 0 and not NUL, and &#0 without its semicolon does not count
  // as a reference.
  EXPECT_EQ(doorlock_.ReadCalls, 1);
}

// The references decode to a carriage return and a line feed, and the log must show them as the
// visible characters \r\n on one line.
TEST_F(HandlerTest, LineBreaksInValuesCannotForgeALogLine) {
  const std::string forged = "2008-05-02 09:00:00 发卡成功,卡号为:9";
  Handle("<r type=\"IssueCard\"><a/><b/><c/><d/><R>03&#13;&#10;" + forged +
         "</R><g/><d>2008-05-01</d><t>14:00</t><d>2008-05-03</d><t>12:00</t><c>0</c></r>");
  EXPECT_THAT(LogMessages(), ::testing::Contains("房间(03\\r\\n" + forged + ")发卡成功"));
  // Had the break gone through, the text after it would be a log line with a time stamp of its
  // own, and its message would begin with these words.
  EXPECT_THAT(LogMessages(),
              ::testing::Not(::testing::Contains(::testing::StartsWith("发卡成功,卡号为:9"))));
}

}  // namespace
}  // namespace lockgate
