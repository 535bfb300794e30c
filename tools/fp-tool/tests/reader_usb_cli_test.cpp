// fp-tool's reader commands on port 0 as a technician runs them: the tool is its own process
// with the shipped library's libusb inside, and the reader's driver form is emulated by
// umockdev in this test's process (the tool inherits the test bed through its environment).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dactyl/dactyl.h"
#include "dactyl/tests/emulated_reader.h"
#include "sim/reader/reader.h"
#include "tools/fp-templategen/templategen.h"
#include "tools/fp-tool/tests/tool_run.h"

namespace {

using fptool::testing::FileBytes;
using fptool::testing::FpTool;
using fptool::testing::ToolRun;

class ReaderUsbCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(dactyl::testing::EmulatedPipeReader::Available(&why)) << why;
    std::string pattern = (std::filesystem::temp_directory_path() / "fp-tool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const auto corpus = templategen::MakeCorpus(43, 1, 1);
    std::copy(corpus[0].begin(), corpus[0].end(), finger_.begin());
    reader_.SetFingerWait(std::chrono::milliseconds(0));
    emulated_ = std::make_unique<dactyl::testing::EmulatedPipeReader>(reader_);
  }
  void TearDown() override {
    if (emulated_) {
      EXPECT_TRUE(emulated_->pipe().faults().empty());
    }
    std::filesystem::remove_all(dir_);
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  readersim::Template finger_;
  readersim::Reader reader_;
  std::unique_ptr<dactyl::testing::EmulatedPipeReader> emulated_;
};

TEST_F(ReaderUsbCli, TakesAnImageAndATemplateFromTheReaderBehindItsDriver) {
  const ToolRun nothing = FpTool({"image", Path("none.bmp")});
  EXPECT_EQ(nothing.status, 1) << "no finger on the sensor";
  EXPECT_NE(nothing.errors.find("(result -1)"), std::string::npos) << nothing.errors;

  reader_.PlaceFinger(finger_);
  const ToolRun image = FpTool({"image", Path("finger.bmp")});
  ASSERT_EQ(image.status, 0) << image.errors;
  EXPECT_EQ(image.output, "image written to " + Path("finger.bmp") + "\n");
  const std::vector<uint8_t> bitmap = FileBytes(Path("finger.bmp"));
  ASSERT_EQ(bitmap.size(), 74806u);
  // The file's last row is the image's first.
  const readersim::Image expected = readersim::ImageOfFinger(finger_);
  EXPECT_TRUE(std::equal(bitmap.end() - DACTYL_IMAGE_WIDTH, bitmap.end(), expected.begin()));

  ASSERT_EQ(FpTool({"capture", Path("captured.tpl"), "--port", "0"}).status, 0);
  EXPECT_EQ(FileBytes(Path("captured.tpl")), std::vector<uint8_t>(finger_.begin(), finger_.end()));
  EXPECT_EQ(FpTool({"beep", "--port", "0", "--beep", "2"}).output, "beeped\n");
  EXPECT_EQ(reader_.beeps(), std::vector<uint8_t>{2});
}

}  // namespace
