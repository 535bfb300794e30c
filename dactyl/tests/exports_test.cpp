// The shipped library as a caller sees it: loaded by name, thirty exports and nothing else
// visible, and the exports working the reader simulator on a serial port.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "dactyl/dactyl.h"
#include "dactyl/tests/reader_fixture.h"
#include "platform/cabi/tests/test_heap.h"
#include "tools/fp-templategen/templategen.h"

namespace {

// These names are looked up exactly as spelled, and the list is kept by hand: an export added to
// the library is checked for only once its name is added here.
constexpr const char* kExports[] = {"CheckDevice",
                                    "CheckFPCardTemplate",
                                    "DownPassword",
                                    "EraseFPCard",
                                    "GenFPCharacter",
                                    "GenFPTemplate",
                                    "GetFPCardTemplate",
                                    "GetFPCharacter",
                                    "GetFPImage",
                                    "GetFPTemplate",
                                    "Get_Version",
                                    "ImgData2BMP",
                                    "IssueAccessControlFPCard",
                                    "IssueFPCard",
                                    "IssueFPCardByTemplate",
                                    "IssueFPCardGetTemplate",
                                    "MatchFinger",
                                    "PopCard",
                                    "ReadCard",
                                    "ReadCardId",
                                    "ReadCardType",
                                    "ReadTemplateBuffer",
                                    "ReaderBeep",
                                    "SetHookWindow",
                                    "UploadFPTemplate",
                                    "VerifyFPCard",
                                    "VerifyFingerprint",
                                    "VerifyFingerprintByTemplate",
                                    "WriteCard",
                                    "WriteTemplateBuffer"};

class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves the library's undefined functions during the load, so a missing dependency
    // fails here and not at some later call. RTLD_LOCAL keeps its symbols out of the global scope.
    handle_ = dlopen(DACTYL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle can still be
    // null here.
    if (handle_) dlclose(handle_);
  }
  void* handle_ = nullptr;
};

TEST_F(SharedLibrary, ExportsEveryNameUndecorated) {
  for (const char* name : kExports) EXPECT_NE(dlsym(handle_, name), nullptr) << name;
  using Match = int32_t (*)(const uint8_t*, const uint8_t*, int32_t);
  using ToBmp = int32_t (*)(const uint8_t*, const char*);
  // dlsym returns an untyped address, so the compiler cannot check these signatures: they have to
  // be kept equal to the declarations in dactyl.h by hand.
  auto match = reinterpret_cast<Match>(dlsym(handle_, "MatchFinger"));
  auto toBmp = reinterpret_cast<ToBmp>(dlsym(handle_, "ImgData2BMP"));
  const auto corpus = templategen::MakeCorpus(4, 1, 1);
  EXPECT_EQ(match(corpus[0].data(), corpus[0].data(), 5), DACTYL_OK);
  std::vector<uint8_t> image(DACTYL_IMAGE_BYTES);
  EXPECT_EQ(toBmp(image.data(), "/nonexistent-dir/x.bmp"), DACTYL_FILE_FAILED);
}

TEST_F(SharedLibrary, RunningOutOfMemoryGivesTheFailureCodeAndNoFile) {
  using ToBmp = int32_t (*)(const uint8_t*, const char*);
  auto toBmp = reinterpret_cast<ToBmp>(dlsym(handle_, "ImgData2BMP"));
  ASSERT_NE(toBmp, nullptr);
  std::string directory = (std::filesystem::temp_directory_path() / "dactyl-XXXXXX").string();
  // mkdtemp writes the unique name over the six X's in place, which is why it gets the string's
  // own writable buffer.
  ASSERT_NE(mkdtemp(directory.data()), nullptr);
  const std::string file = directory + "/finger.bmp";
  std::vector<uint8_t> image(DACTYL_IMAGE_BYTES);
  int32_t result = DACTYL_OK;
  {
    // The refusal covers this one call. The path and the image are allocated before the block, and
    // the result is checked after it, because the assertions may need memory themselves.
    testheap::MemoryRefusal refusal;
    result = toBmp(image.data(), file.c_str());
  }
  EXPECT_EQ(result, DACTYL_FILE_FAILED);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(toBmp(image.data(), file.c_str()), DACTYL_OK);  // and works once memory is back
  std::filesystem::remove_all(directory);
}

