// Volumes on Linux: the mount from /proc/self/mountinfo, the device or image
// file read with pread.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/volume.h"

namespace skimdex {
namespace {

// Owns the descriptor and closes it on destruction.
class FileVolume : public VolumeReader {
 public:
  explicit FileVolume(int fd) : fd_(fd) {}
  ~FileVolume() override { ::close(fd_); }
  uint32_t alignment() const override { return 512; }
  Expected<size_t> readAt(uint64_t offset, char* buf, size_t n) override {
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on until `n` bytes or the end. An
    // interrupted call is repeated; another error discards what was already read and returns the
    // message alone.
    while (done < n) {
      const ssize_t r = ::pread(fd_, buf + done, n - done, off_t(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Error{std::strerror(errno)};
      if (r == 0) break;
      done += size_t(r);
    }
    return done;
  }

 private:
  int fd_;
};

class PosixVolumes : public Volumes {
 public:
  Expected<NtfsMount> locate(const std::string& folder, bool* notNtfs) override {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    // If the table cannot be opened the text stays empty, and `ntfsMountIn` answers that no mount
    // holds the folder.
    text << in.rdbuf();
    auto mount = ntfsMountIn(text.str(), folder, notNtfs);
    if (!mount) return mount;
    // Checked here so that an unreadable device is reported while locating, before a caller tries
    // `open`.
    if (::access(mount->device.c_str(), R_OK) != 0)
      return Error{"its device " + mount->device + " cannot be read: " + std::strerror(errno)};
    return mount;
  }
  Expected<std::unique_ptr<VolumeReader>> open(const std::string& device) override {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{device + ": " + std::strerror(errno)};
    return std::unique_ptr<VolumeReader>(new FileVolume(fd));
  }
};

}  // namespace

Volumes& realVolumes() {
  // Built on the first call, which C++ makes safe across threads; the object has no fields to
  // share.
  static PosixVolumes volumes;
  return volumes;
}

}  // namespace skimdex
