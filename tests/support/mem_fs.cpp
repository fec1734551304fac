/*
 * Keeps a whole file system in memory as a flat map from cleaned path to node, where a folder's
 * node also lists its children's names. A typical call refuses NUL bytes, takes mu_, turns the
 * path into a map key, follows links to an existing key and then works on that node. Helpers
 * ending in Locked expect the caller to hold mu_ already. Tests plant failures beforehand through
 * the fail and set methods. Creating, writing, syncing, closing, renaming and removing files leave
 * lines in a journal, from which a test can check their order.
 */
#include "support/mem_fs.h"

#include <algorithm>
#include <regex>

namespace skimdex::test {

namespace {

// The system messages each style's backend would give, so tests of error
// texts read like the real thing on either platform.
struct Messages {
  // The two tables below fill these fields by position, and all have the same type, so the
  // compiler cannot notice a swap. A new field needs its text at the same place in both tables.
  const char* notFound;
  const char* pathNotFound;
  const char* notADirectory;
  const char* isADirectory;
  const char* exists;
  const char* notEmpty;
  const char* loop;
  const char* closed;
  const char* denied;
  const char* parentNotFolder;  // an element before the last is a file
  const char* nulInPath;
  const char* inUse;  // removeUnowned of an owned file
};

const Messages kWindowsMessages = {
    "The system cannot find the file specified.",
    "The system cannot find the path specified.",
    "The directory name is invalid.",
    "Access is denied.",
    "Cannot create a file when that file already exists.",
    "The directory is not empty.",
    "The name of the file cannot be resolved by the system.",
    "The handle is invalid.",
    "Access is denied.",
    "The system cannot find the path specified.",
    "The filename, directory name, or volume label syntax is incorrect.",
    "The process cannot access the file because it is being used by another process.",
};

// Here notFound and pathNotFound share one text, so callers can choose the finer case without
// asking for the style.
const Messages kPosixMessages = {
    "No such file or directory",
    "No such file or directory",
    "Not a directory",
    "Is a directory",
    "File exists",
    "Directory not empty",
    "Too many levels of symbolic links",
    "Bad file descriptor",
    "Permission denied",
    "Not a directory",
    "path contains a NUL byte",
    "in use",
};

const Messages& messagesFor(PathStyle style) { return style == PathStyle::windows ? kWindowsMessages : kPosixMessages; }

// As many links as a chain may hold before resolution gives up (Linux's own
// limit), so a loop of links ends in an error instead of a hang.
constexpr int kMaxLinkHops = 40;

// A std::string can carry a NUL byte, at which a C path would end, so the file calls check for one
// before any lookup.
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

// Nodes are held by shared_ptr, so an open MemFile can go on writing to a node that has left the
// map. Children are bare names, not paths: moving a folder changes the map keys beneath it but
// leaves the child lists as they are.
struct MemFs::Node {
  enum class Type { folder, file, link } type = Type::folder;
  bool placeholder = false;  // a folder with a non-link reparse point
  bool pseudo = false;       // recorded, never entered
  bool failDetails = false;
  bool vanish = false;
  // readFile looks at readable alone, checkReadWrite at both.
  bool readable = true, writable = true;
  int owners = 0;  // writers that keep removeUnowned away
  std::optional<std::string> listingFailure;
  int64_t size = 0;
  int64_t mod = 0;
  std::string content;
  std::string target;                 // links: the cleaned target path
  std::vector<std::string> children;  // folders: names in insertion order
};

// A file opened by create(). It writes into its node directly, so a rename
// while it is open moves the data along as on a real file system. It owns
// its file (against removeUnowned) while it lives, closed or not.
class MemFile : public WritableFile {
 public:
  MemFile(MemFs* fs, std::shared_ptr<MemFs::Node> node, std::string path)
      : fs_(fs), node_(std::move(node)), path_(std::move(path)) {
    // No lock is taken here, because create() builds the file while it holds mu_.
    ++node_->owners;
  }
  ~MemFile() override {
    // close() takes mu_ itself, so it has to run before the lock below. Closing earlier does not
    // give up ownership; only destruction lowers owners.
    if (!closed_) (void)close();
    std::lock_guard lock(fs_->mu_);
    --node_->owners;
  }

