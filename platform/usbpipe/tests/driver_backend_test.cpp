/*
 * Checks the driver backend against a scripted driver. A test sets FakeDriver's paths, refusals
 * and scripts, opens a device through the backend and compares the results with what the driver
 * recorded. Start turns a script into the signs that overlapped I/O gives, namely a return value,
 * a last error and a completion event, and may leave an outcome that GetOverlappedResult finds by
 * the OVERLAPPED's address and CancelIo can abort. The events and waits are real, so cases that
 * run into the timeout keep it short.
 */
#include "platform/usbpipe/driver_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

namespace usbpipe::driver {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

const std::string kPath =
    R"(\\?\usb#vid_04da&pid_1001#5&1a2b3c&0&1#{76228c66-9584-42d3-9632-ebad0a230d13})";

// How the stand-in driver answers a request.
enum class Answer {
  kAtOnce,              // completes before the call returns
  kLater,               // pending, then completes
  kFailedButSignalled,  // reports failure, yet signals the completion event
  kFailed,              // reports failure at once (error `error`)
  kNever,               // pending until cancelled
};

struct Script {
  Answer answer = Answer::kAtOnce;
  // Used by kFailed and kFailedButSignalled; the other answers set their own codes.
  DWORD error = ERROR_GEN_FAILURE;
  std::vector<uint8_t> data;  // what a read gives
};

// A driver that records what reaches it. Handles are the indexes of the paths it opened.
class FakeDriver : public DriverCalls {
 public:
  std::vector<std::string> paths = {kPath};
  std::set<std::string> refused;  // paths that do not open
  std::vector<std::string> opened;
  // A set, so its size counts distinct handles. The device's event never appears in it, because
  // that is closed by a direct system call.
  std::set<HANDLE> closed;
  Script control, write, read;
  struct Request {
    HANDLE device;
    DWORD code;
    std::vector<uint8_t> in;
    DWORD out_size;
  };
  std::vector<Request> requests;
  std::vector<std::pair<HANDLE, std::vector<uint8_t>>> written;
  std::vector<HANDLE> cancelled;

  HANDLE HandleOf(const std::string& path) const {
    for (size_t i = 0; i < opened.size(); ++i) {
      // Handles count from 1 in the order of opening, so none is null: with nothing refused, the
      // device file is 1, PIPE01 is 2 and PIPE00 is 3. A refused path is not recorded and takes no
      // number.
      if (opened[i] == path) return reinterpret_cast<HANDLE>(i + 1);
    }
    return INVALID_HANDLE_VALUE;
  }

