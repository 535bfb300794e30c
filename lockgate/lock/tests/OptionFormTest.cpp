/*
 * Drives the real option dialog through its widgets and checks what reaches the TOption object and
 * the bytes of Option.ini. A test writes the file, loads it, queues what to do in each modal
 * window with ModalSteps, and only then calls ShowOptions, which holds the test until the dialog
 * closes. The steps must therefore be started first, and AllRan afterwards proves that the
 * expected windows really appeared. Saving, cancelling and a failed write are each followed to
 * their end.
 */
#include "lockgate/lock/OptionFormUnit.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/base/tests/WidgetTestSupport.h"

namespace lockgate {
namespace {

using testing::Click;
using testing::ModalSteps;
using testing::Type;

// Shown once a save has succeeded; as a modal prompt of its own it needs a step in every test that
// ends with a stored OK.
const QString kRestart = QStringLiteral("请重新启动程序,以启用设置的参数！");

// The three finders look a child up by its object name and give null when the form has none, so
// renaming a widget in the form breaks these tests.
QLineEdit* Edit(QWidget& form, const char* name) { return form.findChild<QLineEdit*>(name); }
QComboBox* List(QWidget& form, const char* name) { return form.findChild<QComboBox*>(name); }
QPushButton* Button(QWidget& form, const char* name) { return form.findChild<QPushButton*>(name); }

// Picks an item with the arrow keys, as the keyboard would.
void Choose(QComboBox* list, const QString& item) {
  ASSERT_NE(list, nullptr);
  list->setFocus();
  const int target = list->findText(item);
  ASSERT_GE(target, 0) << item.toStdString();
  // An unselected list has index -1, which is below any target, so it starts with Down. From COM3
  // (index 3) to USB (index 0) it takes three Up presses. The bound of twice the item count ends
  // the loop when the keys do not move the selection.
  for (int tries = 0; tries < list->count() * 2 && list->currentIndex() != target; ++tries) {
    QTest::keyClick(list, list->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
  }
  EXPECT_EQ(list->currentText(), item);
}

class OptionFormTest : public testing::ScratchDirTest {
 protected:
  std::filesystem::path Ini() const { return dir_ / "Option.ini"; }
  TOption Loaded() const {
    // A new object read from disk on each call, so calling this after the dialog shows what was
    // stored, not what the edited object holds.
    TOption option(Ini());
    option.Load();
    return option;
  }
  void ShowOptions(TOption& option) { ShowOptionForm(option, requestLock_); }

  // Qt needs its application object before any widget exists; as a fixture member it is obtained
  // before the test body runs.
  QApplication& application_ = testing::TestApplication();
  std::mutex requestLock_;
};

TEST_F(OptionFormTest, ShowsTheStoredValuesAndSavesWhatWasChosen) {
  Put(Ini(),
      "[DoorlockOption]\r\nServer=lockserver\r\nSoftwareName=TQ 3.1\r\nPortName=COM3\r\n"
      "DT=7\r\nEncoderName=\xD7\xD4\xB6\xAF\r\n");
  TOption option = Loaded();
  ModalSteps steps;
  steps
      .Then<TOptionForm>([](TOptionForm& form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Kelv门锁接口配置"));
        EXPECT_EQ(form.size(), QSize(281, 218));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        EXPECT_EQ(form.minimumSize(), form.maximumSize());
        QStringList labels;
        for (QLabel* label : form.findChildren<QLabel*>()) labels << label->text();
        EXPECT_EQ(labels, (QStringList{"服务器：", "门锁软件：", "端    口：", "多路电梯"}));
        QStringList items;
        for (int i = 0; i < List(form, "PortNameCmb")->count(); ++i) {
          items << List(form, "PortNameCmb")->itemText(i);
        }
        EXPECT_EQ(items, (QStringList{"USB", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
        EXPECT_EQ(List(form, "SoftwareNameCmb")->count(), 2);
        EXPECT_FALSE(List(form, "PortNameCmb")->isEditable());
        EXPECT_TRUE(Button(form, "OKBtn")->isDefault());
        EXPECT_EQ(Button(form, "OKBtn")->text(), QStringLiteral("确定"));
        EXPECT_EQ(Button(form, "CancelBtn")->text(), QStringLiteral("取消"));

        EXPECT_EQ(Edit(form, "ServerEdit")->text(), "lockserver");
        EXPECT_EQ(List(form, "SoftwareNameCmb")->currentText(), "TQ 3.1");
        EXPECT_EQ(List(form, "PortNameCmb")->currentText(), "COM3");
        EXPECT_EQ(Edit(form, "DTEdit")->text(), "7");

        Type(Edit(form, "ServerEdit"), "前台服务器");
        Choose(List(form, "SoftwareNameCmb"), "TQ 2.1");
        Choose(List(form, "PortNameCmb"), "USB");
        // Clearing the field must store an empty value, not leave the old 7 or drop the key.
        Type(Edit(form, "DTEdit"), "");
        Click(Button(form, "OKBtn"));
      })
      .ThenPrompt(QMessageBox::Information, kRestart);
  steps.Start();
  ShowOptions(option);
  EXPECT_TRUE(steps.AllRan());

  EXPECT_EQ(option.Server, "前台服务器");
  EXPECT_EQ(option.SoftwareName, "TQ 2.1");
  EXPECT_EQ(option.PortName, "USB");
  EXPECT_EQ(option.DT, "");
  // Keys already in the file keep their places and the two missing ones follow with their
  // defaults. The typed server name is stored as two bytes per character, so the file is not
  // UTF-8, and the untouched EncoderName bytes come back unchanged.
  EXPECT_EQ(Get(Ini()),
            "[DoorlockOption]\r\nServer=\xC7\xB0\xCC\xA8\xB7\xFE\xCE\xF1\xC6\xF7\r\n"
            "SoftwareName=TQ 2.1\r\nPortName=USB\r\nDT=\r\nEncoderName=\xD7\xD4\xB6\xAF\r\n"
            "TMEncoderName=DS9097U\r\nCommonGate=00\r\n");
}

TEST_F(OptionFormTest, AStoredTextThatIsNoItemOpensUnselectedAndOkStoresItEmpty) {
  // Only exact texts select: other letter case or blanks around do not.
  for (const char* stored : {"COM7", "usb", " COM1"}) {
    // The quotes keep the leading blank of " COM1" through loading; the check after Loaded
    // confirms that the value arrives exact, so the mismatch is left to the dialog.
    Put(Ini(), std::string("[DoorlockOption]\nPortName=\"") + stored + "\"\nSoftwareName=tq 2.1\n");
    TOption option = Loaded();
    ASSERT_EQ(option.PortName, stored);
    ModalSteps steps;
    steps
        .Then<TOptionForm>([](TOptionForm& form) {
          EXPECT_EQ(List(form, "PortNameCmb")->currentIndex(), -1);
          EXPECT_EQ(List(form, "SoftwareNameCmb")->currentIndex(), -1);
          QTest::keyClick(Edit(form, "ServerEdit"), Qt::Key_Return);  // the default button
        })
        .ThenPrompt(QMessageBox::Information, kRestart);
    steps.Start();
    ShowOptions(option);
    EXPECT_TRUE(steps.AllRan());
    // With nothing selected the current text is empty, and OK stores that over the old value: COM7
    // is lost even though the user changed nothing.
    EXPECT_EQ(Loaded().PortName, "") << stored;
    EXPECT_EQ(Loaded().SoftwareName, "") << stored;
    EXPECT_EQ(option.PortNumber(), 0);
  }
}

// The one key present stays where it was and the other six are appended with their defaults. The
// comment line survives, and the added lines end in a bare line feed like the rest of this file.
TEST_F(OptionFormTest, OkWithoutChangesWritesAllSevenKeys) {
  Put(Ini(), "; front desk 2\n[DoorlockOption]\nPortName=COM2\n");
  TOption option = Loaded();
  ModalSteps steps;
  steps.Then<TOptionForm>([](TOptionForm& form) { Click(Button(form, "OKBtn")); })
      .ThenPrompt(QMessageBox::Information, kRestart);
  steps.Start();
  ShowOptions(option);
  EXPECT_TRUE(steps.AllRan());
  EXPECT_EQ(Get(Ini()),
            "; front desk 2\n[DoorlockOption]\nPortName=COM2\nSoftwareName=TQ 2.1\n"
            "Server=(local)\nEncoderName=\xCA\xD6\xB6\xAF\xB7\xA2\xD0\xD0\xBB\xFA\n"
            "TMEncoderName=DS9097U\nCommonGate=00\nDT=\n");
}

TEST_F(OptionFormTest, CancelEscapeAndTheCloseBoxStoreNothing) {
  // COM7 is not in the list, so the dialog opens with no port selected; leaving without OK must
  // still keep it in the file and in the object.
  const std::string file = "[DoorlockOption]\r\nServer=kept\r\nPortName=COM7\r\n";
  const std::function<void(TOptionForm&)> closings[] = {
      [](TOptionForm& form) { Click(Button(form, "CancelBtn")); },
      [](TOptionForm& form) { QTest::keyClick(&form, Qt::Key_Escape); },
      [](TOptionForm& form) { form.close(); },
  };
  for (const auto& close : closings) {
    // Written anew for each way of closing, so that one round cannot hide or cause a failure in
    // the next.
    Put(Ini(), file);
    TOption option = Loaded();
    ModalSteps steps;
    steps.Then<TOptionForm>([&close](TOptionForm& form) {
      Type(Edit(form, "ServerEdit"), "changed");
      Choose(List(form, "PortNameCmb"), "COM1");
      Type(Edit(form, "DTEdit"), "3");
      close(form);
    });
    steps.Start();
    ShowOptions(option);
    EXPECT_TRUE(steps.AllRan());
    EXPECT_EQ(Get(Ini()), file);
    EXPECT_EQ(option.Server, "kept");
    EXPECT_EQ(option.PortName, "COM7");
    EXPECT_EQ(option.DT, "");
  }
}

TEST_F(OptionFormTest, ASaveThatCannotWriteShowsTheErrorAndKeepsTheDialogOpen) {
  // The directory "gone" is never created, so the file cannot be opened for writing. The option is
  // not loaded either and starts from its defaults.
  TOption option(dir_ / "gone" / "Option.ini");
  ModalSteps steps;
  steps
      .Then<TOptionForm>([](TOptionForm& form) {
        Type(Edit(form, "DTEdit"), "2");
        Click(Button(form, "OKBtn"));
      })
      .Then<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), QStringLiteral("提示"));
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_TRUE(box.text().contains("Option.ini")) << box.text().toStdString();
        Click(box.button(QMessageBox::Ok));
      })
      .Then<TOptionForm>([](TOptionForm& form) {
        // The same dialog is in front again after the error box, with the typed value intact, so
        // the user can retry or give up.
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(Edit(form, "DTEdit")->text(), "2");
        Click(Button(form, "CancelBtn"));
      });
  steps.Start();
  ShowOptions(option);
  EXPECT_TRUE(steps.AllRan());
  // The object takes the new values even when writing fails, and the later Cancel does not take
  // them back.
  EXPECT_EQ(option.DT, "2");  // in force until the program ends
}

}  // namespace
}  // namespace lockgate
