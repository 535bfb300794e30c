/*
 * Runs the administrator password prompt and the dialog that changes the password as real modal
 * dialogs over an owner window. A test prepares or omits Option.ini in a scratch directory, queues
 * steps for the dialogs and message boxes it expects, and only then makes the blocking call; the
 * steps act from inside the dialogs' event loops. Start() therefore has to come before
 * CheckAdminPassword or ChangeAdminPassword, and AllRan() afterwards shows that each expected
 * dialog did appear. Results are judged by the return value, the option in memory and the contents
 * of the file.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/base/tests/WidgetTestSupport.h"
#include "lockgate/host/ChangePasswordFormUnit.h"
#include "lockgate/host/CheckPasswordFormUnit.h"
#include "platform/ini/ini.h"

namespace lockgate {
namespace {

using testing::Click;
using testing::ModalSteps;
using testing::Type;

// Given to TSysOption as the password that holds as long as the file does not supply one.
constexpr const char* kInitialPassword = "mirvek";
const QString kWrongPassword = QStringLiteral("密码错误 ！");
const QString kMismatch = QStringLiteral("您两次输入的密码不一致，请重新输入！");
const QString kChanged = QStringLiteral("管理员密码更改成功！");
const QString kEmpty = QStringLiteral("新密码不能为空，请重新输入！");

// Gives null when no child has that name and type; ExpectMasked checks for this before it uses the
// field.
QLineEdit* Field(QWidget& form, const char* name) { return form.findChild<QLineEdit*>(name); }
QPushButton* Button(QWidget& form, const char* name) { return form.findChild<QPushButton*>(name); }

// The character a masked field draws for each one typed.
QChar MaskOf(QLineEdit* field) {
  // The mask character is chosen by the widget style and may differ from field to field, so the
  // style is asked with an option filled from this very field.
  QStyleOptionFrame option;
  option.initFrom(field);
  return QChar(field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, field));
}

void ExpectMasked(QLineEdit* field) {
  // ASSERT leaves only this helper, not the calling test, but that is enough to keep a null field
  // from being used below.
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(MaskOf(field), u'*');
}

void ExpectButtons(QWidget& form) {
  EXPECT_EQ(Button(form, "btnOK")->text(), QStringLiteral("确定"));
  // Being the default button is what lets the Return key in a field confirm the dialog, which the
  // tests below rely on.
  EXPECT_TRUE(Button(form, "btnOK")->isDefault());
  EXPECT_EQ(Button(form, "btnCancel")->text(), QStringLiteral("取消"));
}

QStringList Labels(QWidget& form) {
  QStringList texts;
  for (QLabel* label : form.findChildren<QLabel*>()) {
    // Labels without text are left out, so the comparison covers the captions alone.
    if (!label->text().isEmpty()) texts << label->text();
  }
  return texts;
}

class PasswordFormTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    owner_.resize(857, 442);
    owner_.show();
  }

  std::filesystem::path Ini() const { return dir_ / "Option.ini"; }
  // Reads the file into a new object each time, so it also serves to check that a change survives
  // a reload.
  TSysOption Loaded() const {
    TSysOption option(Ini(), kInitialPassword);
    option.Load();
    return option;
  }
  std::string StoredPassword() const {
    // Reads the raw entry past TSysOption, to see the form in which the password was stored.
    // "(none)" tells a missing key from an empty value.
    return ini::IniFile(Ini()).ReadString("SysOption", "Password", "(none)");
  }

  // Must be declared before owner_: members are built in order of declaration, and a QWidget
  // cannot be created before the application object exists.
  QApplication& application_ = testing::TestApplication();
  QWidget owner_;  // the main window
};

TEST_F(PasswordFormTest, PromptRefusesWrongEntriesUntilTheRightOneWithBlanksAround) {
  Put(Ini(), "[SysOption]\r\nPassword=Front Desk\r\n");
  const TSysOption option = Loaded();
  ModalSteps steps;
  steps
      .Then<TCheckPasswordForm>([](TCheckPasswordForm& form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("请输入管理员密码"));
        EXPECT_EQ(form.size(), QSize(306, 140));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        EXPECT_EQ(form.minimumSize(), form.maximumSize());
        EXPECT_EQ(Labels(form), QStringList{QStringLiteral("密码：")});
        ExpectMasked(Field(form, "edtPswd"));
        ExpectButtons(form);
        // Differs from the stored "Front Desk" only in case, so its refusal shows that case
        // counts.
        Type(Field(form, "edtPswd"), "front desk");
        Click(Button(form, "btnOK"));
      })
      .ThenPrompt(QMessageBox::Critical, kWrongPassword)
      .Then<TCheckPasswordForm>([](TCheckPasswordForm& form) {
        // After the error box the same dialog is back with the entry kept and the focus in the
        // field, ready for correction.
        EXPECT_EQ(Field(form, "edtPswd")->text(), "front desk");
        EXPECT_EQ(form.focusWidget(), Field(form, "edtPswd"));
        Type(Field(form, "edtPswd"), "");  // an empty entry is wrong too
        QTest::keyClick(Field(form, "edtPswd"), Qt::Key_Return);
      })
      .ThenPrompt(QMessageBox::Critical, kWrongPassword)
      .Then<TCheckPasswordForm>([](TCheckPasswordForm& form) {
        // The blanks and the tab around the entry are ignored, while the blank between the two
        // words belongs to the password.
        Type(Field(form, "edtPswd"), " \tFront Desk  ");
        QTest::keyClick(Field(form, "edtPswd"), Qt::Key_Return);  // the default button
      });
  steps.Start();
  EXPECT_TRUE(CheckAdminPassword(&owner_, option));
  EXPECT_TRUE(steps.AllRan());
}

TEST_F(PasswordFormTest, PromptClosedAnyOtherWayReturnsFalse) {
  const TSysOption option = Loaded();  // no file: the installation's password is in force
  const std::function<void(TCheckPasswordForm&)> closings[] = {
      [](TCheckPasswordForm& form) { Click(Button(form, "btnCancel")); },
      [](TCheckPasswordForm& form) { QTest::keyClick(&form, Qt::Key_Escape); },
      [](TCheckPasswordForm& form) { form.close(); },  // the close box
  };
  for (const auto& close : closings) {
    ModalSteps steps;
    steps.Then<TCheckPasswordForm>([&close](TCheckPasswordForm& form) {
      // The right password is in the field each time, so the false result can come only from the
      // way the dialog was closed.
      Type(Field(form, "edtPswd"), kInitialPassword);  // typed, but never confirmed
      close(form);
    });
    steps.Start();
    EXPECT_FALSE(CheckAdminPassword(&owner_, option));
    EXPECT_TRUE(steps.AllRan());
  }

  // The counter-check: the same entry confirmed with OK is accepted, which rules out a wrong
  // password as the cause above.
  ModalSteps steps;
  steps.Then<TCheckPasswordForm>([](TCheckPasswordForm& form) {
    Type(Field(form, "edtPswd"), kInitialPassword);
    Click(Button(form, "btnOK"));
  });
  steps.Start();
  EXPECT_TRUE(CheckAdminPassword(&owner_, option));
}

TEST_F(PasswordFormTest, ClearTextFromAnEarlierInstallationIsReplacedByTheNewPasswordsHash) {
  // The password stands in clear text here, as the prompt must still accept it. The port differs
  // from the default so that a save which lost it would show.
  Put(Ini(), "[SysOption]\r\nPassword=old desk\r\nPolicePortNo=7001\r\n");
  TSysOption option = Loaded();
  ModalSteps steps;
  steps
      .Then<TCheckPasswordForm>([](TCheckPasswordForm& form) {
        Type(Field(form, "edtPswd"), "old desk");
        Click(Button(form, "btnOK"));
      })
      .Then<TChangePasswordForm>([](TChangePasswordForm& form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("更改管理员密码"));
        EXPECT_EQ(form.size(), QSize(346, 163));
        EXPECT_EQ(form.minimumSize(), form.maximumSize());
        EXPECT_EQ(Labels(form),
                  (QStringList{QStringLiteral("新密码："), QStringLiteral("新密码确认：")}));
        ExpectMasked(Field(form, "edtPswd"));
        ExpectMasked(Field(form, "edtConfirmPswd"));
        ExpectButtons(form);
        // The two entries differ only in the blanks around them. Both are trimmed to the same
        // text, with the blank inside kept, so they count as equal.
        Type(Field(form, "edtPswd"), " 新的 密码");
        Type(Field(form, "edtConfirmPswd"), "新的 密码\t");
        Click(Button(form, "btnOK"));
      })
      .ThenPrompt(QMessageBox::Information, kChanged);
  steps.Start();
  // Both calls share one list of steps: the first step answers this prompt, the remaining ones
  // answer the change dialog.
  ASSERT_TRUE(CheckAdminPassword(&owner_, option));
  ChangeAdminPassword(&owner_, option);
  EXPECT_TRUE(steps.AllRan());

  EXPECT_TRUE(option.PasswordMatches("新的 密码"));
  EXPECT_FALSE(option.PasswordMatches("old desk"));
  // The prefix marks an encoded Argon2id hash, so the password itself is not what was written.
  EXPECT_TRUE(StoredPassword().starts_with("$argon2id$")) << StoredPassword();
  const std::string file = Get(Ini());
  EXPECT_EQ(file.find("old desk"), std::string::npos);
  // The change saves every SysOption key, each with its own value.
  const ini::IniFile ini(Ini());
  // 7001 comes from the file as it was; the two values below were not in it, so saving must have
  // written them from the settings in memory.
  EXPECT_EQ(ini.ReadString("SysOption", "PolicePortNo", ""), "7001");
  EXPECT_EQ(ini.ReadString("SysOption", "MemberPortNo", ""), "8883");
  EXPECT_EQ(ini.ReadString("DoorlockOption", "PmsServerPort", ""), "9873");
  // Loads the file afresh, which shows that the stored hash is accepted and not just the copy in
  // memory.
  EXPECT_TRUE(Loaded().PasswordMatches("新的 密码"));
}

TEST_F(PasswordFormTest, DifferentEntriesChangeNothingAndKeepBothFields) {
  TSysOption option = Loaded();
  ModalSteps steps;
  steps
      .Then<TChangePasswordForm>([](TChangePasswordForm& form) {
        Type(Field(form, "edtPswd"), "first");
        // Differs in the first letter's case alone, which is already a mismatch.
        Type(Field(form, "edtConfirmPswd"), "First");
        Click(Button(form, "btnOK"));
      })
      .ThenPrompt(QMessageBox::Critical, kMismatch)
      .Then<TChangePasswordForm>([](TChangePasswordForm& form) {
        EXPECT_EQ(Field(form, "edtPswd")->text(), "first");
        EXPECT_EQ(Field(form, "edtConfirmPswd")->text(), "First");
        QTest::keyClick(&form, Qt::Key_Escape);
      });
  steps.Start();
  ChangeAdminPassword(&owner_, option);
  EXPECT_TRUE(steps.AllRan());
  EXPECT_TRUE(option.PasswordMatches(kInitialPassword));
  // There was no file to begin with, so its absence shows that the refused change did not reach a
  // save.
  EXPECT_FALSE(std::filesystem::exists(Ini()));
}

// An empty administrator password would open every guarded action to anyone at the desk.
TEST_F(PasswordFormTest, AnEmptyOrBlankNewPasswordIsRefused) {
  TSysOption option = Loaded();
  ModalSteps steps;
  steps.Then<TChangePasswordForm>([](TChangePasswordForm& form) { Click(Button(form, "btnOK")); })
      .ThenPrompt(QMessageBox::Critical, kEmpty)
      .Then<TChangePasswordForm>([](TChangePasswordForm& form) {
        // Both entries are blank but of different lengths. The expected message is the one for an
        // empty password and not the one for a mismatch, so the entries have to be trimmed before
        // they are judged.
        Type(Field(form, "edtPswd"), " \t ");
        Type(Field(form, "edtConfirmPswd"), "  ");
        Click(Button(form, "btnOK"));
      })
      .ThenPrompt(QMessageBox::Critical, kEmpty)
      .Then<TChangePasswordForm>([](TChangePasswordForm& form) {
        EXPECT_TRUE(form.isVisible());
        Click(Button(form, "btnCancel"));
      });
  steps.Start();
  ChangeAdminPassword(&owner_, option);
  EXPECT_TRUE(steps.AllRan());
  EXPECT_TRUE(option.PasswordMatches(kInitialPassword));
  EXPECT_FALSE(std::filesystem::exists(Ini()));
}

TEST_F(PasswordFormTest, ASaveThatCannotWriteShowsTheErrorAndKeepsTheDialogOpen) {
  // The directory "gone" is not created, so the save has no place to write to and must fail.
  TSysOption option(dir_ / "gone" / "Option.ini", kInitialPassword);
  ModalSteps steps;
  steps
      .Then<TChangePasswordForm>([](TChangePasswordForm& form) {
        Type(Field(form, "edtPswd"), "new");
        Type(Field(form, "edtConfirmPswd"), "new");
        Click(Button(form, "btnOK"));
      })
      .Then<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), QStringLiteral("提示"));
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        // The message has to name the file, so that whoever is at the desk can tell what could not
        // be written.
        EXPECT_TRUE(box.text().contains("Option.ini")) << box.text().toStdString();
        Click(box.button(QMessageBox::Ok));
      })
      .Then<TChangePasswordForm>([](TChangePasswordForm& form) {
        EXPECT_TRUE(form.isVisible());
        Click(Button(form, "btnCancel"));
      });
  steps.Start();
  ChangeAdminPassword(&owner_, option);
  EXPECT_TRUE(steps.AllRan());
  // Written into memory before the save failed, as the next prompt will see.
  EXPECT_TRUE(option.PasswordMatches("new"));
}

}  // namespace
}  // namespace lockgate