  std::vector<std::string> InterfacePaths(const GUID& interface_class) override {
    asked_class = interface_class;
    return paths;
  }
  HANDLE OpenFile(const std::string& path) override {
    if (refused.contains(path)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    opened.push_back(path);
    return reinterpret_cast<HANDLE>(opened.size());
  }
  BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD in_size, void*,
                       DWORD out_size, OVERLAPPED* overlapped) override {
    const auto* bytes = static_cast<const uint8_t*>(in);
    // Recorded before the script decides the answer, so requests that fail are listed too;
    // WriteFile does the same with its data.
    requests.push_back({device, code, {bytes, bytes + in_size}, out_size});
    return Start(control, overlapped, 0);
  }
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, OVERLAPPED* overlapped) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    written.push_back({file, {bytes, bytes + size}});
    return Start(write, overlapped, size);
  }
  BOOL ReadFile(HANDLE, void* buffer, DWORD size, OVERLAPPED* overlapped) override {
    // Gives at most what the buffer holds. The script's data is not used up, so each read starts
    // again from its first byte.
    const DWORD moved = std::min<DWORD>(size, read.data.size());
    std::copy_n(read.data.begin(), moved, static_cast<uint8_t*>(buffer));
    return Start(read, overlapped, moved);
  }
  BOOL GetOverlappedResult(HANDLE, OVERLAPPED* overlapped, DWORD* transferred, BOOL) override {
    const auto found = outcomes.find(overlapped);
    // A refused operation leaves no outcome, so asking for its result fails the test. This holds
    // the backend to returning directly when a call fails with anything but ERROR_IO_PENDING.
    if (found == outcomes.end()) {
      ADD_FAILURE() << "the result of an operation that never started";
      return FALSE;
    }
    const Outcome outcome = found->second;
    *transferred = outcome.moved;
    if (outcome.error == ERROR_SUCCESS) return TRUE;
    // The wait flag is ignored. An operation that was never cancelled would come back at once with
    // ERROR_IO_PENDING instead of blocking.
    SetLastError(outcome.error);
    return FALSE;
  }
  BOOL CancelIo(HANDLE file) override {
    cancelled.push_back(file);
    // Aborts whatever is pending, on any handle. Finished outcomes keep their result, as a cancel
    // that comes too late changes nothing.
    for (auto& [overlapped, outcome] : outcomes) {
      if (outcome.error == ERROR_IO_PENDING) outcome.error = ERROR_OPERATION_ABORTED;
    }
    return TRUE;
  }
  BOOL CloseHandle(HANDLE file) override {
    closed.insert(file);
    return TRUE;
  }

  GUID asked_class{};

 private:
  struct Outcome {
    DWORD error;
    DWORD moved;
  };

  // The outcome is stored before the event is signalled, so a result is ready as soon as a wait
  // succeeds. An entry left at the same address by an earlier operation is overwritten.
  BOOL Start(const Script& script, OVERLAPPED* overlapped, DWORD moved) {
    switch (script.answer) {
      case Answer::kAtOnce:
        outcomes[overlapped] = {ERROR_SUCCESS, moved};
        SetEvent(overlapped->hEvent);
        return TRUE;
      case Answer::kLater:
        outcomes[overlapped] = {ERROR_SUCCESS, moved};
        // Signalled before the call even returns, so the backend sees a pending operation whose
        // first wait succeeds immediately.
        SetEvent(overlapped->hEvent);
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
      case Answer::kFailedButSignalled:
        outcomes[overlapped] = {script.error, 0};
        SetEvent(overlapped->hEvent);
        SetLastError(script.error);
        return FALSE;
      case Answer::kFailed:
        // Neither an outcome nor a signal: a caller that waits anyway, as Announce does, runs into
        // its timeout.
        SetLastError(script.error);
        return FALSE;
      case Answer::kNever:
        outcomes[overlapped] = {ERROR_IO_PENDING, 0};
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    return FALSE;
  }

  std::map<OVERLAPPED*, Outcome> outcomes;
};

// Zero except for four scattered bytes, so a shifted or shortened copy would show up in the
// comparison.
Announcement SampleAnnouncement() {
  Announcement announcement{};
  announcement[0] = 1;
  announcement[2] = 0x16;
  announcement[6] = 2;
  announcement[8] = 1;
  return announcement;
}

class DriverBackendTest : public ::testing::Test {
 protected:
  Opened OpenReader() { return OpenFirst(*backend); }

  // Declared before the backend, so it is built first and destroyed last; the backend keeps only a
  // reference to it.
  FakeDriver driver;
  std::unique_ptr<Backend> backend = MakeDriverBackend(driver);
};

TEST_F(DriverBackendTest, OpensTheFirstInterfaceOfTheDriversClassAndItsTwoPipes) {
  // A second interface is present but must not be touched; the list of opened files below shows
  // only the first path and its pipes.
  driver.paths.push_back(kPath + "-second");
  Opened opened = OpenReader();
  ASSERT_EQ(opened.result, Result::kOk) << opened.error;
  EXPECT_TRUE(IsEqualGUID(driver.asked_class, kInterfaceClass));
  EXPECT_THAT(driver.opened, ElementsAre(kPath, kPath + "\\PIPE01", kPath + "\\PIPE00"));
  opened.device.reset();
  // The device file and the two pipes.
  EXPECT_EQ(driver.closed.size(), 3u);
}

