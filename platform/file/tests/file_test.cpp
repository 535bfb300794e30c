/*
 * Runs the file layer against real files in a temporary folder made for each test, and checks what
 * is left on disk: bytes, permissions, links and names. Failures are made to order: a test calls
 * FailNext, and the next matching write or rename inside the layer uses the fault up and reports
 * an error. Pending faults belong to the whole process, so they are cleared after each test. The
 * counter tests work on a pair of files and check that numbering goes on from the larger number
 * when one of them is lost, damaged or behind.
 */
#include "platform/file/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace platform::file {
namespace {

namespace fs = std::filesystem;
using testing::FailNext;
using testing::Fault;

constexpr fs::perms kReadableByAll =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Gives each test an empty folder of its own, so a test can compare the folder's full list of
// names and notice a temporary file left behind.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the X's in place, so it needs a string it may change, and
    // pattern holds the folder's path afterwards.
    std::string pattern = (fs::temp_directory_path() / "file-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // A fault that a test asked for but did not meet would otherwise strike the next test.
    testing::ClearFaults();
    fs::remove_all(dir_);
  }

  static void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static fs::perms PermissionsOf(const fs::path& path) {
    // symlink_status looks at the entry itself and does not follow a link. The mask drops the
    // set-id and sticky bits, so the result compares equal to plain read and write permissions.
    return fs::symlink_status(path).permissions() & fs::perms::all;
  }
  // Hidden names are listed too, so a leftover ".f.<random>.tmp" shows up. A set makes the
  // comparison independent of the order in which the folder is read.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

// Sets the process's umask for one scope.
class Umask {
 public:
  // umask returns the mask it replaces. The mask belongs to the whole process, so the destructor
  // must put it back, even when an ASSERT leaves the scope early.
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

// The faults that WriteAll meets. An append renames nothing, so kRenameRefused would stay pending
// there and no error would come back.
const Fault kWriteFaults[] = {Fault::kDiskFull, Fault::kShortWrite};
const Fault kEveryFault[] = {Fault::kDiskFull, Fault::kShortWrite, Fault::kRenameRefused};

TEST_F(FileTest, ReadsBackWhatWasWrittenAndTellsAMissingFile) {
  Descriptor created;
  ASSERT_FALSE(CreateExclusive(dir_ / "a", Permissions::kReadableByAll, created));
  const std::string bytes(100000, 'x');
  EXPECT_FALSE(WriteAll(created, bytes));
  EXPECT_FALSE(created.Close());
  std::string read;
  EXPECT_FALSE(ReadAll(dir_ / "a", read));
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(ReadAll(dir_ / "missing", read), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(CheckWritable(dir_ / "a"));
  EXPECT_EQ(CheckWritable(dir_ / "missing"), std::errc::no_such_file_or_directory);
}

TEST_F(FileTest, NewFilesHaveTheirPermissionsWhateverTheUmask) {
  // A plain open that asks for 0644 gets 0600 under mask 077 and no permissions at all under 0777,
  // so the modes checked below cannot come from the open alone. The mask, in decimal, keeps each
  // round's names apart.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
    const Umask scope(mask);
    const fs::path shared = dir_ / ("shared" + std::to_string(mask));
    const fs::path secret = dir_ / ("secret" + std::to_string(mask));
    const fs::path replaced = dir_ / ("replaced" + std::to_string(mask));
    const fs::path appended = dir_ / ("appended" + std::to_string(mask));
    const fs::path counter = dir_ / ("counter" + std::to_string(mask));
    Descriptor fd;
    ASSERT_FALSE(CreateExclusive(shared, Permissions::kReadableByAll, fd));
    ASSERT_FALSE(CreateExclusive(secret, Permissions::kOwnerOnly, fd));
    ASSERT_FALSE(ReplaceDurably(replaced, "r", Existing::kReplace, Permissions::kOwnerOnly));
    ASSERT_FALSE(AppendWhole(appended, "a\n", Permissions::kReadableByAll));
    const fs::path copy = dir_ / ("counter-copy" + std::to_string(mask));
    uint32_t taken = 0;
    CounterRepair repair;
    ASSERT_FALSE(TakeNextNumber(counter, copy, 9, Permissions::kReadableByAll, taken, repair));
    EXPECT_EQ(PermissionsOf(shared), kReadableByAll) << mask;
    EXPECT_EQ(PermissionsOf(secret), kOwnerOnly) << mask;
    EXPECT_EQ(PermissionsOf(replaced), kOwnerOnly) << mask;
    EXPECT_EQ(PermissionsOf(appended), kReadableByAll) << mask;
    EXPECT_EQ(PermissionsOf(counter), kReadableByAll) << mask;
    EXPECT_EQ(PermissionsOf(copy), kReadableByAll) << mask;
  }
}

TEST_F(FileTest, AnExclusiveCreateNeverFollowsOrReplacesWhatIsThere) {
  Put(dir_ / "taken", "kept");
  // The link's target does not exist. A create that followed the link would make "elsewhere",
  // which the last check rules out.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "dangling");
  for (const char* name : {"taken", "dangling"}) {
    Descriptor fd;
    EXPECT_EQ(CreateExclusive(dir_ / name, Permissions::kReadableByAll, fd),
              std::errc::file_exists);
    EXPECT_FALSE(fd.valid());
  }
  EXPECT_EQ(Get(dir_ / "taken"), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

TEST_F(FileTest, AReplaceSwapsInTheWholeContentAndReplacesAPlantedLink) {
  Put(dir_ / "victim", "precious");
  // The link stands where the new file is to go. Writing through it would destroy "victim"; a
  // rename over the name replaces the link itself.
  fs::create_symlink(dir_ / "victim", dir_ / "dump.txt");
  ASSERT_FALSE(ReplaceDurably(dir_ / "dump.txt", "new content", Existing::kReplace,
                              Permissions::kReadableByAll));
  EXPECT_FALSE(fs::is_symlink(dir_ / "dump.txt"));
  EXPECT_EQ(Get(dir_ / "dump.txt"), "new content");
  EXPECT_EQ(Get(dir_ / "victim"), "precious");
  EXPECT_EQ(Names(), (std::set<std::string>{"dump.txt", "victim"}));
}

TEST_F(FileTest, ARewriteFollowsTheLinkAndKeepsTheFilesPermissions) {
  Put(dir_ / "Option.ini", "old");
  // Mode 0640 differs from the 0644 that the call passes, so the check below can tell that the old
  // file's mode was kept and the argument was not used.
  fs::permissions(dir_ / "Option.ini", kOwnerOnly | fs::perms::group_read);
  fs::create_symlink(dir_ / "Option.ini", dir_ / "link.ini");
  ASSERT_FALSE(
      ReplaceDurably(dir_ / "link.ini", "new", Existing::kRewrite, Permissions::kReadableByAll));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
  EXPECT_EQ(Get(dir_ / "Option.ini"), "new");
  EXPECT_EQ(PermissionsOf(dir_ / "Option.ini"), kOwnerOnly | fs::perms::group_read);
  EXPECT_EQ(Names(), (std::set<std::string>{"Option.ini", "link.ini"}));
}

TEST_F(FileTest, ARewriteLeavesWhatIsNotAPlainFileAlone) {
  // Opening a pipe for writing waits until somebody reads from it, so a rewrite that simply opened
  // its target could hang here.
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(ReplaceDurably(dir_ / "pipe", "x", Existing::kRewrite, Permissions::kReadableByAll),
            std::errc::invalid_argument);
  EXPECT_EQ(ReplaceDurably(dir_ / "folder", "x", Existing::kRewrite, Permissions::kReadableByAll),
            std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_EQ(Names(), (std::set<std::string>{"folder", "pipe"}));
}

TEST_F(FileTest, AFailedReplaceLeavesTheOldFileAndNothingElse) {
  for (const Fault fault : kEveryFault) {
    for (const Existing existing : {Existing::kRewrite, Existing::kReplace}) {
      Put(dir_ / "f", "old");
      // With kShortWrite, 500 of the 1000 bytes reach the temporary file before the error; "f" is
      // untouched because the rename comes last.
      FailNext(fault);
      // Only the presence of an error is checked, as a refused rename and a full disk give
      // different codes.
      EXPECT_TRUE(ReplaceDurably(dir_ / "f", std::string(1000, 'n'), existing,
                                 Permissions::kReadableByAll));
      EXPECT_EQ(Get(dir_ / "f"), "old");
      EXPECT_EQ(Names(), std::set<std::string>{"f"});
    }
  }
  EXPECT_EQ(
      ReplaceDurably(dir_ / "missing" / "f", "x", Existing::kReplace, Permissions::kReadableByAll),
      std::errc::no_such_file_or_directory);
}

TEST_F(FileTest, AnAppendAddsAWholeLineOrNothing) {
  const fs::path log = dir_ / "20080501.LOG";
  ASSERT_FALSE(AppendWhole(log, "first\r\n", Permissions::kReadableByAll));
  for (const Fault fault : kWriteFaults) {
    // kShortWrite puts 13 of the line's 26 bytes into the log before it fails, so the append has
    // to cut the file back to its old 7 bytes.
    FailNext(fault);
    EXPECT_EQ(AppendWhole(log, "a line that does not fit\r\n", Permissions::kReadableByAll),
              std::errc::no_space_on_device);
    EXPECT_EQ(Get(log), "first\r\n");
  }
  ASSERT_FALSE(AppendWhole(log, "second\r\n", Permissions::kReadableByAll));
  EXPECT_EQ(Get(log), "first\r\nsecond\r\n");
  EXPECT_EQ(AppendWhole(dir_ / "missing" / "x.LOG", "lost", Permissions::kReadableByAll),
            std::errc::no_such_file_or_directory);
}

TEST_F(FileTest, AnAppendLeavesAnExistingFilesPermissionsAlone) {
  const fs::path log = dir_ / "20080501.LOG";
  Put(log, "earlier\n");
  fs::permissions(log, kOwnerOnly);
  // The permissions passed here are for a file the call creates; this one exists and stays at
  // 0600.
  ASSERT_FALSE(AppendWhole(log, "later\n", Permissions::kReadableByAll));
  EXPECT_EQ(Get(log), "earlier\nlater\n");
  EXPECT_EQ(PermissionsOf(log), kOwnerOnly);
}

// Adds the counter's two files, which do not exist until a test puts them there or calls Take.
class CounterTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    counter_ = dir_ / "cardno";
    copy_ = dir_ / "cardno.copy";
  }
  std::error_code Take(uint32_t last_allowed = 1000000) {
    return TakeNextNumber(counter_, copy_, last_allowed, Permissions::kReadableByAll, taken_,
                          repair_);
  }

  fs::path counter_;
  fs::path copy_;
  uint32_t taken_ = 0;
  CounterRepair repair_;
};

TEST_F(CounterTest, HandsOutEachNumberOnceUpToTheLastAllowedAndKeepsItTwice) {
  ASSERT_FALSE(Take(3));
  EXPECT_EQ(taken_, 1u);
  EXPECT_TRUE(repair_.started);
  EXPECT_EQ(Get(counter_), "0000000001\n");
  EXPECT_EQ(Get(copy_), "0000000001\n");
  ASSERT_FALSE(Take(3));
  EXPECT_EQ(taken_, 2u);
  EXPECT_FALSE(repair_.started || repair_.restored);
  ASSERT_FALSE(Take(3));
  // After 1, 2 and 3 the limit is reached. The refusal comes before any write, so both files stay
  // at 3.
  EXPECT_EQ(Take(3), std::errc::value_too_large);
  EXPECT_EQ(Get(counter_), "0000000003\n");
  EXPECT_EQ(PermissionsOf(copy_), kReadableByAll);
}

// Either file lost, emptied or damaged, or the two left one apart by a crash between their
// writes: numbering goes on from the larger number either holds, and both are whole again.
TEST_F(CounterTest, GoesOnFromEitherFileAndRepairsTheOther) {
  // nullopt means the file is missing, which is a different case from an empty one. In restored is
  // what the call should report about its repair.
  struct Case {
    std::optional<std::string> counter, copy;
    bool restored;
  };
  // "12\n" counts as damaged because a record has exactly 11 bytes. In the last two cases both
  // files hold numbers, so nothing is reported as restored: the larger, 41, wins and 42 is written
  // to both.
  const std::vector<Case> cases = {
      {std::nullopt, "0000000041\n", true},
      {"0000000041\n", std::nullopt, true},
      {"", "0000000041\n", true},
      {"0000000041\n", "garbage", true},
      {"12\n", "0000000041\n", true},
      {"0000000041\n", "0000000040\n", false},
      {"0000000040\n", "0000000041\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter.value_or("(none)") + " / " + c.copy.value_or("(none)"));
    // Both files go first, or a case with a missing file would find the one the round before left.
    fs::remove(counter_);
    fs::remove(copy_);
    if (c.counter) Put(counter_, *c.counter);
    if (c.copy) Put(copy_, *c.copy);
    ASSERT_FALSE(Take());
    EXPECT_EQ(taken_, 42u);
    EXPECT_FALSE(repair_.started);
    EXPECT_EQ(repair_.restored, c.restored);
    EXPECT_EQ(Get(counter_), "0000000042\n");
    EXPECT_EQ(Get(copy_), "0000000042\n");
  }
}

TEST_F(CounterTest, RefusesWhenNeitherFileHoldsANumberButOneHoldsSomethingElse) {
  for (const char* damaged :
       {"12\n", "000000000x\n", "00000000012", "0000000001\nx", "-000000001\n"}) {
    for (const bool copyDamaged : {false, true}) {
      SCOPED_TRACE(std::string(damaged) + (copyDamaged ? " in the copy" : ""));
      fs::remove(counter_);
      fs::remove(copy_);
      Put(copyDamaged ? copy_ : counter_, damaged);
      taken_ = 0;
      EXPECT_EQ(Take(), std::errc::bad_message);
      EXPECT_EQ(Get(copyDamaged ? copy_ : counter_), damaged);
      EXPECT_EQ(taken_, 0u);
    }
  }
}

TEST_F(CounterTest, AFailedWriteNeverGoesBack) {
  // Half of 0000100000 written over 0000099999 reads 0000199999: more than was handed out.
  Put(counter_, "0000099999\n");
  Put(copy_, "0000099999\n");
  uint32_t highest = 99999;
  for (const Fault fault : kWriteFaults) {
    // TakeNextNumber stops at the first write that fails, so copy_ still holds its old number when
    // the next Take reads both files.
    FailNext(fault);
    EXPECT_TRUE(Take());
    ASSERT_FALSE(Take());
    // Greater, not one more: a failed write may leave a gap in the numbers but must not repeat
    // one.
    EXPECT_GT(taken_, highest);
    highest = taken_;
  }
}

TEST_F(FileTest, AnIdentityNamesTheFileNotTheName) {
  const fs::path file = dir_ / "f";
  Put(file, "a");
  FileIdentity before, again, after;
  ASSERT_FALSE(IdentityOf(file, before));
  ASSERT_FALSE(IdentityOf(file, again));
  EXPECT_EQ(before, again);
  // The new file is made while the old one still exists, so the two cannot share an identity.
  ASSERT_FALSE(ReplaceDurably(file, "b", Existing::kReplace, Permissions::kReadableByAll));
  ASSERT_FALSE(IdentityOf(file, after));
  EXPECT_FALSE(before == after);
  fs::remove(file);
  EXPECT_EQ(IdentityOf(file, after), std::errc::no_such_file_or_directory);
}

TEST_F(FileTest, AFaultIsMetAsOftenAsAskedAndThenNoMore) {
  Descriptor fd;
  ASSERT_FALSE(CreateExclusive(dir_ / "f", Permissions::kReadableByAll, fd));
  FailNext(Fault::kDiskFull, 2);
  EXPECT_EQ(WriteAll(fd, "a"), std::errc::no_space_on_device);
  EXPECT_EQ(WriteAll(fd, "b"), std::errc::no_space_on_device);
  EXPECT_FALSE(WriteAll(fd, "c"));
  FailNext(Fault::kShortWrite);
  EXPECT_EQ(WriteAll(fd, "defg"), std::errc::no_space_on_device);
  FailNext(Fault::kRenameRefused);
  testing::ClearFaults();
  EXPECT_FALSE(WriteAll(fd, "h"));
  // The two full-disk writes left nothing, "c" went in whole, the short write left "de" of "defg",
  // and "h" followed.
  EXPECT_EQ(Get(dir_ / "f"), "cdeh");
}

}  // namespace
}  // namespace platform::file
