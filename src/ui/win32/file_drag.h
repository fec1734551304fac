// Dragging files out of the window: a data object that offers exactly the
// given files as CF_HDROP (a DROPFILES block of wide paths, each ended by a
// NUL, the list by a second one), and the drag itself through DoDragDrop
// with copy, move and link allowed, so the target picks as it does for the
// file manager's own drags. What the target then does to the files (a move
// included) reaches the index through the folder watcher like any other
// change.
//
// The data object is a minimal one of our own: it renders CF_HDROP on every
// GetData (a fresh block the caller owns) and refuses SetData and advise
// sinks; targets that want more formats than CF_HDROP take CF_HDROP.
//
// Paths are WTF-8 and absolute, as the index keeps them.
//
// Threading: the window's thread, inside its single-threaded COM apartment
// (DoDragDrop runs a modal loop on it until the drop or the cancel).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objidl.h>
#include <ole2.h>

#include <string>
#include <vector>

namespace skimdex::win32 {

// OLE on the calling thread until the guard goes: drag and drop and the OLE
// clipboard (which the shell's own copy and cut verbs use) need it, not only
// a COM apartment. It enters a single-threaded apartment if the thread has
// none; a thread in the multithreaded one gets no OLE and the guard leaves
// nothing.
class OleApartment {
 public:
  OleApartment() : entered_(SUCCEEDED(OleInitialize(nullptr))) {}
  ~OleApartment() {
    if (entered_) OleUninitialize();
  }
  OleApartment(const OleApartment&) = delete;
  OleApartment& operator=(const OleApartment&) = delete;

  bool entered() const { return entered_; }

 private:
  bool entered_;
};

// A new data object holding paths (reference count 1: the caller releases
// it); null for no paths or no memory.
IDataObject* newFileDropData(const std::vector<std::string>& paths);

// Drags paths from here until the user drops or cancels; the effect the
// target performed (DROPEFFECT_NONE when cancelled or nothing took it).
DWORD dragFiles(const std::vector<std::string>& paths);

}  // namespace skimdex::win32
