// Whether a configured folder can be read now: a scan of one that cannot
// contributes nothing, so a program asks before it lets such a scan replace a
// good index (every folder gone, unmounted or not permitted gives an empty
// one).
//
// A folder is readable when it exists (a link followed), is a folder and its
// listing opens. The check lists the folder once; a folder that goes away
// right after it is simply scanned empty.
//
// Threading: as the file system's.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"

namespace skimdex {

// The error says "<folder>: <why>".
Status folderReadable(FileSystem& fs, const std::string& folder);

// The folders of `folders` that are not readable, in their order.
std::vector<std::string> unreadableFolders(FileSystem& fs, const std::vector<std::string>& folders);

}  // namespace skimdex
