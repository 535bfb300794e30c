// A simulator's claim on a link path (a COM port name in COMPORT_DIR, a ProxUsb device path) that
// it points at its pseudo-terminal. The claim is a lock file beside the link (the link's name and
// ".lock", holding the claimant's pid), locked with flock: the lock is the operating system's and
// goes with its process, so a simulator that died leaves a claim the next one takes over, and a
// live one's claim is never taken.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace ptyhost {

class LinkClaim {
 public:
  // Makes `link` a symbolic link to `target`. Refused: a link another live process claims; any
  // file at the path that is not a symbolic link; a symbolic link to an existing file that no
  // simulator made (it has no lock file: a technician's link to a real port). Replaced: a link a
  // simulator that died left behind, and a link that points nowhere. nullptr with *error set
  // when refused.
  static std::unique_ptr<LinkClaim> Make(const std::filesystem::path& link,
                                         const std::string& target, std::string* error);
  // Removes the link, only while it still points at the target, and then the lock file.
  ~LinkClaim();
  LinkClaim(const LinkClaim&) = delete;
  LinkClaim& operator=(const LinkClaim&) = delete;

  const std::filesystem::path& link() const { return link_; }

 private:
  LinkClaim(std::filesystem::path link, std::string target, int lock_fd);

  std::filesystem::path link_;
  std::string target_;
  int lock_fd_;
};

// The lock file that holds the claim on `link`.
std::filesystem::path ClaimFile(const std::filesystem::path& link);

}  // namespace ptyhost
