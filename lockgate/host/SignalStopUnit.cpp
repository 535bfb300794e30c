/*
 * Reads caught stop signals on the Qt event loop through a socket notifier; each one first closes
 * open modal dialogs, at most 16, and then emits Requested.
 */
#include "lockgate/host/SignalStopUnit.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

namespace lockgate {
namespace {

// A modal dialog that will not close must not keep the stop waiting forever.
constexpr int kMostNestedDialogs = 16;

void CloseModalDialogs() {
  for (int i = 0; i < kMostNestedDialogs; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }
}

}  // namespace

TSignalStop::TSignalStop()
    : notifier_(new QSocketNotifier(catcher_.Descriptor(), QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, &TSignalStop::ReadSignal);
}

// The notifier watches catcher_'s descriptor. Members are destroyed before QObject children, so
// without this delete the notifier would outlive the catcher it watches.
TSignalStop::~TSignalStop() { delete notifier_; }

void TSignalStop::ReadSignal() {
  while (const int number = catcher_.Next()) {
    if (received_ == 0) received_ = number;
    CloseModalDialogs();
    emit Requested(number);
  }
}

}  // namespace lockgate