// Null is the passing answer here, so each mangled name has to follow its function's signature:
// after a change of namespace, name or parameters the old spelling would no longer test anything.
TEST_F(SharedLibrary, KeepsItsInternalsHidden) {
  for (const char* name :
       {"_ZN6dactyl14MatchTemplatesEPKhS1_i", "_ZN6dactyl7matcher10PointAngleEii",
        "_ZN6dactyl14ProcessLibraryEv", "_ZN4wire5frame6EncodeESt4spanIKhLm18446744073709551615EE",
        "_ZN10templategen6EncodeERKNS_14TemplateFieldsENS_9ByteOrderE"}) {
    EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
  }
}

// The hook is a plain function pointer with no context argument for a fixture, so what it receives
// is kept at namespace scope and cleared in SetUp.
std::vector<uint32_t> hook_messages;
void RecordHook(uint32_t message, uintptr_t, intptr_t) { hook_messages.push_back(message); }

class Exports : public dactyl::testing::ReaderOnComPort {
 protected:
  static constexpr int32_t kPort = 4;

  Exports() : ReaderOnComPort(kPort) {}

  void SetUp() override {
    ReaderOnComPort::SetUp();
    hook_messages.clear();
  }

  void TearDown() override {
    // The hook is registered with the library and not with this fixture, so it is reset by a call
    // of its own, made before the base class takes the port down.
    SetHookWindow(kPort, nullptr);
    ReaderOnComPort::TearDown();
  }
};

TEST_F(Exports, IssueAndVerifyAFingerprintCardOnASerialPort) {
  // Success is the port number coming back, not a result code.
  EXPECT_EQ(SetHookWindow(kPort, RecordHook), kPort);
  // The reserved arguments count for nothing.
  ASSERT_EQ(IssueFPCardByTemplate(kPort, 0x7777, -1, 1, 2, finger(0).data()), DACTYL_OK);
  EXPECT_EQ(CheckFPCardTemplate(kPort, 1), DACTYL_OK);
  // Fingers 0 and 1 are two impressions of one finger, so the card issued with 0 accepts 1; finger
  // 2 is a different one and must be turned down.
  reader().PlaceFinger(finger(1));
  EXPECT_EQ(VerifyFPCard(kPort, 1, 999), DACTYL_OK);
  reader().PlaceFinger(finger(2));
  EXPECT_NE(VerifyFPCard(kPort, 1, 999), DACTYL_OK);
  EXPECT_FALSE(hook_messages.empty());

  uint8_t templ[DACTYL_TEMPLATE_BYTES] = {};
  ASSERT_EQ(GetFPCardTemplate(kPort, 1, templ), DACTYL_OK);
  EXPECT_TRUE(std::equal(finger(0).begin(), finger(0).end(), templ));

  uint8_t id[DACTYL_CARD_ID_BYTES] = {};
  EXPECT_EQ(ReadCardId(kPort, id), DACTYL_OK);
  EXPECT_EQ(
      std::vector<uint8_t>(id, id + 4),
      (std::vector<uint8_t>(dactyl::testing::kCardId.begin(), dactyl::testing::kCardId.end())));
  uint8_t version[DACTYL_VERSION_BYTES] = {};
  EXPECT_EQ(Get_Version(kPort, version), DACTYL_OK);
  // On a serial port the version call gives back the four bytes of its own request, FF 00 F3 00,
  // whatever version the reader has.
  EXPECT_EQ(std::vector<uint8_t>(version, version + 4),
            (std::vector<uint8_t>{0xFF, 0x00, 0xF3, 0x00}));
}

// The exports' USB paths go to the system's HID and USB devices; with no reader attached each
// gives 4 at once, without a try at the serial reader.
TEST_F(Exports, UsbPathsWithoutAReaderAttachedGiveFourPromptly) {
  // One buffer serves both reads below, so it has the size of the larger result, the image.
  uint8_t buffer[DACTYL_IMAGE_BYTES];
  int32_t length = 0;
  const auto start = std::chrono::steady_clock::now();
  // On a USB port this call answers without looking for a device, so it succeeds even here, where
  // the calls after it fail.
  EXPECT_EQ(CheckDevice(DACTYL_PORT_HID), DACTYL_OK);
  EXPECT_EQ(ReaderBeep(DACTYL_PORT_HID, 1), DACTYL_DEVICE_FAILED);
  EXPECT_EQ(ReadTemplateBuffer(DACTYL_PORT_PIPE, buffer), DACTYL_DEVICE_FAILED);
  EXPECT_EQ(GenFPTemplate(DACTYL_PORT_PIPE), DACTYL_DEVICE_FAILED);
  EXPECT_EQ(GetFPImage(buffer, &length), DACTYL_DEVICE_FAILED);
  EXPECT_EQ(length, 0) << "no upload was asked for";
  // Far below any exchange's wait, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(reader().requests().empty());
}

}  // namespace
