/*
 * Tests the two host-side functions that need no reader: comparing templates at a level and
 * writing an image as a bitmap file. Matching uses generated templates and expects a null or
 * unreadable one to give the same code as a plain mismatch. The bitmap tests share a fixture with
 * a fresh directory for each test, so they can check both the returned code and what is left on
 * disk.
 */
#include "dactyl/fingerprint_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dactyl/dactyl.h"
#include "platform/file/file.h"
#include "tools/fp-templategen/templategen.h"

namespace dactyl {
namespace {

namespace fs = std::filesystem;

TEST(MatchTemplates, MatchesItselfAndRefusesWhatCannotBeRead) {
  // Two fingers with one impression each, so the second entry is a different finger and not
  // another view of the first.
  const auto corpus = templategen::MakeCorpus(8, 2, 1);
  const uint8_t* a = corpus[0].data();
  const uint8_t* b = corpus[1].data();
  templategen::TemplateFields empty;
  empty.minutiae = {{10, 10, 0, 5, 0}};
  // The zero count overrides the one minutia above, which makes the template unreadable.
  empty.countByte = 0;
  const auto unreadable = templategen::Encode(empty, templategen::ByteOrder::kBigEndian);

  EXPECT_EQ(MatchTemplates(a, a, 5), DACTYL_OK);
  EXPECT_EQ(MatchTemplates(a, a, 9), DACTYL_OK);
  EXPECT_EQ(MatchTemplates(a, b, 0), DACTYL_NO_MATCH);
  EXPECT_EQ(MatchTemplates(a, unreadable.data(), 1), DACTYL_NO_MATCH);
  EXPECT_EQ(MatchTemplates(unreadable.data(), a, 1), DACTYL_NO_MATCH);
  EXPECT_EQ(MatchTemplates(nullptr, a, 1), DACTYL_NO_MATCH);
  EXPECT_EQ(MatchTemplates(a, nullptr, 1), DACTYL_NO_MATCH);
}

class BitmapFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() /
           ("dactyl-bmp-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
  // The last byte is widened first because a value of 0x80 or more shifted by 24 does not fit in
  // an int. Bytes 36 04 00 00 give 0x36 + 0x400 = 1078.
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

TEST_F(BitmapFile, WritesABottomUpGreyBitmap) {
  std::vector<uint8_t> image(DACTYL_IMAGE_BYTES);
  // Modulo 256, column c of row r holds 7c + r. Neighbouring rows therefore differ by one, and the
  // first and last rows by 287 - 256 = 31, so rows written in the wrong order show up.
  for (size_t k = 0; k < image.size(); ++k) image[k] = static_cast<uint8_t>(k * 7 + k / 256);
  const fs::path path = dir_ / "finger.bmp";
  { std::ofstream(path) << std::string(100000, 'x'); }  // an older, longer file is replaced

  ASSERT_EQ(WriteImageBitmap(image.data(), path.string().c_str()), DACTYL_OK);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
  // 54 bytes of headers, 256 palette entries of 4 bytes and 256 * 288 pixels: 54 + 1024 + 73728 =
  // 74806.
  ASSERT_EQ(f.size(), 74806u);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  // Pixel data starts at 54 + 1024 = 1078. The value at 26 spans two 16-bit fields, one plane and
  // 8 bits per pixel. The file size at 2 is expected to be 0.
  const struct {
    size_t at;
    uint32_t value;
  } fields[] = {{2, 0},  {6, 0},  {10, 1078}, {14, 40}, {18, 256}, {22, 288}, {26, 1 | 8 << 16},
                {30, 0}, {34, 0}, {38, 0},    {42, 0},  {46, 0},   {50, 0}};
  for (const auto& field : fields) EXPECT_EQ(Le32(f, field.at), field.value) << field.at;
  // Each entry has equal blue, green and red and a zero fourth byte, so entry 255 reads
  // 0x00FFFFFF.
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(Le32(f, 54 + 4 * i), static_cast<uint32_t>(i * 0x010101)) << i;
  // The file's last row is the image's first; its first row the image's last.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 256, f.end() - 256));
  EXPECT_TRUE(std::equal(image.end() - 256, image.end(), f.begin() + 1078));
  // Row 100 from the top is stored as row 287 - 100 = 187 of the file.
  EXPECT_TRUE(std::equal(image.begin() + 100 * 256, image.begin() + 101 * 256,
                         f.begin() + 1078 + 187 * 256));
}

TEST_F(BitmapFile, AFileThatCannotBeCreatedGivesMinusSix) {
  std::vector<uint8_t> image(DACTYL_IMAGE_BYTES, 0x80);
  EXPECT_EQ(WriteImageBitmap(image.data(), (dir_ / "missing" / "x.bmp").string().c_str()),
            DACTYL_FILE_FAILED);
  // The path names the directory itself, which cannot be opened as a file to write.
  EXPECT_EQ(WriteImageBitmap(image.data(), dir_.string().c_str()), DACTYL_FILE_FAILED);
  EXPECT_EQ(WriteImageBitmap(image.data(), nullptr), DACTYL_FILE_FAILED);
  EXPECT_EQ(WriteImageBitmap(nullptr, (dir_ / "y.bmp").string().c_str()), DACTYL_FILE_FAILED);
  EXPECT_FALSE(fs::exists(dir_ / "y.bmp"));
  EXPECT_EQ(WriteImageBitmap(image.data(), ""), DACTYL_FILE_FAILED);
  const std::string overlong = (dir_ / std::string(5000, 'b')).string();
  EXPECT_EQ(WriteImageBitmap(image.data(), overlong.c_str()), DACTYL_FILE_FAILED);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(BitmapFile, AFullDiskLeavesNoPartOfABitmap) {
  using platform::file::testing::Fault;
  std::vector<uint8_t> image(DACTYL_IMAGE_BYTES, 0x80);
  { std::ofstream(dir_ / "earlier.bmp") << "earlier"; }
  // The fault is armed again before each write, one to a new name and one over an existing file,
  // as FailNext is meant for the next operation.
  for (const Fault fault : {Fault::kDiskFull, Fault::kShortWrite}) {
    platform::file::testing::FailNext(fault);
    EXPECT_EQ(WriteImageBitmap(image.data(), (dir_ / "new.bmp").string().c_str()),
              DACTYL_FILE_FAILED);
    platform::file::testing::FailNext(fault);
    EXPECT_EQ(WriteImageBitmap(image.data(), (dir_ / "earlier.bmp").string().c_str()),
              DACTYL_FILE_FAILED);
  }
  std::ifstream earlier(dir_ / "earlier.bmp");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier");
  // A single entry means that neither new.bmp nor a temporary file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(BitmapFile, AWriteThatFailsIsReportedNotTakenForSuccess) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::vector<uint8_t> image(DACTYL_IMAGE_BYTES, 0x80);
  // On Linux /dev/full can be opened, but writes to it fail for want of space.
  EXPECT_EQ(WriteImageBitmap(image.data(), "/dev/full"), DACTYL_FILE_FAILED);
}

}  // namespace
}  // namespace dactyl
