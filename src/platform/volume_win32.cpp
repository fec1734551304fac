// Volumes on Windows: a drive letter's volume opened as \\.\C: (elevated
// only), read with positioned ReadFile calls.
#include <windows.h>

#include <algorithm>

#include "platform/volume.h"
#include "platform/win32_text.h"

namespace skimdex {
namespace {

// Owns the handle. It was opened without FILE_FLAG_OVERLAPPED, so each ReadFile blocks until done
// and `got` is final when it returns.
class HandleVolume : public VolumeReader {
 public:
  explicit HandleVolume(HANDLE h) : h_(h) {}
  ~HandleVolume() override { CloseHandle(h_); }
  // A multiple of every sector size NTFS allows, so no geometry call is needed.
  uint32_t alignment() const override { return 4096; }
  Expected<size_t> readAt(uint64_t offset, char* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      OVERLAPPED at{};
      // The OVERLAPPED carries the position in two halves, independent of a file pointer: byte
      // 0x100002000 becomes Offset 0x2000 and OffsetHigh 1.
      at.Offset = DWORD(offset + done);
      at.OffsetHigh = DWORD((offset + done) >> 32);
      DWORD got = 0;
      // ReadFile takes a 32-bit count, so a larger request goes in pieces of 1 GiB. That is a
      // multiple of 4096, which keeps the next offset and buffer address aligned.
      const DWORD want = DWORD(std::min<size_t>(n - done, 1u << 30));
      if (!ReadFile(h_, buf + done, want, &got, &at)) {
        const DWORD e = GetLastError();
        // A positioned read starting at or past the end can fail with this code instead of
        // returning zero bytes; both end the loop with the bytes read so far.
        if (e == ERROR_HANDLE_EOF) break;
        return Error{systemMessage(e)};
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  HANDLE h_;
};

// The elevation seam: \\.\C: opens only for an elevated token.
bool elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION e{};
  DWORD len = 0;
  // A failed query counts as not elevated, and the token is closed either way.
  const bool ok = GetTokenInformation(token, TokenElevation, &e, sizeof e, &len) && e.TokenIsElevated;
  CloseHandle(token);
  return ok;
}

class WinVolumes : public Volumes {
 public:
  Expected<NtfsMount> locate(const std::string& folder, bool* notNtfs) override {
    if (notNtfs) *notNtfs = true;
    const std::wstring path = widen(folder);
    wchar_t root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH)) return Error{systemMessage(GetLastError())};
    const std::wstring r = root;
    // `C:\data` gives the root `C:\`, three characters. A volume mounted in a folder or a network
    // share gives a longer root and is refused.
    if (r.size() != 3 || r[1] != L':' || r[2] != L'\\') return Error{"not on a drive with a letter"};
    // A mapped network drive has a letter too and passes the test above; its drive type stops it
    // here.
    const UINT type = GetDriveTypeW(root);
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) return Error{"not a local drive"};
    wchar_t fsName[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fsName, MAX_PATH))
      return Error{systemMessage(GetLastError())};
    if (std::wstring(fsName) != L"NTFS") return Error{"not on an NTFS volume (" + narrow(fsName) + ")"};
    // Cleared before the elevation check, so a missing administrator right is reported as a reason
    // worth telling.
    if (notNtfs) *notNtfs = false;
    if (!elevated()) return Error{"the program does not run as administrator"};
    // From `C:\` come the device `\\.\C:`, without the backslash, and the mount point `C:\`. A
    // drive letter shows the volume from its root, hence "/".
    return NtfsMount{"\\\\.\\" + narrow(r.substr(0, 2)), narrow(r), "/"};
  }
  Expected<std::unique_ptr<VolumeReader>> open(const std::string& device) override {
    const HANDLE h = CreateFileW(widen(device).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error{device + ": " + systemMessage(GetLastError())};
    return std::unique_ptr<VolumeReader>(new HandleVolume(h));
  }
};

}  // namespace

Volumes& realVolumes() {
  // Made on the first call and shared by all callers; it keeps no state between calls.
  static WinVolumes volumes;
  return volumes;
}

}  // namespace skimdex
