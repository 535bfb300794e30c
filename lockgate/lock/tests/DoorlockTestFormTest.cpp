/*
 * Drives the lock test dialog with simulated clicks and typing, while a fake doorlock and a fake
 * record store take the place of the encoder and the database, and checks what reaches them. A
 * test sets the fixture's settings and fakes first, works the dialog through queued modal steps,
 * and then reads the calls and records the fakes kept. The doorlock fake also probes the request
 * lock during its operations, which shows whether the dialog holds it. The clock is a fixed value,
 * so the dialog's default times can be compared exactly.
 */
#include "lockgate/lock/DoorlockTestFormUnit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <future>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/RequestContextUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/base/tests/WidgetTestSupport.h"
#include "lockgate/lock/tests/DoorlockFakes.h"

namespace lockgate {
namespace {

using testing::Click;
using testing::ModalSteps;
using testing::Type;

// The fields must form a real date and time, because the result of FromFields is dereferenced
// directly; the milliseconds are set to 0.
datetime::DateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  return *datetime::FromFields({year, month, day, hour, minute, second, 0});
}

// Notes every operation, and whether the request lock was free while it ran (it must not be).
class WatchedDoorlock : public testing::FakeDoorlock {
 public:
  explicit WatchedDoorlock(std::mutex& requestLock) : requestLock_(requestLock) {
    // The fake's card operations come in through this one hook, so writing, reading and erasing
    // are all noted as "card".
    OnCall = [this] { Note("card"); };
  }
  bool OpenPort() override { return Note("OpenPort"); }
  bool ClosePort() override { return Note("ClosePort"); }
  void Beep() override { Note("Beep"); }

  std::vector<std::string> Operations;
  int RanUnlocked = 0;

 private:
  bool Note(const std::string& operation) {
    Operations.push_back(operation);
    // Asked from another thread: the dialog's own thread holds it.
    const bool free = std::async(std::launch::async, [this] {
                        // A successful try takes the lock, so it is released at once. get() waits
                        // for the answer, which therefore describes the moment of the operation,
                        // and no probe is left running.
                        if (!requestLock_.try_lock()) return false;
                        requestLock_.unlock();
                        return true;
                      }).get();
    if (free) ++RanUnlocked;
    return true;
  }

  std::mutex& requestLock_;
};

class DoorlockTestFormTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    log_ = std::make_unique<TLogFile>(dir_ / "test.LOG", sysOption_);
    owner_.resize(857, 442);
    owner_.show();
  }

  TRequestContext Context() {
    return {option_, sysOption_,      *log_,        &doorlock_,
            &store_, keepConnection_, requestLock_, [this] { return now_; }};
  }

  // Opens the dialog as the main window's test action does, runs step on it, then closes it.
  void WithDialog(const std::function<void(TDoorlockTestForm&)>& step) {
    const TRequestContext context = Context();
    ModalSteps steps;
    steps.Then<TDoorlockTestForm>([&step](TDoorlockTestForm& form) {
      step(form);
      form.close();
    });
    // Must come before the dialog opens: the call below blocks until the form is closed, and it is
    // the queued step that closes it.
    steps.Start();
    ShowDoorlockTestForm(&owner_, context);
    EXPECT_TRUE(steps.AllRan());
  }

  QApplication& application_ = testing::TestApplication();
  // Has to stay below application_: members are built in order of declaration, and Qt needs a
  // QApplication before the first widget.
  QWidget owner_;  // the main window
  TOption option_{"Option.ini"};
  TSysOption sysOption_{"Option.ini", "mirvek"};
  std::unique_ptr<TLogFile> log_;
  std::mutex requestLock_;
  // Keeps a reference to requestLock_, the same mutex the context hands to the dialog, so it must
  // be declared after it.
  WatchedDoorlock doorlock_{requestLock_};
  testing::FakeRecordManager store_;
  std::atomic<bool> keepConnection_{false};
  datetime::DateTime now_ = At(2008, 5, 1, 13, 30, 15);
};