  Status write(std::string_view bytes) override {
    std::lock_guard lock(fs_->mu_);
    if (closed_) return Error{messagesFor(fs_->style_).closed};
    fs_->journal_.push_back("write " + path_);
    size_t n = bytes.size();
    // The budget belongs to the file system and is shared by its files. With 10 bytes left, a
    // write of 6 succeeds and leaves 4; a write of 8 then stores 4 bytes, brings the budget to 0
    // and returns the error.
    if (fs_->writeBudget_) n = std::min(n, *fs_->writeBudget_);
    node_->content.append(bytes.data(), n);
    node_->size = int64_t(node_->content.size());
    if (fs_->writeBudget_) {
      *fs_->writeBudget_ -= n;
      // Like a full disk: what fits is written, the rest is refused.
      if (n < bytes.size()) return Error{fs_->writeFailMessage_};
    }
    return {};
  }

  Status sync() override {
    std::lock_guard lock(fs_->mu_);
    if (closed_) return Error{messagesFor(fs_->style_).closed};
    // Logged before the planned failure is looked at, so a sync that fails still shows in the
    // journal.
    fs_->journal_.push_back("sync " + path_);
    if (fs_->syncFail_) return Error{*fs_->syncFail_};
    return {};
  }

  Status close() override {
    std::lock_guard lock(fs_->mu_);
    if (closed_) return Error{messagesFor(fs_->style_).closed};
    // The file counts as closed even when the planned failure is returned below, so the destructor
    // does not close it twice and openFiles_ drops once.
    closed_ = true;
    --fs_->openFiles_;
    fs_->journal_.push_back("close " + path_);
    if (fs_->closeFail_) return Error{*fs_->closeFail_};
    return {};
  }

