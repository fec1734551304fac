// The index file ("index.gob"): a self-describing stream of messages that
// first describes its record and list types (names, field names, field types)
// and then holds the whole `FileIndex` as one value of the described record.
//
// Layout. Every number is an unsigned integer (0..127 in one byte; otherwise
// one byte 256-n followed by n big-endian bytes, n <= 8) or a signed integer
// folded into an unsigned one (v >= 0 -> 2v, v < 0 -> 2(-v-1)+1). A message
// is its body length then the body; a body starts with a signed type number,
// negative for a type definition, non-negative for the value. Records are
// written as (field delta, value) pairs ending with 00, zero fields left out;
// lists as a count then the elements. The writer always emits the same four
// definition messages (173 bytes, built by header() in index_file.cpp) and
// then one value message.
//
// Writing (`encodeIndex`, `saveIndex`) is byte-exact and deterministic. A
// value message of 2^33 bytes or more is refused.
//
// Reading (`decodeIndex`, `loadIndex`) matches the stored fields to
// `FileIndex`/`Entry` by name, skips stored fields it does not know using
// their type definitions, leaves fields that are not stored at zero, and
// accepts longer-than-needed number forms. It refuses: a truncated or
// oversized message, a type definition that redefines a number, uses a
// number below 64 or leaves bytes over, a field delta past the last field, a
// matched field of the wrong type, a `Dir` above 2^32-1 or outside `Dirs`,
// interface values, and values nested more than 64 levels deep. Every count
// and length is checked against the bytes left before anything is reserved,
// so memory stays proportional to the input's size; an index that does not
// fit in memory all the same is refused with an error, never an exception.
// Bytes after the index record, and messages after the value message, are
// ignored. On any error no index is returned; error texts name the byte
// offset in the file (or, for want of memory, the file's size).
//
// Memory while reading: `loadIndex` never holds the file whole. It reads it
// in pieces (`kLoadChunk`) into a buffer of two pieces, sizes every column
// by the counts the stream gives before the elements, and reserves the name
// bytes by the bytes left, a reserve that is given back in place once the
// names are read. So a load peaks at the index plus about 8 MiB (plus the
// longest single entry, for files with entries longer than a piece).
//
// With the lowercase table (`decodeIndexWithLowers`, `loadIndexWithLowers`,
// `loadSnapshot`: what a program loads before it can search) the table is
// built in batches of entries the decoder has finished: by default on a
// second thread that follows the decoder, so with a free processor a load
// takes about the longer of the two passes rather than their sum; with
// `TableBuild::decoderThread` (and on a machine of one processor, or when
// no thread can be started) on the caller's thread, each batch right after
// it is decoded, while its names are still in the cache. The table is the
// one `buildLowers` makes for the index; its own bytes are reserved by the
// same bound as the names and shrunk in place. On an error the second
// thread is stopped before the function returns.
//
// Threading: pure functions over their arguments (the table's thread is
// started and joined inside a call); `saveIndex`/`loadIndex` use the
// FileSystem seam, which may be shared between threads.
//
// The parts: the generic stream (numbers, messages, type definitions, a
// reader that skips unknown values) is stream_codec.h; the FileIndex schema
// on it, encode and decode, index_file.cpp; the table's follower thread
// lower_follower.h; saving and loading through the FileSystem seam
// index_file_io.cpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "index/file_index.h"
#include "index/snapshot.h"
#include "platform/fs.h"

namespace skimdex {

// The whole file: the four definition messages followed by the value message.
Expected<std::string> encodeIndex(const FileIndex& idx);

Expected<FileIndex> decodeIndex(std::string_view bytes);

// The same from a file read front to back in pieces of `chunk` bytes, never
// held whole: besides the index it holds a buffer of two chunks (or of the
// longest entry, when that is longer). The counts are checked against the
// size the file had when opened; a file that ends before that size is
// refused ("file ends before its size when opened"), bytes it gained are
// not read. The result and the error texts are those of the bytes read.
constexpr size_t kLoadChunk = size_t(4) << 20;
Expected<FileIndex> decodeIndex(ReadableFile& file, size_t chunk = kLoadChunk);

// An index with its lowercase table (which reads the index's arena: keep
// them together; moving both is fine).
struct LoadedIndex {
  FileIndex index;
  LowerNames lowers;
};

// Where the lowercase table is built during a load (see above). The table
// is the same either way.
enum class TableBuild { secondThread, decoderThread };

// decodeIndex(file, chunk) and the table, built alongside. Same results
// and error texts as decodeIndex.
Expected<LoadedIndex> decodeIndexWithLowers(ReadableFile& file, size_t chunk = kLoadChunk,
                                            TableBuild how = TableBuild::secondThread);

// Replaces the index file whole (platform/replace_file.h: a temporary file
// beside it, for this user alone, flushed to the disk, renamed over it, the
// folder flushed), writing one message per write. On any failure before the
// rename the index file is untouched and the temporary file deleted. After
// a save, temporary files of this index that no running save owns are
// removed. Error texts as replace_file.h gives them ("write <tmp>: <msg>",
// "rename <tmp> <indexPath>: <msg>", ...).
Status saveIndex(FileSystem& fs, const FileIndex& idx, const std::string& indexPath);

// The same for a snapshot: the file a flat index of its entries in index
// order would give, `Dirs` numbered by first use (snapshot.h `flatten`).
// A snapshot of one whole index is written without a copy; any other is
// flattened first, which costs a copy of the index for the time of the save.
Status saveIndex(FileSystem& fs, const IndexSnapshot& snap, const std::string& indexPath);

// Opens the file (`FileSystem::openRead`) and decodes it in pieces. Never
// returns a partial index.
Expected<FileIndex> loadIndex(FileSystem& fs, const std::string& indexPath);

// loadIndex with the lowercase table (decodeIndexWithLowers); error texts
// are loadIndex's.
Expected<LoadedIndex> loadIndexWithLowers(FileSystem& fs, const std::string& indexPath,
                                          TableBuild how = TableBuild::secondThread);

// The same installed as a snapshot of one whole base, ready to search; an
// index loaded whole that cannot then be installed for want of memory is
// an error too.
Expected<std::shared_ptr<const IndexSnapshot>> loadSnapshot(FileSystem& fs, const std::string& indexPath);

}  // namespace skimdex