QLineEdit* Box(QWidget& form, const char* name) { return form.findChild<QLineEdit*>(name); }
QPushButton* Button(QWidget& form, const char* name) { return form.findChild<QPushButton*>(name); }

TEST_F(DoorlockTestFormTest, ControlsStandWhereTheOperatorExpectsThem) {
  WithDialog([](TDoorlockTestForm& form) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("测试"));
    EXPECT_EQ(form.size(), QSize(599, 394));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    struct Control {
      const char* name;
      QRect geometry;
      QString text;
    };
    const Control controls[] = {
        {"OpenPortBtn", {144, 24, 75, 25}, "打开串口"},
        {"beepBtn", {280, 24, 75, 25}, "Beep"},
        {"ClosePortBtn", {424, 24, 75, 25}, "关闭串口"},
        {"RoomBuildingCodeTxt", {160, 152, 71, 21}, "00"},
        {"RoomFloorCodeTxt", {280, 152, 71, 21}, "01"},
        {"RoomNoTxt", {424, 152, 71, 21}, "01"},
        {"CheckInDateTimeTxt", {160, 200, 121, 21}, "2008-05-01 12:30:15"},
        {"CheckOutDateTimeTxt", {336, 200, 121, 21}, "2008-05-03 13:30:15"},
        {"IsCopyCheckBox", {320, 256, 57, 17}, "复制"},
        {"WriteCardBtn", {424, 248, 75, 25}, "写卡"},
        {"CardNoTxt", {160, 304, 121, 21}, ""},
        {"ReadCardBtn", {320, 304, 75, 25}, "读卡"},
        {"EraseCardBtn", {424, 304, 75, 25}, "销卡"},
    };
    for (const Control& control : controls) {
      QWidget* widget = form.findChild<QWidget*>(control.name);
      ASSERT_NE(widget, nullptr) << control.name;
      EXPECT_EQ(widget->geometry(), control.geometry) << control.name;
      // QWidget has no text() of its own, but the edit boxes, the buttons and the check box have a
      // "text" property, so one loop covers them.
      const QVariant text = widget->property("text");
      EXPECT_EQ(text.toString(), control.text) << control.name;
    }
    EXPECT_FALSE(form.findChild<QCheckBox*>("IsCopyCheckBox")->isChecked());

    std::vector<std::pair<QString, QPoint>> labels;
    for (QLabel* label : form.findChildren<QLabel*>()) {
      labels.emplace_back(label->text(), label->pos());
    }
    const std::vector<std::pair<QString, QPoint>> expected = {
        {"楼号:", {104, 152}},     {"楼层:", {248, 152}}, {"房号:", {392, 152}},
        {"起始时间：", {96, 200}}, {"到", {304, 200}},    {"卡号", {104, 312}}};
    // Compared as ordered lists, so the order in which the dialog holds its labels counts as well
    // as their texts and positions.
    EXPECT_EQ(labels, expected);
  });
}

TEST_F(DoorlockTestFormTest, DefaultsWriteTheRoomForTestFromAnHourAgoForTwoDays) {
  sysOption_.SaveDoorlockRecord = true;
  doorlock_.CardNoToSet = 4711;
  WithDialog([](TDoorlockTestForm& form) { Click(Button(form, "WriteCardBtn")); });

  ASSERT_EQ(doorlock_.WriteCalls.size(), 1u);
  const testing::WriteCardCall& call = doorlock_.WriteCalls[0];
  EXPECT_EQ(call.RegisterId, "");
  // The bars keep the parts apart, so a digit moved from one code to another shows up, which a
  // plain 000101 would hide.
  EXPECT_EQ(call.BuildingCode + "|" + call.FloorCode + "|" + call.RoomCode, "00|01|01");
  EXPECT_EQ(call.GuestName, "Test");
  EXPECT_EQ(call.StartTime, At(2008, 5, 1, 12, 30, 15));
  EXPECT_EQ(call.EndTime, At(2008, 5, 3, 13, 30, 15));
  EXPECT_FALSE(call.IsCopy);
  EXPECT_EQ(doorlock_.RanUnlocked, 0);

  ASSERT_EQ(store_.Records.size(), 1u);
  const TIssueCardRecord& record = store_.Records[0];
  EXPECT_EQ(record.RegisterId, "");
  EXPECT_EQ(record.CardNo, "4711");
  EXPECT_EQ(record.RoomNo, "000101");
  EXPECT_EQ(record.CardType, 1);
  EXPECT_EQ(record.LastCheckInTime, At(2008, 5, 1, 12, 30, 15));
  EXPECT_EQ(record.CheckInTime, At(2008, 5, 1, 12, 30, 15));
  EXPECT_EQ(record.CheckOutTime, At(2008, 5, 3, 13, 30, 15));
  EXPECT_EQ(record.GuestName, "Test");
  EXPECT_EQ(record.OpratingTime, now_);
}

