#include "platform/file/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/file/file_internal.h"

namespace platform::file {
namespace {

using internal::Error;
using internal::MeetFault;

// ---- Plain calls -----------------------------------------------------------------------------

std::error_code LastError() { return {errno, std::system_category()}; }

mode_t ModeOf(Permissions permissions) {
  return permissions == Permissions::kOwnerOnly ? S_IRUSR | S_IWUSR
                                                : S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
}

// Opens with O_CREAT | O_EXCL and then sets the mode itself, since the mode given to open passes
// through the umask.
std::error_code CreateNew(const std::filesystem::path& path, int flags, Permissions permissions,
                          Descriptor& created) {
  const mode_t mode = ModeOf(permissions);
  Descriptor fd(open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return LastError();
  if (fchmod(fd.get(), mode) != 0) {
    const std::error_code error = LastError();
    unlink(path.c_str());
    return error;
  }
  created = std::move(fd);
  return {};
}

// Opens the file as it is, or creates it when it is missing. Telling the two apart is what lets
// a new file get its exact mode without touching the mode of one that was already there.
std::error_code OpenOrCreate(const std::filesystem::path& path, int flags, Permissions permissions,
                             Descriptor& opened) {
  // A file removed or created by someone else between the two tries is simply tried again.
  constexpr int kAttempts = 3;
  std::error_code error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Descriptor fd(open(path.c_str(), flags | O_CLOEXEC));
    if (fd.valid()) {
      opened = std::move(fd);
      return {};
    }
    if (errno != ENOENT) return LastError();
    error = CreateNew(path, flags, permissions, opened);
    if (error != std::errc::file_exists) return error;
  }
  return error;
}

std::error_code Sync(const Descriptor& fd) {
  return fsync(fd.get()) == 0 ? std::error_code() : LastError();
}

std::error_code Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MeetFault(testing::Fault::kRenameRefused)) return Error(std::errc::permission_denied);
  return rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastError();
}

// Makes a rename in the directory last; the rename has happened whether or not this works.
void SyncDirectory(const std::filesystem::path& file) {
  const std::filesystem::path directory = file.has_parent_path() ? file.parent_path() : ".";
  const Descriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

// ---- Replacing a file ------------------------------------------------------------------------

// A new file beside target, named ".<target's name>.<random>.tmp".
std::error_code CreateBeside(const std::filesystem::path& target, Permissions permissions,
                             std::filesystem::path& temporary, Descriptor& created) {
  constexpr int kAttempts = 16;
  std::error_code error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temporary = internal::TemporaryBeside(target);
    error = CreateNew(temporary, O_WRONLY, permissions, created);
    if (error != std::errc::file_exists) return error;
  }
  return error;
}

// Gives the new file the mode and owner of the one it replaces. Only root may give a file away;
// anyone else owns what they create already.
std::error_code TakeOver(const Descriptor& fd, const struct stat& old) {
  if (fchmod(fd.get(), old.st_mode & 07777) != 0) return LastError();
  if (fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) return LastError();
  return {};
}

}  // namespace

// ---- The calls -------------------------------------------------------------------------------

namespace internal {

std::error_code LockExclusive(const Descriptor& fd) {
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return LastError();
  }
  return {};
}

std::error_code OpenCounter(const std::filesystem::path& path, Permissions permissions,
                            Descriptor& fd) {
  return OpenOrCreate(path, O_RDWR, permissions, fd);
}

std::error_code ReadCounter(const Descriptor& fd, CounterRead& read) {
  char text[internal::kCounterRecordSize + 1];
  const ssize_t got = pread(fd.get(), text, sizeof text, 0);
  if (got < 0) return LastError();
  read = internal::ParseCounter({text, static_cast<std::size_t>(got)});
  return {};
}

// The whole record over the old one, which has the same size, then to the disk: a crash can
// lose a number but never hand one out twice. A write that stops part-way leaves the new number's
// first digits before the old one's last ones, which is never less than the old number.
std::error_code WriteCounter(const Descriptor& fd, uint32_t last) {
  if (lseek(fd.get(), 0, SEEK_SET) != 0) return LastError();
  if (std::error_code error = WriteAll(fd, internal::CounterRecord(last))) return error;
  if (ftruncate(fd.get(), internal::kCounterRecordSize) != 0) return LastError();
  return Sync(fd);
}

std::error_code CloseDescriptor(int fd) { return close(fd) == 0 ? std::error_code() : LastError(); }

std::error_code WriteSome(const Descriptor& fd, const char* data, std::size_t size,
                          std::size_t& written) {
  for (;;) {
    const ssize_t count = write(fd.get(), data, size);
    if (count >= 0) {
      written = static_cast<std::size_t>(count);
      return {};
    }
    if (errno != EINTR) return LastError();
  }
}

}  // namespace internal

std::error_code ReadAll(const std::filesystem::path& path, std::string& content) {
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return LastError();
  content.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t count = read(fd.get(), buffer, sizeof buffer);
    if (count == 0) return {};
    if (count < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

std::error_code CheckWritable(const std::filesystem::path& path) {
  const Descriptor fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return fd.valid() ? std::error_code() : LastError();
}

std::error_code IdentityOf(const std::filesystem::path& path, FileIdentity& identity) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return LastError();
  identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  return {};
}

std::error_code CreateExclusive(const std::filesystem::path& path, Permissions permissions,
                                Descriptor& created) {
  return CreateNew(path, O_WRONLY, permissions, created);
}

std::error_code ReplaceDurably(const std::filesystem::path& path, std::string_view content,
                               Existing existing, Permissions permissions) {
  std::filesystem::path target = path;
  std::optional<struct stat> old;
  if (existing == Existing::kRewrite) {
    target = internal::FollowLink(path);
    struct stat status {};
    if (stat(target.c_str(), &status) == 0) {
      // A rename would put a plain file where a device, a pipe or a folder stood.
      if (S_ISDIR(status.st_mode)) return Error(std::errc::is_a_directory);
      if (!S_ISREG(status.st_mode)) return Error(std::errc::invalid_argument);
      // The rename alone would get past the file's own write permission.
      if (std::error_code error = CheckWritable(target)) return error;
      old = status;
    } else if (errno != ENOENT) {
      return LastError();
    }
  }

  std::filesystem::path temporary;
  Descriptor fd;
  if (std::error_code error = CreateBeside(target, permissions, temporary, fd)) return error;
  std::error_code error;
  if (old) error = TakeOver(fd, *old);
  if (!error) error = WriteAll(fd, content);
  if (!error) error = Sync(fd);
  if (!error) error = fd.Close();
  if (!error) error = Rename(temporary, target);
  if (error) {
    unlink(temporary.c_str());
    return error;
  }
  SyncDirectory(target);
  return {};
}

std::error_code AppendWhole(const std::filesystem::path& path, std::string_view line,
                            Permissions permissions) {
  Descriptor fd;
  if (std::error_code error = OpenOrCreate(path, O_WRONLY | O_APPEND, permissions, fd)) {
    return error;
  }
  // The lock keeps the old length true for as long as the line is written; a file system that
  // has no locks still gets the line.
  internal::LockExclusive(fd);
  struct stat before {};
  if (fstat(fd.get(), &before) != 0) return LastError();
  if (std::error_code error = WriteAll(fd, line)) {
    [[maybe_unused]] const int cut = ftruncate(fd.get(), before.st_size);
    return error;
  }
  return fd.Close();
}

}  // namespace platform::file