TEST_F(DriverBackendTest, NoInterfaceIsNotFoundAndADeviceFileThatDoesNotOpenFailsTheOpen) {
  driver.paths.clear();
  EXPECT_EQ(OpenReader().result, Result::kNotFound);
  driver.paths = {kPath};
  driver.refused = {kPath};
  const Opened opened = OpenReader();
  EXPECT_EQ(opened.result, Result::kOpenFailed);
  // The refusal sets ERROR_FILE_NOT_FOUND, which is 2; finding it in the text shows that the error
  // was read before another call replaced it.
  EXPECT_THAT(opened.error, HasSubstr("system error 2"));
}

TEST_F(DriverBackendTest, APipeThatDidNotOpenFailsItsTransfersWithoutReachingTheDriver) {
  driver.refused = {kPath + "\\PIPE00"};
  Opened opened = OpenReader();
  ASSERT_EQ(opened.result, Result::kOk);
  std::array<uint8_t, 8> buffer{};
  EXPECT_EQ(opened.device->Read(buffer, 100ms).result, Result::kNoPipe);
  EXPECT_THAT(opened.device->LastError(), HasSubstr("PIPE00"));
  const std::array<uint8_t, 2> frame{0x7E, 0x7E};
  EXPECT_EQ(opened.device->Write(frame, 100ms).result, Result::kOk);
  opened.device.reset();
  // Only the device file and PIPE01 are closed. The pipe that did not open is
  // INVALID_HANDLE_VALUE, which must not be passed to CloseHandle.
  EXPECT_EQ(driver.closed.size(), 2u);
}

TEST_F(DriverBackendTest, TheAnnouncementIsTheDriversControlRequestOnTheDeviceFile) {
  Opened opened = OpenReader();
  ASSERT_EQ(opened.result, Result::kOk);
  const Announcement announcement = SampleAnnouncement();
  EXPECT_EQ(opened.device->Announce(announcement, 100ms), Result::kOk);
  ASSERT_EQ(driver.requests.size(), 1u);
  EXPECT_EQ(driver.requests[0].device, driver.HandleOf(kPath));
  // Built by CTL_CODE: 0x22 shifted left by 16 is 0x220000, function 0x805 shifted left by 2 is
  // 0x2014, and the method and access bits are zero.
  EXPECT_EQ(driver.requests[0].code, 0x222014u);
  EXPECT_THAT(driver.requests[0].in, ElementsAreArray(announcement));
  EXPECT_EQ(driver.requests[0].out_size, 10u);
}

// A request reported as failed still counts when its event is signalled in time; one whose
// event stays unsignalled counts as timed out after the wait.
TEST_F(DriverBackendTest, AnAnnouncementCountsOnceItsEventIsSignalled) {
  struct Case {
    Answer answer;
    Result expected;
  };
  for (const Case& c :
       {Case{Answer::kLater, Result::kOk}, Case{Answer::kFailedButSignalled, Result::kOk},
        Case{Answer::kFailed, Result::kTimeout}, Case{Answer::kNever, Result::kTimeout}}) {
    FakeDriver fresh;
    fresh.control.answer = c.answer;
    // The backend is a temporary and is gone after this statement. The device goes on working
    // because it refers to `fresh`, not to the backend.
    Opened opened = OpenFirst(*MakeDriverBackend(fresh));
    ASSERT_EQ(opened.result, Result::kOk);
    EXPECT_EQ(opened.device->Announce(SampleAnnouncement(), 20ms), c.expected)
        << static_cast<int>(c.answer);
    // Only a request still running is cancelled.
    EXPECT_EQ(fresh.cancelled.size(), c.answer == Answer::kNever ? 1u : 0u);
  }
}

