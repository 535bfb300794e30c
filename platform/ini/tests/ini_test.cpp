/*
 * Exercises ini::IniFile against real files. Each test gets a scratch directory of its own,
 * usually puts exact bytes into one file there, reads or writes through IniFile, and then compares
 * values, raw bytes, file modes or the directory's listing. Raw bytes matter because a write must
 * leave everything but its own line as it was. Checks of permissions move into an unprivileged
 * child process when the program runs as root, and failures are forced with a file size limit or
 * an injected fault. The umask, the limit and the signal handler belong to the whole process, so
 * the test that changes one puts it back.
 */
#include "platform/ini/ini.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file/file.h"

namespace {

namespace fs = std::filesystem;

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable string, and afterwards the
    // pattern holds the real name.
    std::string pattern = (fs::temp_directory_path() / "ini-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // mkdtemp leaves the directory to its owner alone (0700). It is opened to 0755 so that the
    // unprivileged child of a root run can reach the file inside.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    path_ = dir_ / "Option.ini";
  }
  void TearDown() override {
    // A test may have taken away the right to write in the directory, and without it an ordinary
    // user could not delete the entries.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  // Binary mode keeps line endings as given. The temporary stream closes at the end of the
  // statement, so the bytes are in the file before anything reads it.
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Get() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Lists the whole directory, so a temporary file left behind by a write shows up. The order is
  // unspecified, which does no harm while tests expect one entry at most.
  std::vector<fs::path> Entries() const {
    return {fs::directory_iterator(dir_), fs::directory_iterator()};
  }

  fs::path dir_;
  fs::path path_;
};

// Runs check as an ordinary user: root passes every permission test, so under root the check
// runs in a child process that has given up its privileges.
template <typename Check>
bool AsUnprivilegedUser(Check check) {
  if (geteuid() != 0) return check();
  pid_t child = fork();
  if (child == 0) {
    const uid_t nobody = 65534;
    // The group goes first: once setuid has given up root, the process may no longer change its
    // group.
    bool dropped = setgid(nobody) == 0 && setuid(nobody) == 0;
    // The answer travels as the exit status, 0 for true. _exit skips the exit handlers and stream
    // buffers copied from the parent, and an expectation that failed in here would be lost to it,
    // so checks return a bool.
    _exit(dropped && check() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each line stands for a parsing rule: blanks around key and value, comments, a line without an
// equals sign, an empty key, a section and a key repeated in another case, and quotes that are
// paired, single or unbalanced.
const char kProfile[] =
    "glob=1\n"
    "; settings of the door-lock interface\n"
    "[SysOption]\n"
    " DoorlockPortNo = 0x22B6 \n"
    "Password=\t mirvek  \n"
    "; HandPortNo=7\n"
    "NoEquals\n"
    "=orphan\n"
    "[ sysoption ]\n"
    "HandPortNo=1234\n"
    "[DoorlockOption]\n"
    "PortName=\"COM3\"\n"
    "Server='(local)'\n"
    "EncoderName=\"unbalanced\n"
    "DT=\n"
    "dt=second\n";

// Every read passes "fallback" as its default, so that word as the expected value means the key
// must not be found.
struct ReadCase {
  const char* section;
  const char* key;
  const char* expected;
};

const ReadCase kReadCases[] = {
    {"SysOption", "doorlockportno", "0x22B6"},
    {"SYSOPTION", "Password", "mirvek"},
    {"SysOption", "HandPortNo", "fallback"},  // only the first [SysOption] counts
    {"SysOption", "glob", "fallback"},        // keys before any section belong to none
    {"SysOption", "NoEquals", "fallback"},
    {"SysOption", "; HandPortNo", "fallback"},
    {"DoorlockOption", "PortName", "COM3"},
    {"DoorlockOption", "Server", "(local)"},
    {"DoorlockOption", "EncoderName", "\"unbalanced"},
    {"DoorlockOption", "DT", ""},  // the first DT, though empty
    {"Missing", "PortName", "fallback"},
};

TEST_F(IniTest, ReadsAsTheProfileFunctionsDo) {
  std::string lf = kProfile;
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The same table must hold for LF endings, for CRLF endings and for a UTF-8 byte order mark
  // before the first line.
  for (const std::string& text : {lf, crlf, "\xEF\xBB\xBF" + lf}) {
    Put(text);
    ini::IniFile file(path_);
    for (const ReadCase& c : kReadCases) {
      // The first eight bytes of the text tell in a failure message which of the variants was
      // read.
      EXPECT_EQ(file.ReadString(c.section, c.key, "fallback"), c.expected)
          << c.section << "/" << c.key << " in " << testing::PrintToString(text.substr(0, 8));
    }
  }
}

TEST_F(IniTest, ReadingNeverCreatesAnything) {
  // Neither constructing an IniFile nor reading from it may need the file to exist; each read
  // gives the caller's fallback.
  ini::IniFile missing(path_);
  EXPECT_EQ(missing.ReadString("SysOption", "Password", "x"), "x");
  EXPECT_EQ(missing.ReadInteger("SysOption", "DoorlockPortNo", 8886), 8886);
  EXPECT_TRUE(missing.ReadBool("SysOption", "WriteLog", true));
  EXPECT_TRUE(Entries().empty());

  ini::IniFile directory(dir_);  // exists but cannot be read as a file
  EXPECT_EQ(directory.ReadString("SysOption", "Password", "x"), "x");
}

TEST_F(IniTest, ReadsIntegersAndBooleans) {
  struct Case {
    const char* value;
    int32_t expected;  // fallback is 77
  };
  // 0x22B6 is 8192 + 512 + 176 + 6 = 8886. Hexadecimal may fill all 32 bits and is taken as two's
  // complement, so 0xFFFFFFFF is -1, while decimal 2147483648 is one above INT32_MAX and falls
  // back. A sign goes with decimal digits alone: -0x10 falls back too.
  const Case cases[] = {
      {"8886", 8886},
      {"0x22B6", 8886},
      {"0X22b6", 8886},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"-2147483648", INT32_MIN},
      {"0xFFFFFFFF", -1},
      {"yes", 77},
      {"", 77},
      {"12abc", 77},
      {"1.5", 77},
      {"0x", 77},
      {"0xG1", 77},
      {"0x100000000", 77},
      {"2147483648", 77},
      {"--1", 77},
      {"+-1", 77},
      {"-", 77},
      {"- 1", 77},
      {"$22B6", 77},
      {"-0x10", 77},
  };
  for (const Case& c : cases) {
    Put(std::string("[S]\nk=") + c.value + "\n");
    ini::IniFile file(path_);
    EXPECT_EQ(file.ReadInteger("S", "k", 77), c.expected) << c.value;
    // With true as the fallback, text that is no number gives true, and so does any number but
    // zero. No row expects 0, so false is tested below.
    EXPECT_EQ(file.ReadBool("S", "k", true), c.expected != 0) << c.value;
  }
  // "yes" is not a number, so either fallback comes back unchanged; -1 shows that any value but
  // zero counts as true.
  Put("[S]\nyes=yes\nzero=0\nminus=-1\n");
  ini::IniFile file(path_);
  EXPECT_TRUE(file.ReadBool("S", "yes", true));
  EXPECT_FALSE(file.ReadBool("S", "yes", false));
  EXPECT_FALSE(file.ReadBool("S", "zero", true));
  EXPECT_TRUE(file.ReadBool("S", "minus", false));
}

TEST_F(IniTest, WritingCreatesFileAndSectionsWithCrLf) {
  ini::IniFile file(path_);
  file.WriteString("SysOption", "Password", "mirvek");
  file.WriteInteger("SysOption", "DoorlockPortNo", 8886);
  file.WriteBool("DoorlockOption", "UseNativeDoorlockDb", true);
  file.WriteBool("DoorlockOption", "SaveDoorlockRecord", false);
  // Sections and keys stand in the order of their first write, booleans are stored as 1 and 0, and
  // a file made from nothing gets CRLF endings.
  EXPECT_EQ(Get(),
            "[SysOption]\r\nPassword=mirvek\r\nDoorlockPortNo=8886\r\n"
            "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=0\r\n");
  EXPECT_EQ(file.ReadInteger("sysoption", "doorlockportno", 0), 8886);
}

TEST_F(IniTest, WritingOneKeyLeavesEveryOtherByte) {
  const std::string before =
      "; front desk 3\n"
      "[SysOption]\n"
      "  Password = old  \n"
      "Unknown=kept\n"
      "; closing comment of SysOption\n"
      "\n"
      "[DoorlockOption]\n"
      "PortName=COM2\n"
      "[Third]";  // no line ending at the end of the file
  Put(before);
  ini::IniFile file(path_);

  // The name matches in any case, but the file's own spelling, its indent and the blanks around
  // the equals sign stay. The blanks after the old value go with it.
  file.WriteString("sysoption", "PASSWORD", "new value");
  // A new key goes after the last key line of its section, ahead of the closing comment and the
  // blank line.
  file.WriteString("SysOption", "WriteLog", "0");
  // The last line has no ending, so one must be added first, or the key would run into "[Third]".
  file.WriteString("Third", "A", "1");
  file.WriteString("Fourth", "B", "2");
  EXPECT_EQ(Get(),
            "; front desk 3\n"
            "[SysOption]\n"
            "  Password = new value\n"
            "Unknown=kept\n"
            "WriteLog=0\n"
            "; closing comment of SysOption\n"
            "\n"
            "[DoorlockOption]\n"
            "PortName=COM2\n"
            "[Third]\n"
            "A=1\n"
            "[Fourth]\n"
            "B=2\n");
}

TEST_F(IniTest, NewLinesTakeTheFileLineEnding) {
  Put("[SysOption]\r\nPassword=x\r\n; note\r\n");
  ini::IniFile file(path_);
  file.WriteString("SysOption", "WriteLog", "1");
  file.WriteString("DoorlockOption", "DT", "");
  // An empty value keeps the key with nothing after the equals sign; it does not remove the line.
  file.WriteString("SysOption", "Password", "");
  EXPECT_EQ(Get(),
            "[SysOption]\r\nPassword=\r\nWriteLog=1\r\n; note\r\n[DoorlockOption]\r\nDT=\r\n");
}

TEST_F(IniTest, WritesGoToTheFirstOfDuplicateSectionsAndKeys) {
  Put("[S]\nk=1\nk=2\n[s]\nk=3\nj=4\n");
  ini::IniFile file(path_);
  file.WriteString("S", "k", "9");
  // j exists in the second [s] alone. Reading looks no further than the first section of a name,
  // so the write has to add j there to be read back.
  file.WriteString("S", "j", "8");
  EXPECT_EQ(Get(), "[S]\nk=9\nk=2\nj=8\n[s]\nk=3\nj=4\n");
}

TEST_F(IniTest, RefusesNamesAndValuesThatWouldNotReadBack) {
  ini::IniFile file(path_);
  // Blanks at either end would be trimmed on reading, "]" would end the section name early, "="
  // would split the key, a leading "[" or ";" would turn the line into a section or a comment, and
  // a line break would start a new line.
  const std::pair<std::string, std::string> bad_names[] = {
      {"", "k"},    {"S", ""},   {" S", "k"}, {"S", "k "},  {"S]", "k"},
      {"S", "k=v"}, {"S", "[k"}, {"S", ";k"}, {"S\n", "k"}, {"S", "k\r"},
  };
  for (const auto& [section, key] : bad_names) {
    EXPECT_THROW(file.WriteString(section, key, "v"), std::invalid_argument)
        << section << "/" << key;
  }
  EXPECT_THROW(file.WriteString("S", "k", "line\r\n[S]\r\nPassword=x"), std::invalid_argument);
  // The refusal comes before anything is written, so no empty file appears.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(IniTest, KeepsPermissionsAndWritesThroughSymbolicLinks) {
  Put("[S]\nk=1\n");
  // 0640 differs from the 0644 a new file gets, so a write that replaced the file without carrying
  // its mode over would be noticed.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::path link = dir_ / "link.ini";
  fs::create_symlink(path_, link);

  // Replacing the name that was opened would turn the link into a plain file and leave its target
  // old, so both are checked.
  ini::IniFile(link).WriteString("S", "k", "2");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Get(), "[S]\nk=2\n");
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A new file is readable by all, whatever the umask would allow.
  mode_t old_mask = umask(077);
  ini::IniFile(dir_ / "new.ini").WriteString("S", "k", "1");
  umask(old_mask);
  EXPECT_EQ(fs::status(dir_ / "new.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // Unless it holds a secret, whatever the umask would allow.
  old_mask = umask(0);
  ini::IniFile(dir_ / "secret.ini", platform::file::Permissions::kOwnerOnly)
      .WriteString("S", "k", "1");
  umask(old_mask);
  EXPECT_EQ(fs::status(dir_ / "secret.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(IniTest, WriteThatCannotReachTheFileNamesFileAndReason) {
  // Constructing on a path without a parent directory raises nothing; the error comes with the
  // write.
  ini::IniFile nowhere(dir_ / "missing-directory" / "Option.ini");
  try {
    nowhere.WriteString("S", "k", "v");
    FAIL() << "wrote into a missing directory";
  } catch (const ini::WriteError& error) {
    std::string message = error.what();
    EXPECT_NE(message.find((dir_ / "missing-directory" / "Option.ini").string()),
              std::string::npos);
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  }
}

TEST_F(IniTest, ReadOnlyFileIsRefusedAndUnchanged) {
  Put("[S]\nk=1\n");
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // A writable directory would let a rename replace the file; the file's own mode must count.
  fs::permissions(dir_, fs::perms::all);
  bool refused = AsUnprivilegedUser([&] {
    try {
      ini::IniFile(path_).WriteString("S", "k", "2");
      return false;
    } catch (const ini::WriteError& error) {
      // Under root this runs in the child, so the message is judged here and only a bool goes
      // back.
      return std::string(error.what()).find("Permission denied") != std::string::npos;
    }
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(Get(), "[S]\nk=1\n");
}

TEST_F(IniTest, FailedWriteLeavesTheOldFileAndNoLeftovers) {
  // A file size limit fails the write of the temporary file the way a full disk does.
  const std::string before = "[S]\nk=1\n";
  Put(before);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // Writing past the limit raises SIGXFSZ, which kills the process by default. Ignored, it lets
  // the write fail with an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // The old content is 8 bytes and fits; the new one, with its value of 200 characters, does not.
  // Lowering the soft limit alone lets an ordinary user raise it again.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(ini::IniFile(path_).WriteString("S", "k", std::string(200, 'x')), ini::WriteError);
  // The limit holds for every file this process writes, so it is lifted before the checks go on.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(Get(), before);
  EXPECT_EQ(Entries(), std::vector<fs::path>{path_});

  using platform::file::testing::Fault;
  for (const Fault fault : {Fault::kShortWrite, Fault::kRenameRefused}) {
    // The fault is set anew in each round, just before the write it is meant for.
    platform::file::testing::FailNext(fault);
    EXPECT_THROW(ini::IniFile(path_).WriteString("S", "k", "2"), ini::WriteError);
    EXPECT_EQ(Get(), before);
    EXPECT_EQ(Entries(), std::vector<fs::path>{path_});
  }
}

TEST_F(IniTest, UnwritableDirectoryRefusesTheWrite) {
  Put("[S]\nk=1\n");
  if (geteuid() == 0) {
    // Under root the writing child has user id 65534. Owning the file, it could write to it, which
    // leaves the directory as the sole obstacle.
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);  // the writer's own file
  }
  // Without write permission here, no temporary file can be created beside the original or renamed
  // over it.
  fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  bool refused = AsUnprivilegedUser([&] {
    try {
      ini::IniFile(path_).WriteString("S", "k", "2");
      return false;
    } catch (const ini::WriteError&) {
      return true;
    }
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(Get(), "[S]\nk=1\n");
  EXPECT_EQ(Entries(), std::vector<fs::path>{path_});
}

// Gives names such as T3 or K12, used for sections and keys alike.
std::string Numbered(char prefix, int number) {
  std::string name(1, prefix);
  name += std::to_string(number);
  return name;
}

TEST_F(IniTest, SimultaneousWritesOfDifferentKeysAreAllKept) {
  constexpr int kThreads = 6;
  constexpr int kKeys = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Each thread has its own IniFile on the same path, so nothing kept in one object can order
      // the 6 * 15 = 90 writes. A write based on a stale copy of the file would drop another
      // thread's key, which then reads as -1 below.
      ini::IniFile file(path_);
      for (int k = 0; k < kKeys; ++k) {
        // k stays below 100, so every value is unique: T3/K7 holds 307, and a mixed-up key shows.
        file.WriteInteger(Numbered('T', t), Numbered('K', k), t * 100 + k);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ini::IniFile file(path_);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(file.ReadInteger(Numbered('T', t), Numbered('K', k), -1), t * 100 + k);
    }
  }
}

}  // namespace
