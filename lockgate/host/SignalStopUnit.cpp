#include "lockgate/host/SignalStopUnit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <cerrno>
#include <stdexcept>

namespace lockgate {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT};
// A modal dialog that will not close must not keep the stop waiting forever.
constexpr int kMostNestedDialogs = 16;

// The handler may only write to a pipe; the main thread reads it through the event loop.
int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signalNumber) {
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(signalNumber);
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &number, 1);
  errno = savedErrno;
}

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

TSignalStop::TSignalStop() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot create the stop signal pipe");
  }
  notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TSignalStop::ReadSignal);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : kStopSignals) sigaction(signalNumber, &action, nullptr);
}

TSignalStop::~TSignalStop() {
  for (int signalNumber : kStopSignals) signal(signalNumber, SIG_DFL);
  delete notifier_;
  close(signalPipe[0]);
  close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

const char* TSignalStop::Name(int signalNumber) {
  switch (signalNumber) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal";
  }
}

void TSignalStop::ReadSignal() {
  unsigned char number = 0;
  while (read(signalPipe[0], &number, 1) == 1) {
    if (received_ == 0) received_ = number;
    CloseModalDialogs();
    emit Requested(number);
  }
}

}  // namespace lockgate