TEST_F(DriverBackendTest, TransfersMoveTheBytesOnTheirOwnPipes) {
  // The read is pending first while the write keeps the default of completing at once, so both
  // ways of succeeding pass through Finish.
  driver.read.data = {0x7E, 0x01, 0x02};
  driver.read.answer = Answer::kLater;
  Opened opened = OpenReader();
  ASSERT_EQ(opened.result, Result::kOk);
  const std::array<uint8_t, 3> frame{0x7E, 0x10, 0x7E};
  const Transfer written = opened.device->Write(frame, 100ms);
  EXPECT_EQ(written.result, Result::kOk);
  EXPECT_EQ(written.length, 3u);
  ASSERT_EQ(driver.written.size(), 1u);
  EXPECT_EQ(driver.written[0].first, driver.HandleOf(kPath + "\\PIPE01"));
  EXPECT_THAT(driver.written[0].second, ElementsAreArray(frame));

  std::array<uint8_t, 512> buffer{};
  const Transfer read = opened.device->Read(buffer, 100ms);
  EXPECT_EQ(read.result, Result::kOk);
  // The buffer holds 512 bytes but the driver has 3, so the length must come from the operation's
  // result and not from the buffer size.
  ASSERT_EQ(read.length, 3u);
  EXPECT_THAT(std::span(buffer).first(3), ElementsAre(0x7E, 0x01, 0x02));
}

TEST_F(DriverBackendTest, FailedTransfersMapToTheLayersResults) {
  struct Case {
    Answer answer;
    DWORD error;
    Result expected;
  };
  // The first five cases fail at the start and return without waiting, signalled or not. Only
  // kNever waits out its 20 ms, is cancelled and turns the resulting abort into kTimeout; its
  // error field is not used.
  for (const Case& c : {Case{Answer::kFailed, ERROR_GEN_FAILURE, Result::kIoError},
                        Case{Answer::kFailedButSignalled, ERROR_GEN_FAILURE, Result::kIoError},
                        Case{Answer::kFailed, ERROR_DEVICE_NOT_CONNECTED, Result::kDeviceGone},
                        Case{Answer::kFailedButSignalled, ERROR_DEV_NOT_EXIST, Result::kDeviceGone},
                        Case{Answer::kFailed, ERROR_SEM_TIMEOUT, Result::kTimeout},
                        Case{Answer::kNever, ERROR_SUCCESS, Result::kTimeout}}) {
    FakeDriver fresh;
    fresh.read = {c.answer, c.error, {0x7E}};
    // Both directions get the same script, so the read and the write must map to the same result.
    // For kNever each is cancelled once, hence the two cancels expected below.
    fresh.write = fresh.read;
    Opened opened = OpenFirst(*MakeDriverBackend(fresh));
    ASSERT_EQ(opened.result, Result::kOk);
    std::array<uint8_t, 4> buffer{};
    EXPECT_EQ(opened.device->Read(buffer, 20ms).result, c.expected) << c.error;
    EXPECT_EQ(opened.device->Write(buffer, 20ms).result, c.expected) << c.error;
    EXPECT_THAT(opened.device->LastError(), HasSubstr("system error"));
    // Only an operation still running is cancelled.
    EXPECT_EQ(fresh.cancelled.size(), c.answer == Answer::kNever ? 2u : 0u);
  }
}

// Wine has no reader driver: the real calls find no interface.
TEST(SystemDriverTest, WithoutTheDriverNoReaderIsFound) {
  // Goes through SystemDriverCalls and the real SetupAPI lookup, so it holds only on a machine
  // where no interface of the reader's class is present.
  std::unique_ptr<Backend> backend = MakeSystemBackend();
  EXPECT_TRUE(backend->Enumerate().empty());
  EXPECT_EQ(OpenFirst(*backend).result, Result::kNotFound);
}

}  // namespace
}  // namespace usbpipe::driver
