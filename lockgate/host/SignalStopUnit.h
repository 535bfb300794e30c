// Turns SIGTERM and SIGINT, what a service manager or a terminal sends, into a request to end the
// program in order, delivered on the main thread through the Qt event loop.
#pragma once

#include <QObject>

#include "platform/stopsignal/stopsignal.h"

class QSocketNotifier;

namespace lockgate {

class TSignalStop : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; needs the application object. One instance per process.
  TSignalStop();
  // Gives both signals back their default action.
  ~TSignalStop() override;

  // The first stop signal received, 0 while none was.
  int Received() const { return received_; }

 signals:
  // Sent for every stop signal, after any modal dialog that was open has been closed, so that
  // the code that waits on it can run on to the end of the program.
  void Requested(int signalNumber);

 private:
  void ReadSignal();

  stopsignal::Catcher catcher_;
  QSocketNotifier* notifier_;
  int received_ = 0;
};

}  // namespace lockgate
