// The shipped library as a caller sees it: loaded by name, two exports, nothing else visible.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dactyl/dactyl.h"
#include "platform/cabi/tests/test_heap.h"
#include "tools/fp-templategen/templategen.h"

namespace {

class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(DACTYL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  void* handle_ = nullptr;
};

TEST_F(SharedLibrary, ExportsMatchFingerAndImgData2BMP) {
  using Match = int32_t (*)(const uint8_t*, const uint8_t*, int32_t);
  using ToBmp = int32_t (*)(const uint8_t*, const char*);
  auto match = reinterpret_cast<Match>(dlsym(handle_, "MatchFinger"));
  auto toBmp = reinterpret_cast<ToBmp>(dlsym(handle_, "ImgData2BMP"));
  ASSERT_NE(match, nullptr);
  ASSERT_NE(toBmp, nullptr);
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
  ASSERT_NE(mkdtemp(directory.data()), nullptr);
  const std::string file = directory + "/finger.bmp";
  std::vector<uint8_t> image(DACTYL_IMAGE_BYTES);
  int32_t result = DACTYL_OK;
  {
    testheap::MemoryRefusal refusal;
    result = toBmp(image.data(), file.c_str());
  }
  EXPECT_EQ(result, DACTYL_FILE_FAILED);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(toBmp(image.data(), file.c_str()), DACTYL_OK);  // and works once memory is back
  std::filesystem::remove_all(directory);
}

TEST_F(SharedLibrary, KeepsItsInternalsHidden) {
  for (const char* name :
       {"_ZN6dactyl14MatchTemplatesEPKhS1_i", "_ZN6dactyl7matcher10PointAngleEii",
        "_ZN10templategen6EncodeERKNS_14TemplateFieldsENS_9ByteOrderE"}) {
    EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
  }
}

}  // namespace
