// The gateway's program entry: the process-wide objects in their start-up order, the window, and
// the end sequence. The command line only asks for help, the version, or where the files live.

#include <QApplication>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lockgate/base/InitialAdminPasswordUnit.h"
#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/PromptBoxUnit.h"
#include "lockgate/base/RequestContextUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/host/Console.h"
#include "lockgate/host/MainFormDialogsUnit.h"
#include "lockgate/host/MainFormUnit.h"
#include "lockgate/host/RequestServiceUnit.h"
#include "lockgate/host/SignalStopUnit.h"
#include "lockgate/lock/BaseDoorlockRecordManagerUnit.h"
#include "lockgate/lock/BaseDoorlockUnit.h"
#include "lockgate/lock/DoorlockRecordManagerUnit.h"
#include "lockgate/lock/KelvDoorlockUnit.h"

namespace {

using lockgate::TScreen;

// Platforms that draw nowhere a person could see (QT_QPA_PLATFORM, as a service runs the program).
constexpr std::string_view kPlatformsWithoutScreen[] = {"offscreen", "minimal"};

TScreen ScreenOfThisRun() {
  const std::string platform = QGuiApplication::platformName().toStdString();
  for (const std::string_view without : kPlatformsWithoutScreen) {
    if (platform == without) return TScreen::kNone;
  }
  return TScreen::kShown;
}

// Option.ini, the daily log and the record store live beside the executable unless the command
// line or the environment puts them elsewhere, wherever the installed tree was put.
std::filesystem::path ExecutableDirectory() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lockgate;
  const StartOptions start =
      ParseStartOptions(std::vector<std::string>(argv + 1, argv + argc),
                        std::getenv(kStateDirectoryVariable), ExecutableDirectory());
  if (start.exitStatus) return *start.exitStatus;
  if (const auto notice = DrawOffscreenWithoutDisplay()) std::cerr << *notice << std::endl;
  KeepLockCoreFilesIn(start.stateDirectory);
  const std::filesystem::path& directory = start.stateDirectory;
  const std::filesystem::path optionFile = directory / "Option.ini";

  TOption Option(optionFile);
  Option.Load();
  const std::filesystem::path installFile = InstallSettingsPath(directory);
  const std::optional<std::string> initialPassword = ReadInitialAdminPassword(installFile);
  TSysOption SysOption(optionFile, initialPassword ? *initialPassword : UnknowablePassword());
  const std::vector<std::string> refusedSettings = SysOption.Load();
  TLogFile LogFile(TLogFile::PathForDay(directory, datetime::Now()), SysOption);
  for (const std::string& line : refusedSettings) LogFile.Write(line);
  if (!initialPassword) {
    LogFile.Write("安装文件中没有初始管理员密码 (InitialAdminPassword): " + installFile.string());
  }

  // The card record store, open before anything can issue a card: Client.db, or the hotel's
  // shared database that RecordStore names. When it does not open the log says why, and each
  // store operation then fails on its own.
  std::unique_ptr<TBaseDoorlockRecordManager> RecordManager =
      TDoorlockRecordManager::Open(SysOption.RecordStore, directory, LogFile);

  // Qt reads no option of ours: the command line has been dealt with.
  int qtArgumentCount = 1;
  QApplication application(qtArgumentCount, argv);
  UseGatewayFont();
  if (!UseQtChineseTranslations())
    LogFile.Write("找不到 Qt 的中文翻译 (qtbase_zh_CN)，标准按钮显示英文");
  // The window's own loop decides when the program ends, also while only a message box shows.
  QApplication::setQuitOnLastWindowClosed(false);
  TSignalStop signalStop;

  std::atomic<bool> KeepConnection{false};
  // Held by every request, and by whatever else drives the encoder or changes its settings.
  std::mutex RequestLock;
  // The lock driver, opened once here whether or not the encoder answers (the log tells); it
  // goes before the store and the log, which it writes to.
  std::unique_ptr<TBaseDoorlock> Doorlock =
      std::make_unique<TKelvDoorlock>(Option, LogFile, RequestLock);
  const TRequestContext context{
      Option, SysOption, LogFile, Doorlock.get(), RecordManager.get(), KeepConnection, RequestLock};
  // The service is the program's; the window shows it while it runs. It goes before the driver,
  // which its requests use.
  TRequestService service(context);
  bool served = false;
  try {
    const bool encoderOpen = service.OpenEncoder();
    served = StartInterface(context, service, MainFormDialogs(context, directory), signalStop,
                            ScreenOfThisRun(), [&](uint16_t listenerPort) {
                              std::cout << ServingLine(listenerPort, Option.PortName, encoderOpen,
                                                       LogFile.FileName())
                                        << std::endl;
                            });
  } catch (const std::exception& e) {
    LogFile.Write(e.what());
    std::cout << StoppedLine(EXIT_FAILURE) << std::endl;
    return EXIT_FAILURE;
  }
  if (!served) std::cerr << "lockgate: " << service.ListenerFailure() << std::endl;
  // The listener has stopped; a request still running holds the lock, and the encoder is closed
  // only after it.
  std::lock_guard requestsDone(RequestLock);
  if (Doorlock) Doorlock->ClosePort();
  const int status = served ? EXIT_SUCCESS : EXIT_FAILURE;
  std::cout << StoppedLine(status) << std::endl;
  return status;
}
