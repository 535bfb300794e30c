/*
 * Installs Qt's Chinese translations and checks the button texts, first on a plain button box and
 * then on a real prompt box. The prompt blocks until it is answered, so a scripted step answers it
 * from inside its event loop.
 */
#include "lockgate/base/PromptBoxUnit.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QPushButton>

#include "lockgate/base/tests/WidgetTestSupport.h"

namespace lockgate {
namespace {

TEST(QtChineseTranslations, GiveTheStandardButtonsTheirChineseTexts) {
  // The application object has to exist before translations are installed or widgets are built.
  testing::TestApplication();
  ASSERT_TRUE(UseQtChineseTranslations()) << "install qt6-translations-l10n";
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text().toStdString(), "确定");
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), "取消");

  // The prompt box's one button, as the user sees it.
  testing::ModalSteps steps;
  steps.Then<QMessageBox>([](QMessageBox& box) {
    EXPECT_EQ(box.button(QMessageBox::Ok)->text().toStdString(), "确定");
    box.accept();
  });
  // Armed before the prompt opens, because ShowPromptBox does not return until the box is closed.
  steps.Start();
  ShowPromptBox(nullptr, QMessageBox::Information,
                QStringLiteral("请重新启动程序,以启用设置的参数！"));
  EXPECT_TRUE(steps.AllRan());
}

}  // namespace
}  // namespace lockgate
