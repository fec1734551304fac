// The change journal through DeviceIoControl on a volume handle.
#include <windows.h>
#include <winioctl.h>

#include "platform/usn_journal.h"
#include "platform/win32_text.h"

namespace skimdex {
namespace {

// Owns the volume handle from construction and closes it once; a copy would close it a second
// time, hence the deleted copies.
class VolumeJournal final : public UsnJournal {
 public:
  VolumeJournal(HANDLE h, std::string volume) : h_(h), volume_(std::move(volume)) {}
  ~VolumeJournal() override { CloseHandle(h_); }
  VolumeJournal(const VolumeJournal&) = delete;
  VolumeJournal& operator=(const VolumeJournal&) = delete;

  Expected<UsnJournalData> query() override {
    USN_JOURNAL_DATA data{};
    DWORD got = 0;
    if (!DeviceIoControl(h_, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &data, sizeof data, &got, nullptr))
      return failed("query");
    return UsnJournalData{uint64_t(data.UsnJournalID), int64_t(data.FirstUsn), int64_t(data.NextUsn),
                          int64_t(data.LowestValidUsn)};
  }

  Expected<size_t> read(int64_t startUsn, uint64_t journalId, std::span<uint8_t> page) override {
    // The version 0 request: version 2 records, whose references NTFS file tables resolve.
    READ_USN_JOURNAL_DATA in{};
    in.StartUsn = startUsn;
    // All 32 reason bits are set, so the system filters out no record by its reason.
    in.ReasonMask = 0xFFFFFFFF;
    in.UsnJournalID = journalId;  // Timeout and BytesToWaitFor 0: return at once
    DWORD got = 0;
    if (!DeviceIoControl(h_, FSCTL_READ_USN_JOURNAL, &in, sizeof in, page.data(), DWORD(page.size()), &got, nullptr))
      return failed("read");
    // The count includes the leading next USN: 8 means a page without records, and that USN is the
    // `startUsn` to continue from.
    return size_t(got);
  }

 private:
  // Takes the thread's last error, so it must be called directly after the control that failed,
  // before another system call can replace that code.
  Error failed(const char* what) const {
    return Error{std::string(what) + " the change journal of " + volume_ + ": " + systemMessage(GetLastError())};
  }
  HANDLE h_;
  std::string volume_;
};

}  // namespace

Expected<std::unique_ptr<UsnJournal>> openUsnJournal(const std::string& volume) {
  // "C:" becomes `\\.\C:`. A trailing backslash in `volume` would name the root folder instead of
  // the volume.
  const std::wstring device = L"\\\\.\\" + widen(volume);
  HANDLE h = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null, so a null test would
  // miss it.
  if (h == INVALID_HANDLE_VALUE) return Error{"open \\\\.\\" + volume + ": " + systemMessage(GetLastError())};
  return std::unique_ptr<UsnJournal>(new VolumeJournal(h, volume));
}

}  // namespace skimdex
