#include "sim/pty/link_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ptyhost {
namespace {

namespace fs = std::filesystem;

// A lock file can be removed by its holder between our open and our lock; then we hold a lock
// on a file nobody else sees, and open again.
constexpr int kClaimAttempts = 5;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool SameFile(int fd, const fs::path& path) {
  struct stat opened {
  }, named{};
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::string HolderOf(int fd) {
  char pid[32] = {};
  const ssize_t got = pread(fd, pid, sizeof pid - 1, 0);
  std::string text = got > 0 ? std::string(pid, static_cast<size_t>(got)) : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "another process" : "process " + text;
}

struct Lock {
  int fd = -1;
  bool left_behind = false;  // the lock file was there: a simulator made the link before
};

// Takes the lock file's lock; -1 in fd with *error set when another process holds it.
Lock TakeLock(const fs::path& lock_path, const fs::path& link, std::string* error) {
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    Lock lock;
    lock.fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lock.fd < 0 && errno == EEXIST) {
      lock.left_behind = true;
      lock.fd = open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (lock.fd < 0) {
      if (errno == ENOENT) continue;  // its holder just removed it
      *error = ErrnoText(lock_path.string());
      return {};
    }
    if (flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
      *error = errno == EWOULDBLOCK
                   ? link.string() + " is held by another simulator (" + HolderOf(lock.fd) + ")"
                   : ErrnoText(lock_path.string());
      close(lock.fd);
      return {};
    }
    if (SameFile(lock.fd, lock_path)) return lock;
    close(lock.fd);
  }
  *error = lock_path.string() + ": the lock file keeps changing";
  return {};
}

// Whether the path may become our link: nothing there, a link left behind by a simulator, or a
// link that points nowhere.
bool MayReplace(const fs::path& link, bool left_behind, std::string* error) {
  std::error_code code;
  const fs::file_status status = fs::symlink_status(link, code);
  if (!fs::exists(status)) return true;
  if (!fs::is_symlink(status)) {
    *error = link.string() + " exists and is not a symbolic link";
    return false;
  }
  if (left_behind || !fs::exists(link, code)) return true;
  *error = link.string() + " links to " + fs::read_symlink(link, code).string() +
           ", which no simulator made; remove the link to let the simulator take its place";
  return false;
}

}  // namespace

fs::path ClaimFile(const fs::path& link) {
  fs::path lock = link;
  lock += ".lock";
  return lock;
}

std::unique_ptr<LinkClaim> LinkClaim::Make(const fs::path& link, const std::string& target,
                                           std::string* error) {
  const fs::path lock_path = ClaimFile(link);
  const Lock lock = TakeLock(lock_path, link, error);
  if (lock.fd < 0) return nullptr;
  // From here the claim is ours; on refusal the lock file goes only if we made it.
  const auto refuse = [&] {
    if (!lock.left_behind) unlink(lock_path.c_str());
    close(lock.fd);
    return nullptr;
  };
  if (!MayReplace(link, lock.left_behind, error)) return refuse();
  std::error_code code;
  fs::remove(link, code);
  fs::create_symlink(target, link, code);
  if (code) {
    *error = link.string() + ": " + code.message();
    return refuse();
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(lock.fd, 0) != 0 || pwrite(lock.fd, pid.data(), pid.size(), 0) < 0) {
    // The pid only names the holder in a refusal; the lock itself is what counts.
  }
  return std::unique_ptr<LinkClaim>(new LinkClaim(link, target, lock.fd));
}

LinkClaim::LinkClaim(fs::path link, std::string target, int lock_fd)
    : link_(std::move(link)), target_(std::move(target)), lock_fd_(lock_fd) {}

LinkClaim::~LinkClaim() {
  std::error_code code;
  if (fs::read_symlink(link_, code) == target_ && !code) fs::remove(link_, code);
  // Removed while still locked: whoever opened it meanwhile sees it is gone and opens anew.
  unlink(ClaimFile(link_).c_str());
  close(lock_fd_);
}

}  // namespace ptyhost
