// The per-user data directory and the settings file "config.json" in it.
//
// Data directory: "Skimdex" inside the user's configuration directory.
//   Windows style: %AppData%, else %USERPROFILE% (the home directory), else
//   nothing, which makes it the relative folder "Skimdex" under the working
//   directory. POSIX style: $XDG_CONFIG_HOME when it is an absolute path, else
//   $HOME/.config, else the relative "Skimdex". Variables that are set but
//   empty count as unset. `appDir` creates the folder (with its parents) on
//   every call, ignoring failures, and nothing is cached, so a folder deleted
//   while the program runs comes back at the next path request. The folder
//   is for this user alone (POSIX 0700, an existing wider one is narrowed;
//   Windows keeps the profile's access list): the index lists names that are
//   as private as the folders holding them.
//
// Settings file, as written (`encodeConfig`): UTF-8 JSON, two-space indent,
// "folders", "alwaysOnTop", then "pinyin", "variants", "fold", "exclusions"
// and "sort" only when they differ from their defaults (false, empty, ""),
// then "window" and "hotkey" only when set (see `Config`), then the members this build
// does not know as they were read (their values' text unchanged), LF line
// ends, no final line break. Default settings thus keep the bytes older builds wrote, and those
// builds read the newer file, ignoring the members they do not know:
//
//   {
//     "folders": [
//       "C:\\Users\\me\\Desktop"
//     ],
//     "alwaysOnTop": true,
//     "pinyin": true,
//     "variants": true,
//     "fold": true,
//     "exclusions": [
//       "node_modules"
//     ]
//   }
//
// An absent folder list is written as null, an empty one as []. In strings,
// < > & and U+2028/U+2029 are written as \u escapes, control bytes as \b \f
// \n \r \t or \u00xx, bytes that are not well-formed UTF-8 as \ufffd, every
// other character as its UTF-8 bytes.
//
// As read (`parseConfig`): any RFC 8259 JSON text, nothing else (a byte-order
// mark or trailing non-white-space is malformed). Member names match exactly
// or under Unicode simple case folding ("FOLDERS", "Folder\u017F"); other
// members are kept whatever they hold, as text, in `Others`. A repeated member is read again and
// the last one decides, except that a null element in a later "folders" array
// keeps the earlier array's string at that index ("" when there was none).
// "folders": array of strings/nulls, or null (absent). "alwaysOnTop": true,
// false, or null (unchanged). A top-level null sets nothing; any other value of
// the wrong type fails the whole read, except in the optional members:
// "pinyin", "variants", "fold" (true or false), "exclusions" (an array of
// strings, taken whole) and "sort" (a string) are ignored, as if absent, when
// they hold anything else (null, a number, an array with a non-string); so
// are "window" (an array of four integers, x, y, width and height, the sizes
// 1 to 100000 and the place within +-1000000) and "hotkey" (a string). A hand-edited optional member must not
// turn the folder list back into the defaults nor get the file set aside as
// .bad; the price is that the next save drops the ignored value. Unpaired surrogate escapes and bad UTF-8
// bytes inside strings become U+FFFD. Nesting is unlimited in depth without
// recursion: memory stays proportional to the input.
//
// `loadConfig` is best effort: it falls back to defaults on any failure
// (a file over 256 MiB counts as unreadable) and never writes. `saveConfig`
// replaces the file whole (platform/replace_file.h: "config.json.tmp-" and a
// unique suffix, never through a link, 0600, flushed to the disk, renamed
// over the file, the folder flushed), so a full disk, a crash or a power cut
// midway leaves the previous settings intact instead of an empty or cut
// file, and removes temporaries that killed saves left. It does nothing a rewrite in
// place could not: when the existing file cannot be both read and written by
// this user it fails and leaves the file alone; when "config.json" is a link,
// the file it leads to is replaced (temporary file in that file's folder) and
// the link stays. An existing file that is not valid settings (malformed, of
// the wrong type, empty or cut short, or over the size limit) is renamed to
// "<file>.bad", replacing an older one, once the new file is on the disk and
// just before it takes the place, so nothing the user wrote is lost.
// On any failure the temporary file is removed and the error says which step
// failed and on which path; the desktop apps ignore it, the CLI reports it.
//
// Threading: `appDir`, `configPath` and `indexPath` may run on several threads
// at once (creating an existing folder is harmless). The rest are pure or
// touch only the settings file, which a program reads and writes from one
// thread (the desktop app: the window's); other programs may write it at any
// time, which settings/config_sync.h reconciles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace skimdex {

// The main window's place as the user left it: the top-left corner of its
// frame in the desktop's coordinates (as the toolkit gives them) and the size
// of its client area in 1/96 inch.
struct WindowPlace {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowPlace&) const = default;
};

struct Config {
  std::optional<std::vector<std::string>> Folders;  // absent only transiently, see loadConfig
  bool AlwaysOnTop = true;
  bool Pinyin = false;                  // keywords also match names by their pinyin
  bool Variants = false;                // Simplified and Traditional characters as one
  bool Fold = false;                    // accents and full-width forms folded
  std::vector<std::string> Exclusions;  // rules as the user wrote them; index/exclusions.h reads them
  // None until the user moved or resized the window (the system places it).
  std::optional<WindowPlace> Window;
  // The Windows program's global key as ui/app/hotkey.h spells it; none: the
  // default Ctrl+Alt+Space, "": no global key.
  std::optional<std::string> Hotkey;
  // The results' order: "" by relevance, else a column ("name", "path",
  // "size", "date"), optionally followed by " reversed"; the controller reads
  // it (an unknown text sorts by relevance, and is kept as written).
  std::string Sort;
  // Members this build does not know, in file order: the name and the
  // value's JSON text as it was written, so that saving keeps them.
  std::vector<std::pair<std::string, std::string>> Others;

  bool operator==(const Config&) const = default;
};

// The seams the settings code goes through; paths follow fs.style().
struct Host {
  FileSystem& fs;
  const Environment& env;
};

std::string appDir(const Host& host);
std::string configPath(const Host& host);  // appDir + "config.json"
std::string indexPath(const Host& host);   // appDir + "index.gob"

// The existing folders among home\Desktop, home\Documents, home\Downloads (in
// that order, joined literally, links followed); when none exists, the home
// directory alone as the environment gives it; absent when there is neither a
// folder found nor a home directory.
std::optional<std::vector<std::string>> defaultFolders(const Host& host);

// The settings from the file, with the default folder list when the file
// holds none. Any failure to read or parse gives the defaults (folders from
// `defaultFolders`, always on top).
Config loadConfig(const Host& host);

// What the file holds now, as `parseConfig` reads it (no default folders put
// in); none when it is missing, unreadable, over the size limit or not valid
// settings. For telling a change another program made from a file that
// merely cannot be read.
std::optional<Config> readConfig(const Host& host);

// Stores the settings; a failure leaves the old file in place.
Status saveConfig(const Host& host, const Config& cfg);

// The written form of the settings, byte for byte. Cannot fail.
std::string encodeConfig(const Config& cfg);

// Reads settings text into a record that starts as the defaults (folders
// absent, always on top). The error names the byte offset and what is wrong.
Expected<Config> parseConfig(std::string_view text);

}  // namespace skimdex
