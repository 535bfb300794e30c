// Files written so that a crash, a full disk or a stranger's link in a shared folder never leaves
// a half-written file behind or writes somewhere else: an owned descriptor, a write that takes
// every byte, a replace by rename, an exclusive create, a counter kept twice under a lock, and an
// append that adds a whole line or nothing.
//
// Errors come back as std::error_code in the system category (empty on success), so message()
// is the operating system's own text. Files created here get the permissions asked for whatever
// the process's umask says.
//
// testing::FailNext makes the next writes or renames fail on purpose, so the tests of the code
// built on these calls can watch what a full disk or a refused rename does to it. It costs one
// atomic read per write while no fault is asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::file {

enum class Permissions {
  kReadableByAll,  // rw-r--r--
  kOwnerOnly,      // rw-------, for anything holding a secret
};

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and says whether that worked: a write error the system reports late shows here.
  std::error_code Close();

 private:
  int fd_ = -1;
};

// Writes every byte at the descriptor's position, going on after interrupted or partial writes.
std::error_code WriteAll(const Descriptor& fd, std::string_view bytes);

// The whole content of the file; no_such_file_or_directory when it does not exist.
std::error_code ReadAll(const std::filesystem::path& path, std::string& content);

// Whether the file could be opened for writing now (it must exist).
std::error_code CheckWritable(const std::filesystem::path& path);

// Which file a name stands for now: two names (or one name at two moments) with the same
// identity are the same file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
// no_such_file_or_directory when nothing has the name.
std::error_code IdentityOf(const std::filesystem::path& path, FileIdentity& identity);

// Creates the file for writing; fails with file_exists when anything has that name, a dangling
// symbolic link included, so nothing is ever written through a link someone planted.
std::error_code CreateExclusive(const std::filesystem::path& path, Permissions permissions,
                                Descriptor& created);

// What ReplaceDurably does with what stands at the path already.
enum class Existing {
  // As if the file were rewritten where it is: a symbolic link is followed to the file it names,
  // that file must be a writable plain file, and the new content keeps its permissions and owner.
  kRewrite,
  // The new file takes the name, whatever held it before (a link is replaced, not followed).
  kReplace,
};

// Gives the file the content, all or nothing: the content goes to a new file beside it (a name
// nobody can predict, created exclusively), is synced to the disk and renamed over the file, and
// the directory is synced so the rename lasts. When anything fails the file is as it was and no
// new file is left behind. A file created anew gets permissions.
std::error_code ReplaceDurably(const std::filesystem::path& path, std::string_view content,
                               Existing existing, Permissions permissions);

// Appends the line in one write, holding an exclusive lock on the file (creating it when it is
// missing). When the write fails part-way the file is cut back to its old length, so nobody ever
// reads part of a line.
std::error_code AppendWhole(const std::filesystem::path& path, std::string_view line,
                            Permissions permissions);

// A counter kept in two files, the file and its copy, each holding the last number handed out as
// ten digits and a line end; a missing or empty file holds nothing. Takes the next number under
// an exclusive lock on both and has it in both on the disk before returning it, so a number is
// never handed out twice, across crashes, across processes, and when either file is lost or
// damaged: the larger number the two hold counts (they differ by one after a crash between their
// writes), and the file that was missing, empty or damaged is written again. Fails with
// bad_message when neither holds a number and something else stands in one of them, and with
// value_too_large once last_allowed has been handed out; a failure hands out nothing.
struct CounterRepair {
  bool started = false;   // neither file held a number: this is the first one handed out
  bool restored = false;  // one of them was missing, empty or damaged and has been rewritten
};
std::error_code TakeNextNumber(const std::filesystem::path& path, const std::filesystem::path& copy,
                               uint32_t last_allowed, Permissions permissions, uint32_t& taken,
                               CounterRepair& repair);

namespace testing {

enum class Fault {
  kDiskFull,       // a write takes nothing and fails with ENOSPC
  kShortWrite,     // a write takes half of its bytes, then the disk is full
  kRenameRefused,  // a rename fails with EACCES
};

// The next count writes (or renames) anywhere in the process meet the fault.
void FailNext(Fault fault, int count = 1);
// Drops the faults that have not been met yet.
void ClearFaults();

}  // namespace testing
}  // namespace platform::file