TEST_F(DoorlockTestFormTest, TypedTimesGoOnTheCardWithoutTheDelays) {
  sysOption_.DelayMinutes = 30;
  sysOption_.DelayMinutes2 = 45;
  const datetime::DateTime stamp = At(2008, 4, 30, 14, 0);
  struct Case {
    bool useNativeDoorlockDb;
    bool isCopy;
    datetime::DateTime start;
  };
  // The typed start counts only while UseNativeDoorlockDb is off. With it on, a new card starts at
  // the clock less DelayMinutes, 13:30:15 less 30 minutes being 13:00:15, and a copy takes the
  // stamp stored for the room, 30 April 14:00. The end is the typed one in all four cases.
  const Case cases[] = {
      {false, false, At(2008, 5, 2, 9, 5, 7)},  // as typed
      {false, true, At(2008, 5, 2, 9, 5, 7)},
      {true, false, datetime::ShiftMinutes(now_, -30)},  // the issue sequence's own choice
      {true, true, stamp},
  };
  for (const Case& c : cases) {
    sysOption_.UseNativeDoorlockDb = c.useNativeDoorlockDb;
    // Set again in each round, because a new card written with the stamps in use may replace it.
    // The key is building A, floor 03 and room 12 joined.
    store_.Stamps["A0312"] = stamp;
    doorlock_.WriteCalls.clear();
    WithDialog([&c](TDoorlockTestForm& form) {
      Type(Box(form, "RoomBuildingCodeTxt"), "A");
      Type(Box(form, "RoomFloorCodeTxt"), "03");
      Type(Box(form, "RoomNoTxt"), "12");
      Type(Box(form, "CheckInDateTimeTxt"), "2008-05-02 09:05:07");
      // The blanks around the end time must not matter: it still has to arrive as 12:00.
      Type(Box(form, "CheckOutDateTimeTxt"), " 2008-05-04 12:00:00 ");
      if (c.isCopy) QTest::mouseClick(form.findChild<QCheckBox*>("IsCopyCheckBox"), Qt::LeftButton);
      Click(Button(form, "WriteCardBtn"));
    });
    ASSERT_EQ(doorlock_.WriteCalls.size(), 1u);
    EXPECT_EQ(doorlock_.WriteCalls[0].RoomCode, "12");
    EXPECT_EQ(doorlock_.WriteCalls[0].IsCopy, c.isCopy);
    EXPECT_EQ(doorlock_.WriteCalls[0].StartTime, c.start) << c.useNativeDoorlockDb << c.isCopy;
    EXPECT_EQ(doorlock_.WriteCalls[0].EndTime, At(2008, 5, 4, 12, 0));
  }
}

TEST_F(DoorlockTestFormTest, AFailedWriteIsStillRecordedWithTheNumberTheDriverLeft) {
  // With both settings on, a write could leave a record and a stamp; the checks below show that
  // only the record is made when the write fails.
  sysOption_.SaveDoorlockRecord = true;
  sysOption_.UseNativeDoorlockDb = true;
  doorlock_.Succeeds = false;  // the encoder is unplugged
  WithDialog([](TDoorlockTestForm& form) { Click(Button(form, "WriteCardBtn")); });
  ASSERT_EQ(store_.Records.size(), 1u);
  EXPECT_EQ(store_.Records[0].CardNo, "0");
  EXPECT_EQ(store_.Records[0].RoomNo, "000101");
  EXPECT_TRUE(store_.Stamps.empty());  // no stamp for a card that was not written
}