 private:
  MemFs* fs_;
  std::shared_ptr<MemFs::Node> node_;
  std::string path_;
  bool closed_ = false;
};

// True when cleaning cannot change the path. One pass over raw bytes: deep
// test trees make paths of tens of kilobytes, cleaned at every call.
bool MemFs::looksClean(const std::string& path) const {
  const char sep = paths::separator(style_);
  const bool windows = style_ == PathStyle::windows;
  const size_t vol = paths::volumeLength(style_, path);
  const size_t n = path.size();
  const char* p = path.data();
  // A leading '.' goes to the full cleaning even for a harmless name such as ".hidden"; a wrong
  // "no" here costs only time, a wrong "yes" would give one file two keys.
  if (n <= vol || p[0] == '.') return false;
  if (p[n - 1] == sep && n != vol + 1) return false;  // only a root ends in a separator
  for (size_t i = vol; i < n; ++i) {
    const char c = p[i];
    if (windows && c == '/') return false;
    // A separator at the very end was judged above. Past this line at least one byte follows, so
    // q[0] can be read.
    if (c != sep || i + 1 == n) continue;
    const char* q = p + i + 1;
    const size_t left = n - i - 1;
    if (q[0] == sep) return false;
    if (q[0] == '.' && (left == 1 || q[1] == sep)) return false;
    // In "/a/../b" the separator at index 2 is followed by ".." and another separator, so the path
    // needs cleaning; in "/a/..b" the third byte is 'b' and the name is an ordinary one.
    if (q[0] == '.' && left >= 2 && q[1] == '.' && (left == 2 || q[2] == sep)) return false;
  }
  return true;
}

std::string MemFs::key(const std::string& path) const {
  std::string k = looksClean(path) ? path : paths::clean(style_, path);
  // "\\server\share" and "\\server\share\" name the same root.
  if (paths::volumeLength(style_, k) == k.size() && k.size() > 2) k.push_back(paths::separator(style_));
  // The length test leaves a bare drive such as "C:" as it is.
  return k;
}

// The parent of a cleaned key, without cleaning it again: deep trees in
// tests make paths of tens of kilobytes.
std::string MemFs::parentKey(const std::string& k) const {
  const size_t vol = paths::volumeLength(style_, k);
  const size_t pos = k.rfind(paths::separator(style_));
  // No separator after the volume: the general routine decides.
  if (pos == std::string::npos || pos < vol) return paths::parent(style_, k);
  // A root is its own parent. insertLocked and eraseLocked rely on this to know where the tree
  // ends.
  if (pos + 1 == k.size()) return k;  // a root
  // The parent is a root and keeps its separator: "/a" gives "/", and "C:\a" gives "C:\". Deeper
  // paths lose it, as "/a/b" gives "/a".
  if (pos == vol) return k.substr(0, pos + 1);
  return k.substr(0, pos);
}

// A root already ends in a separator and gets no second one. With an empty name the result is the
// prefix shared by everything beneath dir, such as "/a/" for "/a".
std::string MemFs::childKey(const std::string& dir, const std::string& name) const {
  if (!dir.empty() && dir.back() == paths::separator(style_)) return dir + name;
  return dir + paths::separator(style_) + name;
}

std::shared_ptr<MemFs::Node> MemFs::findLocked(const std::string& cleaned) const {
  auto it = nodes_.find(cleaned);
  return it == nodes_.end() ? nullptr : it->second;
}

// Returns whatever node is at the path, even a file or a link, so a caller that needs a folder
// sets the type itself. A missing folder is made through insertLocked, which calls back here for
// the parent: asking for "/a/b" in an empty system makes "/", "/a" and "/a/b".
std::shared_ptr<MemFs::Node> MemFs::ensureFolderLocked(const std::string& cleaned) {
  if (auto n = findLocked(cleaned)) return n;
  auto node = std::make_shared<Node>();
  node->type = Node::Type::folder;
  insertLocked(cleaned, node);
  return node;
}

void MemFs::insertLocked(const std::string& cleaned, std::shared_ptr<Node> node) {
  const std::string parent = parentKey(cleaned);
  if (parent != cleaned) {
    auto p = ensureFolderLocked(parent);
    const std::string name(paths::baseName(style_, cleaned));
    // Replacing an existing item keeps its one name and its place in the child order.
    if (std::find(p->children.begin(), p->children.end(), name) == p->children.end()) p->children.push_back(name);
  }
  nodes_[cleaned] = std::move(node);
}

// Removes this key and its name in the parent, but nothing beneath it; callers that take away a
// folder deal with the deeper keys themselves.
void MemFs::eraseLocked(const std::string& cleaned) {
  const std::string parent = parentKey(cleaned);
  if (parent != cleaned) {
    if (auto p = findLocked(parent)) {
      const std::string name(paths::baseName(style_, cleaned));
      std::erase(p->children, name);
    }
  }
  nodes_.erase(cleaned);
}

// Follows links in every element of the path (and at its end when
// `followLast`): a path that does not exist as written may exist through a
// link in one of its folders.
Expected<std::string> MemFs::resolveLocked(std::string cleaned, bool followLast) const {
  const Messages& m = messagesFor(style_);
  // Each round follows at most one link, and the last round can only find the end: a chain of 40
  // links resolves, one of 41 ends in the loop error.
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    if (auto n = findLocked(cleaned)) {
      // Without followLast the link itself is the answer, which lstat, remove and rename need.
      // Links in the folders above it are still followed further down.
      if (n->type != Node::Type::link || !followLast) return cleaned;
      cleaned = n->target;
      continue;
    }
    // Find the nearest existing ancestor; only a link there lets us go on.
    std::string dir = cleaned;
    std::shared_ptr<Node> found;
    for (;;) {
      const std::string up = paths::parent(style_, dir);
      if (up == dir) break;
      dir = up;
      if ((found = findLocked(dir))) break;
    }
    if (found && found->type == Node::Type::link) {
      // With "/t/link" pointing to "/t/Documents", the path "/t/link/notes.txt" has dir "/t/link"
      // and the rest "/notes.txt", and becomes "/t/Documents/notes.txt". The next round starts
      // afresh, as the target may hold links too.
      cleaned = paths::join(style_, found->target, cleaned.substr(dir.size()));
      continue;
    }
    // Windows tells a missing file in an existing folder from a missing folder.
    const bool inExistingFolder = found && found->type == Node::Type::folder && dir == paths::parent(style_, cleaned);
    if (found && found->type == Node::Type::file) return Error{m.parentNotFolder};
    return Error{inExistingFolder ? m.notFound : m.pathNotFound};
  }
  return Error{m.loop};
}

ItemInfo MemFs::infoOf(const Node& n) const {
  ItemInfo info;
  switch (n.type) {
    case Node::Type::folder:
      info.kind = ItemKind::folder;
      info.enter = !n.pseudo;
      break;
    case Node::Type::file:
      info.kind = ItemKind::file;
      info.size = n.size;
      break;
    case Node::Type::link: info.kind = ItemKind::link; break;
  }
  info.mod = n.mod;
  // The stale size and time stay in place: callers must ignore them.
  info.detailsOk = !n.failDetails;
  return info;
}

// On an existing folder this changes the time and keeps the children, so a folder made implicitly
// for a file can be given its time later. Missing parents are made with time 0.
void MemFs::addFolder(const std::string& path, int64_t mod) {
  std::lock_guard lock(mu_);
  const std::string k = key(path);
  auto n = ensureFolderLocked(k);
  n->type = Node::Type::folder;
  n->mod = mod;
}

void MemFs::addFile(const std::string& path, int64_t size, int64_t mod, std::string content) {
  std::lock_guard lock(mu_);
  auto n = std::make_shared<Node>();
  n->type = Node::Type::file;
  // A size of 0 means the length of the content. Another size stands as given, so a test can have
  // a large file without its bytes: size 2048 with empty content reports 2048 and reads back
  // empty.
  n->size = size == 0 ? int64_t(content.size()) : size;
  n->mod = mod;
  n->content = std::move(content);
  // An existing item at the path is replaced by the new node; a writer still open on the old one
  // no longer reaches the path.
  insertLocked(key(path), std::move(n));
}

void MemFs::addLink(const std::string& path, const std::string& target) {
  std::lock_guard lock(mu_);
  const std::string k = key(path);
  auto n = std::make_shared<Node>();
  n->type = Node::Type::link;
  // A relative target is relative to the folder holding the link.
  const bool absolute = paths::volumeLength(style_, target) > 0 ||
                        (!target.empty() && paths::isSeparator(style_, target[0]));
  // Resolved once, when the link is added: "Documents" for a link in "/r" is stored as
  // "/r/Documents", and moving the link later does not change that. The target need not exist.
  n->target = absolute ? key(target) : paths::join(style_, paths::parent(style_, k), target);
  insertLocked(k, std::move(n));
}

void MemFs::addPlaceholderFolder(const std::string& path, int64_t mod) {
  std::lock_guard lock(mu_);
  auto n = ensureFolderLocked(key(path));
  n->type = Node::Type::folder;
  n->placeholder = true;
  n->mod = mod;
}

void MemFs::addPseudoFolder(const std::string& path) {
  std::lock_guard lock(mu_);
  auto n = ensureFolderLocked(key(path));
  n->type = Node::Type::folder;
  n->pseudo = true;
}

void MemFs::failListing(const std::string& path, std::string message) {
  std::lock_guard lock(mu_);
  // Makes the folder when it is missing. Only listing it fails; stat and its parent's listing
  // still show it.
  ensureFolderLocked(key(path))->listingFailure = std::move(message);
}

void MemFs::vanishOnList(const std::string& path) {
  std::lock_guard lock(mu_);
  // Acts like a folder deleted between its parent's listing and its own: the parent still names
  // it, and listing it answers that the path is not found.
  ensureFolderLocked(key(path))->vanish = true;
}

void MemFs::failDetails(const std::string& path) {
  std::lock_guard lock(mu_);
  // Unlike the listing failures above, this makes nothing: for an unknown path the call has no
  // effect, so the item must be added first.
  if (auto n = findLocked(key(path))) n->failDetails = true;
}

void MemFs::failWritesAfter(size_t bytes, std::string message) {
  std::lock_guard lock(mu_);
  // Counts from this call on and replaces what was left of an earlier budget.
  writeBudget_ = bytes;
  writeFailMessage_ = std::move(message);
}

void MemFs::failRename(std::string message) {
  std::lock_guard lock(mu_);
  // Stays set after it strikes, so later renames fail as well, and nothing is moved by them.
  renameFail_ = std::move(message);
}

void MemFs::failSync(std::string message) {
  std::lock_guard lock(mu_);
  syncFail_ = std::move(message);
}

void MemFs::failClose(std::string message) {
  std::lock_guard lock(mu_);
  closeFail_ = std::move(message);
}

void MemFs::failSyncFolder(std::string message) {
  std::lock_guard lock(mu_);
  syncFolderFail_ = std::move(message);
}

std::vector<std::string> MemFs::journal() const {
  std::lock_guard lock(mu_);
  return journal_;
}

void MemFs::failCreate(std::string message) {
  std::lock_guard lock(mu_);
  createFail_ = std::move(message);
}

void MemFs::failMakeDirs(bool fail) {
  std::lock_guard lock(mu_);
  makeDirsFail_ = fail;
}

void MemFs::setAccess(const std::string& path, bool readable, bool writable) {
  std::lock_guard lock(mu_);
  if (auto n = findLocked(key(path))) {
    n->readable = readable;
    n->writable = writable;
  }
}

// Looks for the exact key and follows no links: an item reached through a linked folder is not
// found here, though stat finds it.
bool MemFs::exists(const std::string& path) const {
  std::lock_guard lock(mu_);
  return findLocked(key(path)) != nullptr;
}

std::optional<std::string> MemFs::content(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto n = findLocked(key(path));
  if (!n || n->type != Node::Type::file) return std::nullopt;
  return n->content;
}

std::vector<std::string> MemFs::listCalls() const {
  std::lock_guard lock(mu_);
  return listCalls_;
}

std::vector<std::string> MemFs::childNames(const std::string& folder) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  if (auto n = findLocked(key(folder))) out = n->children;
  // Sorted on a copy; the node keeps insertion order, which list() hands out.
  std::sort(out.begin(), out.end());
  return out;
}

