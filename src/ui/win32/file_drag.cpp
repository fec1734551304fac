/*
 * Carries a list of files from this window to a drop target through OLE. `newFileDropData`
 * flattens the paths into one wide string, `FileDropData` copies that string into a new memory
 * block whenever a target asks for it, and `dragFiles` pairs the object with a `FileDropSource`
 * and blocks in DoDragDrop until the drag ends. The data object is reference counted and deletes
 * itself; the drop source is a plain local whose counts are fixed.
 */
#include "ui/win32/file_drag.h"

#include <shlobj.h>

#include <atomic>
#include <cstring>

#include "platform/win32_text.h"

namespace skimdex::win32 {
namespace {

bool isFileDrop(const FORMATETC* f) {
  // `tymed` is a bit mask, so a request listing several media passes as long as global memory is
  // among them; the other fields must match exactly.
  return f && f->cfFormat == CF_HDROP && (f->tymed & TYMED_HGLOBAL) && f->dwAspect == DVASPECT_CONTENT &&
         f->lindex == -1;
}

// The DROPFILES block: the header, then the wide paths, each NUL-ended, and
// one more NUL.
HGLOBAL dropFilesBlock(const std::wstring& list) {
  // `list` already contains its terminators: "C:\a" and "C:\b" make 4+1+4+1+1 = 11 characters, 22
  // bytes after the 20-byte header, 42 in all.
  const size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!memory) return nullptr;
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  if (!drop) {
    GlobalFree(memory);
    return nullptr;
  }
  // `pFiles` is the offset from the block's start to the first path. `fWide` marks the text as
  // UTF-16; without it a target would read the paths as ANSI.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return memory;
}

class FileDropData : public IDataObject {
 public:
  explicit FileDropData(std::wstring list) : list_(std::move(list)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDataObject) {
      *out = static_cast<IDataObject*>(this);
      // The pointer handed out carries a reference of its own, which the receiver releases.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because `refs_` is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!medium) return E_POINTER;
    if (!isFileDrop(format)) return DV_E_FORMATETC;
    HGLOBAL block = dropFilesBlock(list_);
    // `medium` is filled only once the block exists, so a failure leaves the caller nothing to
    // free.
    if (!block) return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    medium->pUnkForRelease = nullptr;  // the caller frees the block
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return isFileDrop(format) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    // The one entry passes `isFileDrop`, so a target that enumerates formats and asks for what it
    // found is served.
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return SHCreateStdEnumFmtEtc(1, &format, out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  // Private, so the object cannot live on the stack or be deleted from outside; `Release` is the
  // only way it ends.
  virtual ~FileDropData() = default;

  // Starts at 1, the creator's own reference.
  std::atomic<ULONG> refs_{1};
  std::wstring list_;
};

// The drag goes on while the left button is held; Escape cancels it.
class FileDropSource : public IDropSource {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDropSource) {
      *out = static_cast<IDropSource*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the stack of dragFiles, which outlasts every use.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
    // Escape is tested before the button, so pressing it as the button comes up cancels instead of
    // dropping.
    if (escape) return DRAGDROP_S_CANCEL;
    if (!(keys & MK_LBUTTON)) return DRAGDROP_S_DROP;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

}  // namespace

IDataObject* newFileDropData(const std::vector<std::string>& paths) {
  if (paths.empty()) return nullptr;
  // Two paths become "C:\a", NUL, "C:\b", NUL, NUL; the empty string at the end is how a reader
  // finds the end of the list.
  std::wstring list;
  for (const std::string& p : paths) {
    list += widen(p);
    list += L'\0';
  }
  list += L'\0';
  try {
    return new FileDropData(std::move(list));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

DWORD dragFiles(const std::vector<std::string>& paths) {
  IDataObject* data = newFileDropData(paths);
  if (!data) return DROPEFFECT_NONE;
  FileDropSource source;
  DWORD effect = DROPEFFECT_NONE;
  // Stays a failure when OLE cannot be entered, so the function then reports DROPEFFECT_NONE.
  HRESULT hr = E_FAIL;
  // Only counts on the window's thread, which holds OLE for its life.
  if (const OleApartment ole; ole.entered()) {
    hr = DoDragDrop(data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, &effect);
  }
  // Gives up the creator's reference whether or not the drag ran; a target still holding its own
  // keeps the object alive.
  data->Release();
  // `effect` counts only after a real drop; a cancel or an error yields none, whatever was written
  // there.
  return hr == DRAGDROP_S_DROP ? effect : DROPEFFECT_NONE;
}

}  // namespace skimdex::win32