TEST_F(DoorlockTestFormTest, ATimeThatDoesNotConvertStopsTheWriteWithAnError) {
  sysOption_.SaveDoorlockRecord = true;
  sysOption_.UseNativeDoorlockDb = true;
  struct Case {
    const char* box;
    const char* text;
  };
  // A month that does not exist, a date without a time and an empty box, spread over both time
  // boxes, each have to stop the write.
  for (const Case& c : {Case{"CheckOutDateTimeTxt", "2008-13-01 12:00:00"},
                        Case{"CheckInDateTimeTxt", "2008-05-01"}, Case{"CheckInDateTimeTxt", ""}}) {
    const TRequestContext context = Context();
    ModalSteps steps;
    // The form is handled twice because the error box comes up over it; the dialog stays open
    // after the error and is closed in the last step.
    steps
        .Then<TDoorlockTestForm>([&c](TDoorlockTestForm& form) {
          Type(Box(form, c.box), c.text);
          // Ticking the copy box matters: with the stamps in use a copy looks up its room in the
          // store, so an empty Journal shows that the times are converted before that.
          QTest::mouseClick(form.findChild<QCheckBox*>("IsCopyCheckBox"), Qt::LeftButton);
          Click(Button(form, "WriteCardBtn"));
        })
        .Then<QMessageBox>([&c](QMessageBox& box) {
          EXPECT_EQ(box.windowTitle(), QStringLiteral("提示"));
          EXPECT_EQ(box.icon(), QMessageBox::Critical);
          EXPECT_TRUE(box.text().contains(QString::fromUtf8(c.text))) << box.text().toStdString();
          Click(box.button(QMessageBox::Ok));
        })
        .Then<TDoorlockTestForm>([](TDoorlockTestForm& form) { form.close(); });
    steps.Start();
    ShowDoorlockTestForm(&owner_, context);
    EXPECT_TRUE(steps.AllRan());
  }
  EXPECT_TRUE(doorlock_.WriteCalls.empty());
  EXPECT_TRUE(store_.Journal.empty());  // not even the copy's room look-up
}

TEST_F(DoorlockTestFormTest, ReadShowsTheNumberOrZeroAndEveryButtonDrivesTheEncoderUnderTheLock) {
  // A negative number is shown as it is, which keeps it apart from the 0 that stands for a failed
  // read.
  doorlock_.CardNoToSet = -1;
  WithDialog([this](TDoorlockTestForm& form) {
    Click(Button(form, "OpenPortBtn"));
    Click(Button(form, "beepBtn"));
    Click(Button(form, "ReadCardBtn"));
    EXPECT_EQ(Box(form, "CardNoTxt")->text(), "-1");
    // Changed while the dialog is open, so the same button gives first -1 and then 0.
    doorlock_.Succeeds = false;  // no card on the encoder
    Click(Button(form, "ReadCardBtn"));
    EXPECT_EQ(Box(form, "CardNoTxt")->text(), "0");
    Click(Button(form, "EraseCardBtn"));
    Click(Button(form, "ClosePortBtn"));
  });
  // The three "card" entries are the two reads and the erase, which share one hook; the counters
  // below tell them apart.
  EXPECT_EQ(doorlock_.Operations,
            (std::vector<std::string>{"OpenPort", "Beep", "card", "card", "card", "ClosePort"}));
  EXPECT_EQ(doorlock_.ReadCalls, 2);
  EXPECT_EQ(doorlock_.EraseCalls, 1);
  EXPECT_EQ(doorlock_.RanUnlocked, 0);
}

}  // namespace
}  // namespace lockgate
