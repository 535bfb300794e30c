// The process-wide objects a door-lock request works with, handed from the program entry to the
// main window, the request service and each request handler. Everything here outlives them all.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/datetime/datetime.h"

namespace lockgate {

class TBaseDoorlock;
class TBaseDoorlockRecordManager;
class TLogFile;
class TOption;
class TSysOption;

struct TRequestContext {
  TOption& Option;
  TSysOption& SysOption;
  TLogFile& LogFile;
  // The lock driver; absent when none was created, and then every card operation fails.
  TBaseDoorlock* Doorlock;
  // The card record store; absent when none was created, and then every store operation fails.
  TBaseDoorlockRecordManager* RecordManager;
  // One value for all connections: set by IssueCard requests, read after every answer.
  std::atomic<bool>& KeepConnection;
  // Held for the whole of a request, and by anything else that drives the encoder or the store
  // (the lock test dialog, closing the encoder at the end), so that they see one user at a time.
  std::mutex& RequestLock;
  // The local time; replaced by tests.
  std::function<datetime::DateTime()> Now = datetime::Now;
};

}  // namespace lockgate
