// Driving the gateway's dialogs in tests as a person at the screen would: a QApplication on the
// offscreen platform, and a script of steps, each acting on the next modal window to come up.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace lockgate::testing {

inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "lockgate-test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    return new QApplication(argc, argv);  // lives as long as the test program
  }();
  return *application;
}

inline void Click(QAbstractButton* button) {
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

// Types text into a field after emptying it: printable ASCII key by key, anything else (Chinese,
// a tab) as an input method or a paste delivers it.
inline void Type(QWidget* field, const QString& text) {
  ASSERT_NE(field, nullptr);
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Delete);
  for (QChar c : text) {
    if (c >= u' ' && c < u'\x7f') {
      QTest::keyClick(field, c.toLatin1());
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(QString(c));
      QApplication::sendEvent(field, &commit);
    }
  }
}

// The steps run one by one, each on the first modal window that comes up and is not the one the
// step before acted on. A step that blocks (a click that opens a message box) is fine: the next
// step is armed before it runs and acts from inside the nested event loop. When a window does not
// come up, is of the wrong kind, or comes up after the last step, the test fails and every modal
// window that shows up afterwards is closed, so the code under test returns instead of hanging.
// One script at a time: a script watches for windows until it is destroyed.
class ModalSteps {
 public:
  static constexpr int kPollMs = 10;
  static constexpr int kPatienceMs = 30000;

  ModalSteps() { TestApplication(); }
  ModalSteps(const ModalSteps&) = delete;
  ModalSteps& operator=(const ModalSteps&) = delete;
  ~ModalSteps() {
    if (!failed_ && next_ < steps_.size()) {
      ADD_FAILURE() << "step " << next_ + 1 << " of " << steps_.size() << " never ran";
    }
  }

  template <typename Window>
  ModalSteps& Then(std::function<void(Window&)> step) {
    steps_.push_back([step](QWidget& window) {
      auto* typed = dynamic_cast<Window*>(&window);
      if (typed == nullptr) return false;
      step(*typed);
      return true;
    });
    return *this;
  }

  // A message box with the prompt caption, the icon and the text given, answered with OK.
  ModalSteps& ThenPrompt(QMessageBox::Icon icon, const QString& text) {
    return Then<QMessageBox>([icon, text](QMessageBox& box) {
      EXPECT_EQ(box.windowTitle(), QStringLiteral("提示"));
      EXPECT_EQ(box.icon(), icon);
      EXPECT_EQ(box.text(), text);
      Click(box.button(QMessageBox::Ok));
    });
  }

  // Arms the first step; call it before the code under test opens its first window.
  void Start() { Arm(nullptr); }

  bool AllRan() const { return next_ == steps_.size(); }

 private:
  void Arm(QWidget* previous) {
    timer_ = std::make_unique<QTimer>();
    auto* timer = timer_.get();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QPointer<QWidget> last(previous);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, clock, last] {
      QWidget* window = QApplication::activeModalWidget();
      if (failed_) {
        if (window != nullptr) window->close();
        return;
      }
      const bool fresh =
          window != nullptr && window->isVisible() && (last.isNull() || window != last);
      if (fresh && next_ == steps_.size()) {
        Fail(std::string("a window came up after the last step: ") + typeid(*window).name() +
             " \"" + window->windowTitle().toStdString() + "\"");
      } else if (fresh) {
        timer->stop();
        RunStep(*window);
      } else if (next_ < steps_.size() && clock->elapsed() > kPatienceMs) {
        Fail("no window came up for step " + std::to_string(next_ + 1));
      }
    });
    timer->start(kPollMs);
  }

  void RunStep(QWidget& window) {
    const size_t index = next_++;
    std::unique_ptr<QTimer> finished = std::move(timer_);
    finished.release()->deleteLater();  // its slot is running right now
    Arm(&window);
    if (!steps_[index](window)) {
      Fail("step " + std::to_string(index + 1) + " met a " + typeid(window).name() + " \"" +
           window.windowTitle().toStdString() + "\"");
      window.close();
    }
  }

  void Fail(const std::string& why) {
    ADD_FAILURE() << why;
    failed_ = true;
  }

  std::vector<std::function<bool(QWidget&)>> steps_;
  size_t next_ = 0;
  bool failed_ = false;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace lockgate::testing
