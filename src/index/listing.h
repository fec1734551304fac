// Building an index from a text listing instead of the file system: for
// indexes of other machines and for benchmarks.
//
// One item per line ("\n" or "\r\n"). A line is either a bare path, or
//   path<TAB>size<TAB>mtime<TAB>type
// as `find DIR -printf '%p\t%s\t%T@\t%y\n'` prints it: size a decimal integer,
// mtime decimal seconds that may carry a fraction (floored, so -1.5 is -2),
// type "d" for a folder, "l" for a link, anything else a file. A path holding
// tabs still parses: the last three fields are the details. A bare path is a
// file of size 0 and time 0, or a folder when it ends in a separator. Empty
// lines, and lines naming a root ("/", "C:\", "." as `find .` prints it
// first), are skipped: a root is never an entry, as in a scan.
//
// Entries keep the listing's order; each entry's directory is the parent of
// its path by `style`'s rules, and `Dirs` fill in first-use order.
// `BuiltAt` is left to the caller.
//
// Bad input: the first bad line fails the whole listing with its line number
// ("line 12: size is not a number: x"); no partial index is returned.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/paths.h"
#include "index/file_index.h"

namespace skimdex {

Expected<FileIndex> indexFromListing(std::string_view text, PathStyle style);

}  // namespace skimdex