size_t MemFs::openFileCount() const {
  std::lock_guard lock(mu_);
  return openFiles_;
}

Expected<ItemInfo> MemFs::stat(const std::string& path) {
  if (hasNul(path)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  auto resolved = resolveLocked(key(path), true);
  if (!resolved) return resolved.error();
  // No null check is needed: resolveLocked returns only keys it has found in the map, and mu_ has
  // been held since.
  return infoOf(*findLocked(*resolved));
}

Expected<ItemInfo> MemFs::lstat(const std::string& path) {
  if (hasNul(path)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  auto resolved = resolveLocked(key(path), false);
  if (!resolved) return resolved.error();
  return infoOf(*findLocked(*resolved));
}

Expected<std::vector<DirItem>> MemFs::list(const std::string& path) {
  if (hasNul(path)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  const Messages& m = messagesFor(style_);
  const std::string k = key(path);
  // Recorded before links are followed and before any failure, so the calls show the paths as
  // asked for, failed ones included.
  listCalls_.push_back(k);
  auto resolved = resolveLocked(k, true);
  if (!resolved) return resolved.error();
  const auto node = findLocked(*resolved);
  if (node->type != Node::Type::folder) return Error{m.notADirectory};
  if (node->vanish) return Error{m.pathNotFound};
  if (node->listingFailure) return Error{*node->listingFailure};
  std::vector<DirItem> items;
  items.reserve(node->children.size());
  for (const std::string& name : node->children) {
    // Child lists and the map must stay in step, because a name without a node would be a null
    // dereference here. insertLocked and eraseLocked change both together.
    const auto child = findLocked(childKey(*resolved, name));
    items.push_back(DirItem{name, infoOf(*child)});
  }
  return items;
}

Expected<std::string> MemFs::readFile(const std::string& path) {
  if (hasNul(path)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  auto resolved = resolveLocked(key(path), true);
  if (!resolved) return resolved.error();
  const auto node = findLocked(*resolved);
  if (node->type != Node::Type::file) return Error{messagesFor(style_).isADirectory};
  if (!node->readable) return Error{messagesFor(style_).denied};
  return node->content;
}

Expected<std::unique_ptr<WritableFile>> MemFs::create(const std::string& path) {
  if (hasNul(path)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  const Messages& m = messagesFor(style_);
  if (createFail_) return Error{*createFail_};
  const std::string k = key(path);
  // Links are followed in the folder only. The last name is taken literally, so an existing link
  // of that name counts as an existing item and is refused below.
  const auto dir = resolveLocked(paths::parent(style_, k), true);
  if (!dir || findLocked(*dir)->type != Node::Type::folder) return Error{m.pathNotFound};
  const std::string at = paths::join(style_, *dir, paths::baseName(style_, k));
  if (findLocked(at)) return Error{m.exists};
  auto node = std::make_shared<Node>();
  node->type = Node::Type::file;
  // In the map from now on, still empty, so other calls see the file before anything is written.
  insertLocked(at, node);
  ++openFiles_;
  journal_.push_back("create " + at);
  return std::unique_ptr<WritableFile>(std::make_unique<MemFile>(this, node, at));
}

Status MemFs::removeUnowned(const std::string& path) {
  if (hasNul(path)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  auto resolved = resolveLocked(key(path), false);
  if (!resolved) return resolved.error();
  const auto node = findLocked(*resolved);
  if (node->type == Node::Type::folder) return Error{messagesFor(style_).isADirectory};
  // A file stays owned until its MemFile is destroyed, closed or not. remove() below has no such
  // check.
  if (node->owners > 0) return Error{messagesFor(style_).inUse};
  journal_.push_back("remove " + *resolved);
  eraseLocked(*resolved);
  return {};
}

Status MemFs::makePrivateFolder(const std::string& path) { return makeDirs(path); }

Status MemFs::syncFolder(const std::string& path) {
  if (hasNul(path)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  auto resolved = resolveLocked(key(path), true);
  if (!resolved) return resolved.error();
  if (findLocked(*resolved)->type != Node::Type::folder) return Error{messagesFor(style_).notADirectory};
  journal_.push_back("sync folder " + *resolved);
  if (syncFolderFail_) return Error{*syncFolderFail_};
  return {};
}

Status MemFs::checkReadWrite(const std::string& path) {
  if (hasNul(path)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  auto resolved = resolveLocked(key(path), true);
  if (!resolved) return resolved.error();
  const auto node = findLocked(*resolved);
  if (node->type != Node::Type::file) return Error{messagesFor(style_).isADirectory};
  if (!node->readable || !node->writable) return Error{messagesFor(style_).denied};
  return {};
}

Expected<std::string> MemFs::realPath(const std::string& path) {
  if (hasNul(path)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  return resolveLocked(key(path), true);
}

Status MemFs::rename(const std::string& from, const std::string& to) {
  if (hasNul(from) || hasNul(to)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  const Messages& m = messagesFor(style_);
  // Logged with the names as asked for, before any check, so a rename that fails appears in the
  // journal too.
  journal_.push_back("rename " + key(from) + " " + key(to));
  if (renameFail_) return Error{*renameFail_};
  // Links are not followed at the end, so renaming a link moves the link and not its target.
  auto src = resolveLocked(key(from), false);
  if (!src) return src.error();
  auto dstDir = resolveLocked(paths::parent(style_, key(to)), true);
  if (!dstDir || findLocked(*dstDir)->type != Node::Type::folder) return Error{m.pathNotFound};
  const std::string dst = paths::join(style_, *dstDir, paths::baseName(style_, key(to)));
  // Without this, renaming a folder to its own name would be refused below because the name is
  // taken.
  if (dst == *src) return {};
  const auto srcNode = findLocked(*src);
  if (const auto old = findLocked(dst)) {
    // An existing folder is never replaced, and a folder cannot replace a file. A file or link at
    // the destination gives way to a source that is not a folder.
    if (old->type == Node::Type::folder) return Error{m.isADirectory};
    if (srcNode->type == Node::Type::folder) return Error{m.notADirectory};
    eraseLocked(dst);
  }
  // A folder moves with everything beneath it.
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
  // The separator at the end keeps a neighbour out: moving "/a" must not take "/ab" along.
  const std::string prefix = *src + paths::separator(style_);
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first.starts_with(prefix)) {
      // Moving "/a" to "/b" turns "/a/c.txt" into "/b" plus "/c.txt". The new keys wait in a list
      // so that the loop does not meet them in the map it is walking.
      moved.emplace_back(dst + it->first.substr(src->size()), it->second);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  eraseLocked(*src);
  insertLocked(dst, srcNode);
  // Written straight into the map: the moved folders' child lists hold names only and are still
  // right, so insertLocked has nothing to add.
  for (auto& [k, n] : moved) nodes_[k] = std::move(n);
  return {};
}

void MemFs::removeTree(const std::string& path) {
  std::lock_guard lock(mu_);
  const std::string k = key(path);
  // childKey with an empty name gives "/a/" for "/a" but plain "/" for the root, so both prefixes
  // match what lies beneath. No link is followed and the journal gets no line.
  const std::string prefix = childKey(k, "");
  std::erase_if(nodes_, [&](const auto& kv) { return kv.first.starts_with(prefix); });
  eraseLocked(k);
}

Status MemFs::remove(const std::string& path) {
  if (hasNul(path)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  auto resolved = resolveLocked(key(path), false);
  if (!resolved) return resolved.error();
  if (findLocked(*resolved)->type == Node::Type::folder) return Error{messagesFor(style_).isADirectory};
  journal_.push_back("remove " + *resolved);
  // An open writer keeps its node and can go on writing; the data is just no longer reachable by
  // path.
  eraseLocked(*resolved);
  return {};
}

Status MemFs::makeDirs(const std::string& path) {
  if (hasNul(path)) return Error{messagesFor(style_).nulInPath};
  std::lock_guard lock(mu_);
  const Messages& m = messagesFor(style_);
  if (makeDirsFail_) return Error{m.denied};
  // Find the innermost existing folder, then create the rest below it.
  std::vector<std::string> missing;
  std::string k = key(path);
  for (;;) {
    if (auto r = resolveLocked(k, true)) {
      // Nothing missing yet means the path itself is taken by a file; otherwise a file stands
      // where a parent folder is needed.
      if (findLocked(*r)->type != Node::Type::folder) return Error{missing.empty() ? m.exists : m.parentNotFolder};
      // Continues from the resolved place, so folders asked for through a link are made in its
      // target.
      k = *r;
      break;
    }
    const std::string up = paths::parent(style_, k);
    if (up == k) {
      // "/" and the working folder always exist; a drive or share that is
      // not there cannot be made.
      if (style_ == PathStyle::windows && k != ".") return Error{m.pathNotFound};
      ensureFolderLocked(k);
      break;
    }
    missing.push_back(std::string(paths::baseName(style_, k)));
    k = up;
  }
  // The names were collected from the innermost outwards, so they are made in reverse: for
  // "/a/b/c" with only "/a" present, missing holds c, b, and "/a/b" is made before "/a/b/c".
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    k = paths::join(style_, k, *it);
    ensureFolderLocked(k);
  }
  return {};
}

// A held folder is its path; the count of live ones lets tests see that a
// walk keeps only a bounded number open.
class MemFolder final : public HeldFolder {
 public:
  MemFolder(MemFs* fs, std::string cleaned) : owner(fs), path(std::move(cleaned)) {
    std::lock_guard lock(owner->mu_);
    // The count is raised inside the comparison, so the peak includes this folder. It never goes
    // down when folders are released.
    owner->peakHeld_ = std::max(owner->peakHeld_, ++owner->held_);
  }
  ~MemFolder() override {
    std::lock_guard lock(owner->mu_);
    --owner->held_;
  }
  MemFs* const owner;
  const std::string path;
};

size_t MemFs::peakHeldFolders() const {
  std::lock_guard lock(mu_);
  return peakHeld_;
}

std::string MemFs::heldPath(const HeldFolder* base, const std::string& rel) const {
  if (!base) return rel;
  // The cast needs a base that came from holdAt. Since only the path is kept, a folder renamed
  // while held is looked up under its old name.
  std::string path = static_cast<const MemFolder*>(base)->path;
  if (!paths::isSeparator(style_, path.back())) path.push_back(paths::separator(style_));
  return path += rel;
}

Expected<std::vector<DirItem>> MemFs::listAt(const HeldFolder* base, const std::string& rel) {
  return list(heldPath(base, rel));
}

Expected<std::unique_ptr<HeldFolder>> MemFs::holdAt(const HeldFolder* base, const std::string& rel) {
  const std::string path = heldPath(base, rel);
  // lstat reports a link as a link, so a link to a folder is refused here. It has also released
  // mu_ by the time MemFolder's constructor takes it.
  auto info = lstat(path);
  if (!info) return info.error();
  if (info->kind != ItemKind::folder) return Error{messagesFor(style_).notADirectory};
  return std::unique_ptr<HeldFolder>(std::make_unique<MemFolder>(this, path));
}

std::string maskTempNames(std::string text) {
  // Exactly 16 lowercase hex digits: ".tmp-0123456789abcdef" becomes ".tmp-*", while a shorter or
  // uppercase ending stays, so a test would notice a changed name format.
  static const std::regex temp(R"(\.tmp-[0-9a-f]{16})");
  return std::regex_replace(text, temp, ".tmp-*");
}

}  // namespace skimdex::test
