// Raw read access to a local NTFS volume, for reading its file table instead
// of walking its folders (index/ntfs_table.h).
//
// `Volumes::locate` finds the NTFS volume that holds a folder and where its
// root folder is seen; `open` opens its device for reading. Linux: the mount
// is found in /proc/self/mountinfo (ntfs-3g as `fuseblk`, or `fuse` over an
// image file, or the kernel's `ntfs3`/`ntfs`), the device or image file must
// be readable by this user, and mounts whose options change the names or
// sizes a listing shows are refused with the option named (ntfs-3g's own
// options are not in mountinfo; the table reader's caller compares a listing
// instead). Windows: the folder's volume must be a local NTFS drive with a
// letter, and the process must run elevated (`\\.\C:` opens only then); the
// device is opened read-only with read and write sharing, so the system and
// other programs go on using the volume.
//
// Reads are sector-aligned in offset and length, since Windows refuses others
// on a volume handle: `alignment()` is the unit, and buffers handed to
// `readAt` must be aligned to it too. A read past the end returns fewer
// bytes; an error says the system's message.
//
// Threading: a `VolumeReader` is used by one thread at a time; `Volumes` may
// be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace skimdex {

class VolumeReader {
 public:
  virtual ~VolumeReader() = default;
  virtual uint32_t alignment() const = 0;
  virtual Expected<size_t> readAt(uint64_t offset, char* buf, size_t n) = 0;
};

struct NtfsMount {
  std::string device;      // what `open` takes: "/dev/sdb1", an image file, "\\.\C:"
  std::string mountPoint;  // where the volume's folder `volumePath` is seen: "/mnt/c", "C:\"
  std::string volumePath;  // that folder on the volume, '/'-separated: "/" unless a bind mount shows a subfolder
};

class Volumes {
 public:
  virtual ~Volumes() = default;
  // `folder` is absolute with every link resolved. The error says why the
  // folder is not on a readable NTFS volume; `notNtfs` is set when it is not
  // on one at all (nothing worth telling the user).
  virtual Expected<NtfsMount> locate(const std::string& folder, bool* notNtfs) = 0;
  virtual Expected<std::unique_ptr<VolumeReader>> open(const std::string& device) = 0;
};

// The system's volumes; lives for the whole process.
Volumes& realVolumes();

// The mount in a /proc/self/mountinfo text that holds `folder` (absolute,
// links resolved), as `Volumes::locate` finds it, before the device is
// checked. Also refused: a folder with another mount below it (a walk would
// cross into it).
Expected<NtfsMount> ntfsMountIn(std::string_view mountinfo, std::string_view folder, bool* notNtfs);

// An aligned buffer for `readAt`.
class AlignedBuffer {
 public:
  AlignedBuffer(size_t size, size_t alignment);
  ~AlignedBuffer();
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  char* data() const { return p_; }
  size_t size() const { return size_; }

 private:
  char* raw_ = nullptr;
  char* p_ = nullptr;
  size_t size_ = 0;
};

}  // namespace skimdex
