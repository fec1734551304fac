/*
 * Folds UTF-8 text one code point at a time through two paged tables, picked by the bits of
 * FoldMode. foldText and foldChanges both rest on foldCodePoint, so they agree on what changes.
 * addFoldName uses both, and appends a name's folded text and mask to FoldNames only if folding
 * alters it.
 */
#include "index/fold.h"

#include "base/utf8.h"
#include "index/code_point_pages.h"

namespace skimdex {
namespace {
#include "index/fold_table.inc"

// The target stored for `cp` in one map, or `cp` when none is stored.
char32_t lookup(char32_t cp, uint32_t pageCount, const uint16_t* pageOf, const uint64_t* pageBits,
                const uint32_t* pageRank, const uint32_t* target) {
  const ptrdiff_t rank = heldRank(cp, kPageShift, pageCount, pageOf, pageBits, pageRank);
  return rank < 0 ? cp : char32_t(target[rank]);
}

}  // namespace

char32_t foldCodePoint(char32_t cp, FoldMode mode) {
  if (cp < 0x80) return cp;
  if (uint8_t(mode) & uint8_t(FoldMode::fold)) {
    cp = lookup(cp, kFoldPageCount, kFoldPageOf, kFoldPageBits, kFoldPageRank, kFoldTarget);
    if (cp == 0) return kDropped;  // the table's mark for a dropped code point
  }
  // With both bits set, this map is searched by the folded code point, not by the original one.
  if (uint8_t(mode) & uint8_t(FoldMode::variants))
    cp = lookup(cp, kVariantPageCount, kVariantPageOf, kVariantPageBits, kVariantPageRank, kVariantTarget);
  return cp;
}

void foldText(std::string_view text, FoldMode mode, std::string& out, std::vector<uint32_t>* from) {
  out.clear();
  if (from) from->clear();
  uint32_t at = 0;  // code points of the input so far
  // The loop header advances at, so a dropped code point is still counted: if the second of three
  // is dropped, from holds 0, 2.
  for (size_t i = 0; i < text.size(); ++at) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(char(b));
      ++i;
    } else {
      const utf8::Decoded d = utf8::decode(text, i);
      i += d.len;
      const char32_t f = foldCodePoint(d.cp, mode);
      if (f == kDropped) continue;
      utf8::append(out, f);
    }
    if (from) from->push_back(at);
  }
}

std::string foldText(std::string_view text, FoldMode mode) {
  std::string out;
  foldText(text, mode, out);
  return out;
}

bool foldChanges(std::string_view text, FoldMode mode) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(text, i);
    i += d.len;
    if (foldCodePoint(d.cp, mode) != d.cp) return true;
  }
  return false;
}

uint64_t codePointMask(std::string_view text) {
  uint64_t mask = 0;
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text, i);
    i += d.len;
    // ASCII takes bits 0 to 31 by its low five bits, so 'a' (0x61) and 'A' (0x41) share bit 1.
    // Others take the top five bits of a 32-bit product, plus 32. A clear bit proves absence; a
    // set one may come from another code point.
    mask |= uint64_t(1) << (d.cp < 0x80 ? d.cp & 31 : 32 + ((uint32_t(d.cp) * 0x9E3779B1u) >> 27));
  }
  return mask;
}

void addFoldName(uint32_t entry, std::string_view lowerName, FoldMode mode, FoldNames& names) {
  if (!foldChanges(lowerName, mode)) return;
  thread_local std::string folded;
  foldText(lowerName, mode, folded);
  // entries, masks and start each grow by one per name; start receives the offset where this
  // name's text ends.
  names.entries.push_back(entry);
  names.masks.push_back(codePointMask(folded));
  names.text += folded;
  names.start.push_back(uint32_t(names.text.size()));
}

}  // namespace skimdex
