// The index file on a file system: saved whole through the platform's
// durable replace, one write per message, and loaded in pieces (contracts
// in index_file.h; the schema is index_file.cpp's).
#include <memory>
#include <new>
#include <string>

#include "index/index_file.h"
#include "index/stream_codec.h"
#include "platform/replace_file.h"

namespace skimdex {

Status saveIndex(FileSystem& fs, const FileIndex& idx, const std::string& indexPath) {
  // Encoding comes first, so an index refused as too large returns before replaceFile is called.
  Expected<std::string> file = encodeIndex(idx);
  if (!file) return file.error();
  const std::string_view all = *file;
  return replaceFile(fs, indexPath, [&](WritableFile& f) -> Status {
    for (size_t from = 0; from < all.size();) {
      // The string holds messages back to back, so each write begins at a message's length prefix.
      // An encoded index takes five writes: four definitions, then the value.
      const size_t end = stream::messageEnd(all, from);
      if (Status failed = f.write(all.substr(from, end - from)); !failed.ok()) return failed;
      from = end;
    }
    return {};
  });
}

Status saveIndex(FileSystem& fs, const IndexSnapshot& snap, const std::string& indexPath) {
  // The file stores BuiltAt, so a whole base is written directly only when its own value equals
  // the snapshot's.
  if (const IndexBase* whole = snap.whole(); whole && whole->index().BuiltAt == snap.builtAt())
    return saveIndex(fs, whole->index(), indexPath);
  return saveIndex(fs, snap.flatten(), indexPath);
}

namespace {

// Opens indexPath and decodes it with `decode`; errors name the file.
template <class T, class Decode>
Expected<T> loadWith(FileSystem& fs, const std::string& indexPath, Decode decode) {
  Expected<std::unique_ptr<ReadableFile>> file = fs.openRead(indexPath);
  if (!file) return Error{"index file " + indexPath + ": " + file.error().text};
  // The decoder borrows the open file, which is released when this function returns, so the result
  // must not refer to it.
  Expected<T> loaded = decode(**file);
  if (!loaded) return Error{"index file " + indexPath + ": " + loaded.error().text};
  return loaded;
}

}  // namespace

Expected<FileIndex> loadIndex(FileSystem& fs, const std::string& indexPath) {
  return loadWith<FileIndex>(fs, indexPath, [](ReadableFile& f) { return decodeIndex(f); });
}

Expected<LoadedIndex> loadIndexWithLowers(FileSystem& fs, const std::string& indexPath, TableBuild how) {
  return loadWith<LoadedIndex>(fs, indexPath,
                               [how](ReadableFile& f) { return decodeIndexWithLowers(f, kLoadChunk, how); });
}

Expected<std::shared_ptr<const IndexSnapshot>> loadSnapshot(FileSystem& fs, const std::string& indexPath) {
  Expected<LoadedIndex> loaded = loadIndexWithLowers(fs, indexPath);
  // loadWith has already put the path in this text, so it is passed on unchanged.
  if (!loaded) return loaded.error();
  // Taken before the move below, because the catch block can no longer ask the moved-from index
  // for its size.
  const uint64_t bytes = loaded->index.memoryBytes();
  // decodeWith already turns a bad_alloc during decoding into an error; this block covers
  // installing the loaded index as a snapshot.
  try {
    return IndexSnapshot::make(std::move(loaded->index), std::move(loaded->lowers));
  } catch (const std::bad_alloc&) {
    return Error{"index file " + indexPath + ": the index is too large for the memory available (" +
                 std::to_string(bytes) + " bytes loaded)"};
  }
}

}  // namespace skimdex
