// The small icons of file types for the result list, from the system image
// list, looked up by kind (ui/app/row_actions.h IconKind): a folder, or a
// file by its name's extension. SHGetFileInfoW is asked with
// SHGFI_USEFILEATTRIBUTES, so it goes by the name and the attributes given,
// and never opens or even looks at a file; each kind is asked once.
//
// The image list is the system's, shared by every program: a list view must
// be given it with LVS_SHAREIMAGELISTS, or it would destroy it.
//
// Bad state: an index the system cannot give is -1 (no icon), and is kept
// too, so a failing kind is not asked again for every row drawn.
//
// Threading: the window's thread (the shell's calls need its COM apartment).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <map>
#include <string>

#include "ui/app/row_actions.h"

namespace skimdex::win32 {

class TypeIcons {
 public:
  // The system's image list of small icons; null when the system has none.
  HIMAGELIST smallImageList();
  // The kind's index in that list, -1 for none.
  int indexOf(const IconKind& kind);

 private:
  std::map<std::string, int> cache_;  // "/" for folders, else "." and the extension
};

}  // namespace skimdex::win32
