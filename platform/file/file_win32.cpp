// The Windows back-end. A Descriptor holds a C run-time descriptor over a Win32 file handle, so
// the interface stays the same on both systems; every call works on the handle. Windows has no
// modes: a new file gets what its folder gives (Permissions asks for nothing more), and a file
// marked read-only counts as not writable. The system's own error codes come back, except for
// the conditions callers tell apart (a missing file, a file that exists), which come back as the
// portable std::errc values.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/file/file_internal.h"

namespace platform::file {
namespace {

using internal::Error;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code SystemError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Error(std::errc::no_such_file_or_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Error(std::errc::file_exists);
    default:
      return {static_cast<int>(code), std::system_category()};
  }
}

std::error_code LastError() { return SystemError(GetLastError()); }

HANDLE HandleOf(const Descriptor& fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd.get())); }

// Opens or creates the file; the descriptor then owns the handle.
std::error_code Open(const std::filesystem::path& path, DWORD access, DWORD share,
                     DWORD disposition, DWORD attributes, Descriptor& opened) {
  const HANDLE handle =
      CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return Error(std::errc::too_many_files_open);
  }
  opened = Descriptor(fd);
  return {};
}

std::error_code Sync(const Descriptor& fd) {
  return FlushFileBuffers(HandleOf(fd)) ? std::error_code() : LastError();
}

std::error_code SeekTo(const Descriptor& fd, int64_t offset) {
  LARGE_INTEGER position{};
  position.QuadPart = offset;
  return SetFilePointerEx(HandleOf(fd), position, nullptr, FILE_BEGIN) ? std::error_code()
                                                                       : LastError();
}

std::error_code CutAt(const Descriptor& fd, int64_t length) {
  if (std::error_code error = SeekTo(fd, length)) return error;
  return SetEndOfFile(HandleOf(fd)) ? std::error_code() : LastError();
}

std::error_code Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (internal::MeetFault(testing::Fault::kRenameRefused)) {
    return Error(std::errc::permission_denied);
  }
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? std::error_code()
             : LastError();
}

}  // namespace

// ---- The calls -------------------------------------------------------------------------------

namespace internal {

std::error_code LockExclusive(const Descriptor& fd) {
  OVERLAPPED whole{};
  if (!LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    return LastError();
  }
  return {};
}

std::error_code OpenCounter(const std::filesystem::path& path, Permissions, Descriptor& fd) {
  return Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
              fd);
}

std::error_code ReadCounter(const Descriptor& fd, CounterRead& read) {
  char text[internal::kCounterRecordSize + 1];
  OVERLAPPED start{};
  DWORD got = 0;
  if (!ReadFile(HandleOf(fd), text, sizeof text, &got, &start) &&
      GetLastError() != ERROR_HANDLE_EOF) {
    return LastError();
  }
  read = internal::ParseCounter({text, got});
  return {};
}

// The whole record over the old one, which has the same size, then to the disk: a crash can
// lose a number but never hand one out twice.
std::error_code WriteCounter(const Descriptor& fd, uint32_t last) {
  if (std::error_code error = SeekTo(fd, 0)) return error;
  if (std::error_code error = WriteAll(fd, internal::CounterRecord(last))) return error;
  if (std::error_code error = CutAt(fd, internal::kCounterRecordSize)) return error;
  return Sync(fd);
}

std::error_code CloseDescriptor(int fd) {
  return _close(fd) == 0 ? std::error_code() : Error(std::errc::io_error);
}

std::error_code WriteSome(const Descriptor& fd, const char* data, std::size_t size,
                          std::size_t& written) {
  DWORD count = 0;
  if (!WriteFile(HandleOf(fd), data, static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)),
                 &count, nullptr)) {
    return LastError();
  }
  written = count;
  return {};
}

}  // namespace internal

std::error_code ReadAll(const std::filesystem::path& path, std::string& content) {
  Descriptor fd;
  if (std::error_code error =
          Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, fd)) {
    return error;
  }
  content.clear();
  char buffer[8192];
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(HandleOf(fd), buffer, sizeof buffer, &count, nullptr)) return LastError();
    if (count == 0) return {};
    content.append(buffer, count);
  }
}

std::error_code CheckWritable(const std::filesystem::path& path) {
  Descriptor fd;
  return Open(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, fd);
}

std::error_code IdentityOf(const std::filesystem::path& path, FileIdentity& identity) {
  Descriptor fd;
  if (std::error_code error =
          Open(path, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, fd)) {
    return error;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(HandleOf(fd), &information)) return LastError();
  identity = {
      information.dwVolumeSerialNumber,
      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
  return {};
}

std::error_code CreateExclusive(const std::filesystem::path& path, Permissions,
                                Descriptor& created) {
  return Open(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, created);
}

std::error_code ReplaceDurably(const std::filesystem::path& path, std::string_view content,
                               Existing existing, Permissions) {
  std::filesystem::path target = path;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (existing == Existing::kRewrite) {
    target = internal::FollowLink(path);
    const DWORD old = GetFileAttributesW(target.c_str());
    if (old != INVALID_FILE_ATTRIBUTES) {
      if ((old & FILE_ATTRIBUTE_DIRECTORY) != 0) return Error(std::errc::is_a_directory);
      // The move alone would get past the file's read-only mark.
      if (std::error_code error = CheckWritable(target)) return error;
      attributes = old;
    } else if (const std::error_code error = LastError();
               error != std::errc::no_such_file_or_directory) {
      return error;
    }
  }

  constexpr int kAttempts = 16;
  std::filesystem::path temporary;
  Descriptor fd;
  std::error_code error = Error(std::errc::file_exists);
  for (int attempt = 0; attempt < kAttempts && error == std::errc::file_exists; ++attempt) {
    temporary = internal::TemporaryBeside(target);
    error = Open(temporary, GENERIC_WRITE, 0, CREATE_NEW, attributes, fd);
  }
  if (error) return error;
  error = WriteAll(fd, content);
  if (!error) error = Sync(fd);
  if (!error) error = fd.Close();
  if (!error) error = Rename(temporary, target);
  if (error) {
    fd = Descriptor();
    DeleteFileW(temporary.c_str());
  }
  return error;
}

std::error_code AppendWhole(const std::filesystem::path& path, std::string_view line, Permissions) {
  Descriptor fd;
  if (std::error_code error = Open(path, FILE_APPEND_DATA | GENERIC_READ | GENERIC_WRITE, kShareAll,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, fd)) {
    return error;
  }
  // The lock keeps the old length true for as long as the line is written.
  internal::LockExclusive(fd);
  LARGE_INTEGER before{};
  if (!GetFileSizeEx(HandleOf(fd), &before)) return LastError();
  if (std::error_code error = WriteAll(fd, line)) {
    CutAt(fd, before.QuadPart);
    return error;
  }
  return fd.Close();
}

}  // namespace platform::file
