#include "search/query.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "base/prefetch.h"
#include "base/utf8.h"
#include "index/lowercase.h"
#include "search/fold_match.h"
#include "search/helper_pool.h"
#include "search/matcher.h"
#include "search/pinyin_match.h"
#include "search/query_plan.h"
#include "search/sort_order.h"

namespace skimdex {

bool isWhiteSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string trimQuery(std::string_view text) {
  size_t begin = 0, end = 0;
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text, i);
    if (!(d.valid && isWhiteSpace(d.cp))) {
      if (!seen) begin = i;
      seen = true;
      end = i + d.len;
    }
    i += d.len;
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::vector<std::string> queryKeywords(std::string_view query) {
  const std::string lower = toLower(query);
  std::vector<std::string> out;
  std::string_view rest = lower;
  size_t start = 0;
  for (size_t i = 0; i < rest.size();) {
    const utf8::Decoded d = utf8::decode(rest, i);
    if (d.valid && isWhiteSpace(d.cp)) {
      if (i > start) out.emplace_back(rest.substr(start, i - start));
      start = i + d.len;
    }
    i += d.len;
  }
  if (rest.size() > start) out.emplace_back(rest.substr(start));
  return out;
}

namespace {

struct Hit {
  size_t entry;  // in index order
  double score;
  uint32_t nameLen;  // bytes of the stored name, the first tie-break
  uint32_t ordinal;  // among the matches of its chunk, from 0
};

// Ranked before: the higher score, then the shorter stored name, then index
// order.
bool better(const Hit& a, const Hit& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.nameLen != b.nameLen) return a.nameLen < b.nameLen;
  return a.entry < b.entry;
}

// The best `n` (at least 1) of the hits added, in a buffer of up to 2n:
// when it fills it is cut to its best n, and from then on a hit no better
// than the worst of those is dropped, nearly always on its score alone. (A
// heap of n, as partial_sort keeps, re-sifts for every hit that beats its
// top: about 1,300 of a capped query's 20,000.)
class Best {
 public:
  explicit Best(size_t n) : n_(n) { kept_.reserve(2 * n); }

  void add(const Hit& h) {
    if (barred_ && !better(h, worst_)) return;
    kept_.push_back(h);
    if (kept_.size() == 2 * n_) {
      cut();
      worst_ = kept_[n_ - 1];
      barred_ = true;
    }
  }

  // Every hit that can still be among the best n scores at least this.
  double least() const { return barred_ ? worst_.score : -std::numeric_limits<double>::infinity(); }

  // The best n, best first.
  std::vector<Hit> take() {
    if (kept_.size() > n_) cut();
    std::sort(kept_.begin(), kept_.end(), better);
    return std::move(kept_);
  }

 private:
  void cut() {
    std::nth_element(kept_.begin(), kept_.begin() + ptrdiff_t(n_ - 1), kept_.end(), better);
    kept_.resize(n_);
  }

  const size_t n_;
  std::vector<Hit> kept_;
  Hit worst_{};  // the worst kept after the last cut, once barred_
  bool barred_ = false;
};

// A chunk's matches: every one counted, in index order, and those kept that
// could still rank among the shown.
struct Matches {
  std::vector<Hit> kept;
  size_t count = 0;
};

// What a chunk's scan is told while it runs. Its matches are no longer
// wanted once the chunks before it hold the cap (limit <= chunk): a chunk in
// progress then stops at its next batch rather than at its end, so the
// caller is not kept waiting for matches it will throw away. And a match
// scoring under `least` is counted but not kept: the finished chunks before
// it already hold the shown number of better ones.
struct ChunkState {
  const std::atomic<size_t>* limit = nullptr;
  size_t chunk = 0;
  const std::atomic<double>* least = nullptr;
  bool dropped() const { return limit && limit->load(std::memory_order_relaxed) <= chunk; }
  double keepFrom() const {
    return least ? least->load(std::memory_order_relaxed) : -std::numeric_limits<double>::infinity();
  }
};

// The bits of slice word w (offsets 64w to 64w + 63) that lie in [lo, hi).
// Forced inline, as LowerNames::operator[] is: with the pass's eight forms
// the compiler stopped inlining both into its loops.
[[gnu::always_inline]] inline uint64_t wordRange(size_t lo, size_t hi, size_t w) {
  const auto below = [w](size_t x) {  // bits of the word under offset x
    const size_t n = std::clamp(x, 64 * w, 64 * w + 64) - 64 * w;
    return n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
  };
  return below(hi) & ~below(lo);
}

// One block at a time, each with its own masks and names: the inner loop is
// the same as over one flat index, and a chunk that spans blocks simply
// continues in the next one.
class Pass {
 public:
  Pass(const IndexSnapshot& snap, const std::vector<std::string>& keywords, const KeywordMatcher& matcher,
       TypeFilter filter, const PinyinMatcher* pinyin = nullptr, const QueryPlan* plan = nullptr,
       const FoldMatcher* fold = nullptr)
      : snap_(snap),
        matcher_(matcher),
        pinyin_(pinyin),
        plan_(plan),
        fold_(fold),
        need_(matcher.mask() | (plan ? plan->needMask() : 0)),
        wantDir_(filter == TypeFilter::files     ? 0
                 : filter == TypeFilter::folders ? 1
                                                 : -1) {
    // Each keyword's bytes as position classes, a class repeated right after
    // itself once (placing it again in the same part changes nothing); a
    // keyword of one class asks nothing the byte mask has not.
    std::vector<std::string> ordered = keywords;
    if (plan) ordered.insert(ordered.end(), plan->ordered().begin(), plan->ordered().end());
    for (const std::string& k : ordered) {
      const size_t start = chainClasses_.size();
      for (const char c : k) {
        const auto cls = uint8_t(positionClass(static_cast<unsigned char>(c)));
        if (chainClasses_.size() == start || chainClasses_.back() != cls) chainClasses_.push_back(cls);
      }
      if (chainClasses_.size() - start < 2) chainClasses_.resize(start);
      else chainEnds_.push_back(uint32_t(chainClasses_.size()));
    }
    // The same classes once each, for loading their position words ahead.
    for (const uint8_t cls : chainClasses_)
      if (std::find(chainDistinct_.begin(), chainDistinct_.end(), cls) == chainDistinct_.end())
        chainDistinct_.push_back(cls);
  }

  // Appends the matches among entries [begin, end), in order, until `out`
  // counts `cap` of them or `state` says they are no longer wanted.
  void scan(size_t begin, size_t end, size_t cap, Matches& out, const ChunkState& state) const {
    if (begin >= end) return;
    for (size_t k = snap_.blockOf(begin); begin < end; ++k) {
      const IndexBlock& b = snap_.blocks()[k];
      const size_t first = snap_.start(k);
      const size_t stop = std::min(end, snap_.start(k + 1));
      if (!scanBlock(b, b.begin + (begin - first), b.begin + (stop - first), first - b.begin, cap, out, state)) return;
      begin = stop;
    }
  }

 private:
  // Positions [from, to) of the block's base; `shift` turns them into index
  // order. False once `out` is full or dropped.
  bool scanBlock(const IndexBlock& b, size_t from, size_t to, size_t shift, size_t cap, Matches& out,
                 const ChunkState& state) const {
    if (plan_)
      return fold_ ? scanBlockWith<true, true>(b, from, to, shift, cap, out, state)
                   : scanBlockWith<true, false>(b, from, to, shift, cap, out, state);
    return fold_ ? scanBlockWith<false, true>(b, from, to, shift, cap, out, state)
                 : scanBlockWith<false, false>(b, from, to, shift, cap, out, state);
  }
  template <bool kPlan, bool kFold>
  bool scanBlockWith(const IndexBlock& b, size_t from, size_t to, size_t shift, size_t cap, Matches& out,
                     const ChunkState& state) const {
    return pinyin_ ? scanBlockAs<true, kPlan, kFold>(b, from, to, shift, cap, out, state)
                   : scanBlockAs<false, kPlan, kFold>(b, from, to, shift, cap, out, state);
  }

  static constexpr size_t kBatch = 256;
  // Candidates are matched once this many are gathered, or at the end of the
  // block: a query whose candidates are sparse (a few a batch, as for most
  // skip and scan queries on millions of names) then gets the cache misses
  // of many offsets and names in flight at once instead of two or three.
  static constexpr size_t kGather = 64;
  // How far ahead a batch starts loading slice words, in words (64 entries
  // each): eight batches for the byte masks (four of the 64-byte lines a
  // class), four for the position words (16 and 8 batches, or 4 and 2,
  // were level or worse).
  static constexpr size_t kMaskAhead = 8 * kBatch / 64, kPositionAhead = 4 * kBatch / 64;

  // With kPinyin, names the literal matcher rejects get a second chance by
  // their pinyin; with kFold, the literal matcher runs over the folded
  // keywords and the names folding changes are the fold matcher's
  // (search/fold_match.h). With kPlan, the query's other operands
  // (search/query_plan.h) are tested too. The literal pass is compiled
  // without any of them.
  template <bool kPinyin, bool kPlan, bool kFold>
  bool scanBlockAs(const IndexBlock& b, size_t from, size_t to, size_t shift, size_t cap, Matches& out,
                   const ChunkState& state) const {
    const FileIndex& idx = b.base->index();
    const LowerNames& lowers = b.base->lowers();
    const QueryPlan::Folders* folders = kPlan ? plan_->folders(b.base.get()) : nullptr;
    [[maybe_unused]] std::conditional_t<kPlan, QueryPlan::Chain, char> chain{};
    // The classes the query needs: an entry is a candidate when its bit is
    // set in each of their slices.
    unsigned classes[64];
    unsigned needed = 0;
    for (uint64_t m = need_; m; m &= m - 1) classes[needed++] = unsigned(std::countr_zero(m));
    // Only the names with readings can match by pinyin: their own list,
    // walked beside the batches, is tested and merged into each batch's list
    // in entry order, so the names without (most) cost what they cost with
    // pinyin off. Each batch's candidates are matched before the next batch
    // (no gathering), as the two lists are merged batch by batch.
    const PinyinNames* names = nullptr;
    size_t next = 0;  // the first name with readings at or after the batch
    uint32_t pinyinNeed = 0;
    unsigned pinyinClasses[64];
    unsigned pinyinNeeded = 0;
    if constexpr (kPinyin) {
      names = &b.base->pinyinNames();
      next = size_t(std::lower_bound(names->entries.begin(), names->entries.end(), uint32_t(from)) -
                    names->entries.begin());
      pinyinNeed = pinyin_->need();
      for (uint64_t m = pinyin_->needMask(); m; m &= m - 1)
        pinyinClasses[pinyinNeeded++] = unsigned(std::countr_zero(m));
    }
    // The names folding changes, likewise walked beside the batches: they
    // leave the literal list, and those whose folded code point masks hold
    // the keywords' join it, marked for the fold matcher, which reads their
    // stored folded names.
    const FoldNames* changed = nullptr;
    size_t nextChanged = 0;
    uint64_t foldNeed = 0;
    if constexpr (kFold) {
      changed = &b.base->foldNames(fold_->mode());
      nextChanged = size_t(std::lower_bound(changed->entries.begin(), changed->entries.end(), uint32_t(from)) -
                           changed->entries.begin());
      foldNeed = fold_->needMask();
    }
    constexpr size_t kList = kBatch + kGather;  // a list under kGather takes at most one more batch
    uint32_t passed[kList];                     // candidates, as positions in the base, in order
    // Per candidate, its place in `changed` when it is a name folding
    // changes (kNotChanged otherwise); per batch offset, the same for the
    // changed names the walk passed.
    constexpr uint32_t kNotChanged = ~uint32_t(0);
    uint32_t changedAt[kFold ? kList : 1];
    uint32_t batchChanged[kFold ? kBatch : 1];
    uint32_t pinyinPassed[kBatch];  // positions in `names`
    std::string_view views[kList];  // lower-cased names of `passed`
    size_t count = 0, pinyinCount = 0;
    constexpr size_t kNone = ~size_t(0);
    constexpr size_t kWords = kBatch / 64;

    // Matches the gathered lists into `out`; false once it is full.
    const auto matchLists = [&]() -> bool {
      // The names are read in loops of their own before the matcher runs:
      // first their offsets are prefetched, then looked up and both ends of
      // each name prefetched, so the misses of scattered names overlap
      // instead of each stalling its matcher call (most of a candidate's
      // cost when about one name in ten passes).
      for (size_t c = 0; c < count; ++c) lowers.prefetch(passed[c]);
      for (size_t c = 0; c < count; ++c) {
        views[c] = lowers[passed[c]];
        if constexpr (kFold)
          if (changedAt[c] != kNotChanged) views[c] = changed->textOf(changedAt[c]);
        prefetchText(views[c]);
      }
      for (size_t c = 0, pc = 0; c < count || pc < pinyinCount;) {
        const size_t literalAt = c < count ? passed[c] : kNone;
        size_t i = literalAt, k = kNone;
        if constexpr (kPinyin) {
          const size_t pinyinAt = pc < pinyinCount ? names->entries[pinyinPassed[pc]] : kNone;
          i = std::min(literalAt, pinyinAt);
          if (pinyinAt == i) k = pinyinPassed[pc++];
        }
        const bool tryLiteral = literalAt == i;
        const size_t literalC = c;
        c += tryLiteral;
        if (wantDir_ >= 0 && int(idx.isDir(i)) != wantDir_) continue;
        // One call an entry, in index order.
        double score;
        bool literal;
        if constexpr (kFold) {
          if (!tryLiteral) literal = false;
          else if (changedAt[literalC] != kNotChanged) literal = fold_->match(lowers[i], views[literalC], score);
          else if ((literal = matcher_.match(views[literalC], score))) score = fold_->mainScore(score);
        } else {
          literal = tryLiteral && matcher_.match(views[literalC], score);
        }
        if constexpr (kPinyin) {
          if (!literal && (k == kNone || !pinyin_->match(lowers[i], names->tokensOf(k), score))) continue;
        } else {
          if (!literal) continue;
        }
        if constexpr (kPlan && kPinyin) {
          if (!tryLiteral && plan_->hasPrefilter() && !(plan_->prefilter(idx, lowers, folders, chain, i, 1) & 1))
            continue;
        }
        if constexpr (kPlan) {
          // A changed name's view is its folded text; the other operands
          // read the name itself.
          if (!plan_->rest(idx, folders, i, tryLiteral && !kFold ? views[literalC] : lowers[i], score)) continue;
        }
        if (score >= state.keepFrom())
          out.kept.push_back(Hit{i + shift, score, uint32_t(idx.name(i).size()), uint32_t(out.count)});
        if (++out.count >= cap) return false;
      }
      count = pinyinCount = 0;
      return true;
    };

    // The slices are streams read a few words a batch, one per class, and
    // every chunk starts them anew at its own place: left to the processor,
    // each stream's next line was often still on its way when the batch
    // needed it. So each batch starts the lines of the batches some way
    // ahead, and a scan the first lines of its own.
    const size_t sliceWords = lowers.sliceWords();
    const size_t firstWord = from / kBatch * kBatch / 64;
    for (size_t w = firstWord; w < std::min(sliceWords, firstWord + kMaskAhead); w += 8)
      for (unsigned c = 0; c < needed; ++c) prefetch(lowers.slice(classes[c], w));

    // Batches start at multiples of kBatch, so that a batch is whole slice
    // words; the block's own range [from, to) is cut out of the first and
    // last words.
    for (size_t batch = from / kBatch * kBatch; batch < to; batch += kBatch) {
      if (state.dropped()) return false;
      const size_t stop = std::min(to, batch + kBatch);
      const size_t word0 = batch / 64, words = (stop - batch + 63) / 64;
      if (word0 + kMaskAhead < sliceWords)
        for (unsigned c = 0; c < needed; ++c) prefetch(lowers.slice(classes[c], word0 + kMaskAhead));
      uint64_t bits[kWords];
      for (size_t w = 0; w < kWords; ++w) bits[w] = ~uint64_t(0);
      for (unsigned c = 0; c < needed; ++c) {
        const uint64_t* slice = lowers.slice(classes[c], word0);
        for (size_t w = 0; w < words; ++w) bits[w] &= slice[w];
      }
      // The names folding changes whose folded masks hold the keywords'
      // skip the literal masks and order test (their folded names are
      // scored instead), but not the query's other tests of the entry.
      uint64_t changedBits[kWords] = {}, foldBits[kWords] = {};
      if constexpr (kFold) {
        for (; nextChanged < changed->entries.size() && changed->entries[nextChanged] < stop; ++nextChanged) {
          const size_t at = changed->entries[nextChanged] - batch;
          changedBits[at / 64] |= uint64_t(1) << (at % 64);
          if ((changed->masks[nextChanged] & foldNeed) == foldNeed) {
            foldBits[at / 64] |= uint64_t(1) << (at % 64);
            batchChanged[at] = uint32_t(nextChanged);
          }
        }
      }
      if constexpr (kPlan) {
        for (const std::vector<uint64_t>& any : plan_->anyMasks()) anyOf(lowers, any, word0, words, bits);
        for (uint64_t m = plan_->lackMask(); m; m &= m - 1) {
          const uint64_t* slice = lowers.slice(unsigned(std::countr_zero(m)), word0);
          for (size_t w = 0; w < words; ++w) bits[w] &= ~slice[w];
        }
        if (plan_->hasPrefilter())
          for (size_t w = 0; w < words; ++w) {
            const size_t first = batch + 64 * w;
            if ((bits[w] | foldBits[w]) && first < idx.entryCount()) {
              const uint64_t held = plan_->prefilter(idx, lowers, folders, chain, first,
                                                     std::min<size_t>(64, idx.entryCount() - first));
              bits[w] &= held;
              foldBits[w] &= held;
            }
          }
      }
      if (!chainEnds_.empty() && (bits[0] | bits[1] | bits[2] | bits[3])) {
        // A batch with candidates is usually followed by more: the order
        // test's words of a batch further on are two lines a class. A query
        // whose masks leave nothing (zqxjk) reads none of them.
        if (word0 + kPositionAhead < sliceWords)
          for (const uint8_t cls : chainDistinct_) {
            const uint64_t* q = lowers.positionSlice(cls, word0 + kPositionAhead);
            prefetch(q);
            prefetch(q + 8);
          }
        inOrder(lowers, word0, words, bits);
      }
      if constexpr (kFold)
        for (size_t w = 0; w < words; ++w) bits[w] = (bits[w] & ~changedBits[w]) | foldBits[w];
      const size_t lo = std::max(from, batch) - batch, hi = stop - batch;
      for (size_t w = 0; w < words; ++w)
        for (uint64_t m = bits[w] & wordRange(lo, hi, w); m; m &= m - 1) {
          const unsigned bit = unsigned(std::countr_zero(m));
          if constexpr (kFold) changedAt[count] = (foldBits[w] >> bit) & 1 ? batchChanged[w * 64 + bit] : kNotChanged;
          passed[count++] = uint32_t(batch + w * 64 + bit);
        }
      if constexpr (kPinyin) {
        const size_t kept = names->entries.size();
        for (; next < kept && names->entries[next] < stop; ++next) {
          pinyinPassed[pinyinCount] = uint32_t(next);
          const size_t e = names->entries[next];
          bool holds = (names->letters[next] & pinyinNeed) == pinyinNeed;
          for (unsigned c = 0; holds && c < pinyinNeeded; ++c)
            holds = (*lowers.slice(pinyinClasses[c], e / 64) >> (e % 64)) & 1;
          if constexpr (kFold) holds = holds && !((changedBits[(e - batch) / 64] >> ((e - batch) % 64)) & 1);
          pinyinCount += holds;
        }
      }
      if ((kPinyin || count >= kGather || stop == to) && !matchLists()) return false;
    }
    return true;
  }

  // Keeps of the entries in bits[0, words) (slice words word0 and on, one
  // batch) those whose position masks leave a way to place every keyword's
  // classes in order: per keyword, part by part, r[p] holds the entries where
  // the classes so far fit ending in part p or before (a class may share a
  // part with the one before it). The sets only shrink from class to class,
  // so a word is done once its set is empty: most names whose bytes are all
  // there but in another order drop out after two or three classes, and a
  // word without candidates reads nothing. One word at a time keeps its four
  // sets in registers; the position words were started some batches ahead
  // (scanBlockAs), so their loads need not overlap here. Taking the batch's
  // words through each class together instead makes every word go on
  // through every keyword, which queries of several keywords pay for.
  // Keeps of bits[0, words) the entries holding every class of at least one
  // of the masks (one OR of the query).
  template <size_t kWords>
  static void anyOf(const LowerNames& lowers, const std::vector<uint64_t>& masks, size_t word0, size_t words,
                    uint64_t (&bits)[kWords]) {
    uint64_t some[kWords] = {};
    for (const uint64_t mask : masks) {
      uint64_t all[kWords];
      for (size_t w = 0; w < words; ++w) all[w] = bits[w];
      for (uint64_t m = mask; m; m &= m - 1) {
        const uint64_t* slice = lowers.slice(unsigned(std::countr_zero(m)), word0);
        for (size_t w = 0; w < words; ++w) all[w] &= slice[w];
      }
      for (size_t w = 0; w < words; ++w) some[w] |= all[w];
    }
    for (size_t w = 0; w < words; ++w) bits[w] = some[w];
  }

  template <size_t kWords>
  void inOrder(const LowerNames& lowers, size_t word0, size_t words, uint64_t (&bits)[kWords]) const {
    static_assert(LowerNames::kParts == 4);
    for (size_t w = 0; w < words; ++w) {
      uint64_t left = bits[w];
      size_t at = 0;
      for (const uint32_t end : chainEnds_) {
        if (!left) break;
        uint64_t r0 = left, r1 = left, r2 = left, r3 = left;
        // Stopping early leaves r3 empty, which ends the word.
        for (; at < end && r3; ++at) {
          const uint64_t* q = lowers.positionSlice(chainClasses_[at], word0 + w);
          r0 &= q[0];
          r1 = r0 | (r1 & q[1]);
          r2 = r1 | (r2 & q[2]);
          r3 = r2 | (r3 & q[3]);
        }
        left = r3;
      }
      bits[w] = left;
    }
  }

  const IndexSnapshot& snap_;
  const KeywordMatcher& matcher_;
  const PinyinMatcher* pinyin_;
  const QueryPlan* plan_;
  const FoldMatcher* fold_;
  const uint64_t need_;
  const int wantDir_;
  std::vector<uint8_t> chainClasses_;   // every keyword's position classes, back to back
  std::vector<uint8_t> chainDistinct_;  // the classes of chainClasses_, each once
  std::vector<uint32_t> chainEnds_;     // where each keyword's classes end (keywords of two or more)
};

// The shown results, made from the ranked hits. Each one is a few cache
// misses one after another (its fields; its name and its folder's place in
// Dirs, which the fields point to; the folder's path), so each step is
// started some results ahead of the one being made and the misses of many
// results overlap. The runners of a pass that have no chunk left take
// slices of the list between them: made by one thread alone, the shown
// results are a good part of a whole search on millions of entries.
class ShownBuilder {
 public:
  ShownBuilder(const IndexSnapshot& snap, PathStyle style) : snap_(snap), style_(style) {}

  // Once, before any `build`: the ranked hits, best first.
  void rank(std::vector<Hit> hits) {
    hits_ = std::move(hits);
    shown_.resize(hits_.size());
  }

  // Makes slices until none is left; any number of threads may at once.
  void build() {
    for (;;) {
      const size_t from = next_.fetch_add(kSlice, std::memory_order_relaxed);
      if (from >= hits_.size()) return;
      const size_t n = std::min(kSlice, hits_.size() - from);
      IndexSnapshot::Place places[kSlice];
      for (size_t k = 0; k < n; ++k) places[k] = snap_.place(hits_[from + k].entry);
      // A pipeline: round r starts step s for result r - s * kAhead and makes
      // result r - kSteps * kAhead, so each step reads what the step before
      // loaded kAhead rounds earlier.
      for (size_t r = 0; r < n + kSteps * kAhead; ++r) {
        for (unsigned step = 0; step < kSteps; ++step)
          if (r >= step * kAhead && r - step * kAhead < n)
            places[r - step * kAhead].index->prefetch(places[r - step * kAhead].at, step);
        if (r < kSteps * kAhead) continue;
        const size_t k = r - kSteps * kAhead;
        const auto [index, at] = places[k];
        const Entry e = index->Entries()[at];
        shown_[from + k] = Result{OwnedEntry{e.Dir, std::string(e.Name), e.Size, e.Mod, e.IsDir},
                                  fullPath(*index, at, style_), hits_[from + k].score};
      }
    }
  }

  // After every `build` returned.
  std::vector<Result> take() { return std::move(shown_); }

 private:
  static constexpr size_t kSlice = 32, kAhead = 8;
  static constexpr unsigned kSteps = FileIndex::kPrefetchSteps;
  const IndexSnapshot& snap_;
  const PathStyle style_;
  std::vector<Hit> hits_;
  std::vector<Result> shown_;
  std::atomic<size_t> next_{0};
};

// Chunks are handed out in index order. Once the chunks 0..c, all finished,
// hold the cap's worth of matches, no chunk after c can contribute: `limit_`
// drops to c + 1 and the threads stop taking work.
//
// The shown results are ranked as the pass goes: each time the finished
// chunks from the start grow, a thread that finished one of them adds their
// kept matches (up to the cap, by ordinal) to `best_` and publishes the
// score the shown results now reach at least, under which the chunks still
// running keep nothing. A capped query's matches are then mostly counted,
// not stored, and the ranking at the end has a few hundred left instead of
// 20,000 hits, most of them in the other threads' caches.
//
// One thread at a time merges, and a thread that finds another at it leaves
// it the work rather than wait: a lock that the threads queued on costs a
// sleep and a wake-up each, tens of microseconds on a VM, and taken once a
// chunk it would cost more than ranking at the end saves.
//
// The thread that merges the last chunk that counts ranks the shown hits
// and hands them to `shown`; every runner then helps make the results
// (ShownBuilder), waiting for that ranking if chunks before the last are
// still running (at most about one chunk's time).
class ChunkedPass {
 public:
  ChunkedPass(const Pass& pass, size_t entries, size_t chunkEntries, size_t show, ShownBuilder& shown)
      : pass_(pass),
        shown_(shown),
        entries_(entries),
        chunk_(chunkEntries),
        chunks_((entries + chunkEntries - 1) / chunkEntries),
        results_(chunks_),
        done_(chunks_),
        best_(show),
        limit_(chunks_) {}

  size_t chunks() const { return chunks_; }

  // The first chunk, before anyone else works: its matches.
  size_t workFirst() {
    next_.store(1, std::memory_order_relaxed);
    pass_.scan(0, std::min(entries_, chunk_), kCollectCap, results_[0], ChunkState{});
    const size_t count = results_[0].count;
    finish(0);
    return count;
  }

  // No chunk is left that could contribute.
  bool exhausted() const { return next_.load() >= limit_.load(); }

  // The chunks left, then the shown results; after workFirst.
  void work() {
    for (;;) {
      const size_t c = next_.fetch_add(1, std::memory_order_relaxed);
      if (c >= limit_.load(std::memory_order_relaxed)) break;
      const size_t begin = c * chunk_;
      pass_.scan(begin, std::min(entries_, begin + chunk_), kCollectCap, results_[c], ChunkState{&limit_, c, &least_});
      finish(c);
    }
    while (!ranked_.load(std::memory_order_acquire)) std::this_thread::yield();
    shown_.build();
  }

  // After every thread returned from work(): how many matches count, at
  // most kCollectCap.
  size_t collected() const { return prefixHits_; }

 private:
  void finish(size_t c) {
    done_[c].store(true);
    // Whoever holds `merging_` looks for finished chunks again after
    // letting go of it, so a chunk finished meanwhile is not left out.
    while (!merging_.exchange(true)) {
      if (ranked_.load(std::memory_order_relaxed)) {
        // A chunk past the last that counts, finished after all was merged.
        merging_.store(false);
        return;
      }
      const double least = best_.least();
      while (prefixHits_ < kCollectCap && prefix_ < chunks_ && done_[prefix_].load()) {
        Matches& m = results_[prefix_];
        const size_t take = std::min(m.count, kCollectCap - prefixHits_);
        for (const Hit& h : m.kept)
          if (h.ordinal < take) best_.add(h);
        m.kept = {};
        prefixHits_ += take;
        ++prefix_;
      }
      if (prefixHits_ >= kCollectCap) limit_.store(prefix_, std::memory_order_relaxed);
      if (best_.least() != least) least_.store(best_.least(), std::memory_order_relaxed);
      const bool more = prefixHits_ < kCollectCap && prefix_ < chunks_;
      if (!more) {
        shown_.rank(best_.take());
        ranked_.store(true, std::memory_order_release);
      }
      const size_t next = prefix_;
      merging_.store(false);
      if (!more || !done_[next].load()) return;
    }
  }

  const Pass& pass_;
  ShownBuilder& shown_;
  const size_t entries_, chunk_, chunks_;
  std::vector<Matches> results_;
  std::atomic<size_t> next_{0};
  std::vector<std::atomic<bool>> done_;
  std::atomic<bool> merging_{false};  // held by the one thread that may touch the three below
  std::atomic<bool> ranked_{false};   // set once, by the merger that finds all merged
  size_t prefix_ = 0, prefixHits_ = 0;
  Best best_;
  std::atomic<size_t> limit_;
  // Read for every match the chunks find: kept off the line of `next_`,
  // which every chunk taken writes.
  alignas(64) std::atomic<double> least_{-std::numeric_limits<double>::infinity()};
};

// Past 8 threads the pass still gains on indexes of millions of names;
// helpers are woken only for work that pays for them (see collect).
unsigned threadCount(const ScanPlan& plan) {
  if (plan.threads) return plan.threads;
  // Asked once: glibc reads /sys/devices/system/cpu/online each time, three
  // system calls a search.
  static const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw, 1u, 16u);
}

// With a sort (or every match asked for), no match can be left out before
// the end: the chunks go to whichever runner is free, each runner keeps the
// first `show` of its own chunks' matches by the order (SortTop), and the
// last to hand its chunks in merges every runner's and ranks them. The
// caller scans the first chunk alone, as a relevance pass does, to tell
// how many helpers the rest is worth. Without `shown` the ranked hits are
// kept for the caller (searchEach) instead of being made into results.
// A blank query matches every entry of the wanted type with no score: its
// chunks skip the pass and read only the sort's column.
class OrderedPass {
 public:
  OrderedPass(const Pass* pass, TypeFilter filter, const IndexSnapshot& snap, size_t chunkEntries,
              const SortOrder& order, size_t show, ShownBuilder* shown)
      : pass_(pass),
        wantDir_(filter == TypeFilter::files     ? 0
                 : filter == TypeFilter::folders ? 1
                                                 : -1),
        snap_(snap),
        order_(order),
        shown_(shown),
        chunk_(chunkEntries),
        chunks_((snap.entryCount() + chunkEntries - 1) / chunkEntries),
        show_(show) {}

  size_t chunks() const { return chunks_; }

  void workFirst() {
    next_.store(1, std::memory_order_relaxed);
    SortTop mine(order_, show_);
    Matches m;
    const size_t count = scanChunk(0, m, mine);
    // Sparse matches keep the buffer small in any piece: whole chunks then
    // spare the pieces' start-up (each loads its first slice words anew).
    if (count * 4 <= chunk_) piece_ = chunk_;
    handIn(mine, count, 1);
  }

  void work() {
    SortTop mine(order_, show_);
    Matches m;
    size_t count = 0, taken = 0;
    for (size_t c; (c = next_.fetch_add(1, std::memory_order_relaxed)) < chunks_; ++taken)
      count += scanChunk(c, m, mine);
    if (taken) handIn(mine, count, taken);
    if (!shown_) return;
    while (!ranked_.load(std::memory_order_acquire)) std::this_thread::yield();
    shown_->build();
  }

  // After every thread returned from work(): every match, and without
  // `shown` the first `show` of them, ranked.
  size_t collected() const { return collected_; }
  std::vector<Hit> takeRanked() { return std::move(rankedHits_); }

 private:
  // Chunk c's matches into `top`, through `m`, whose buffer is kept from
  // chunk to chunk; how many there were. The pass runs over pieces of the
  // chunk when matches are dense, so the buffer stays small: grown to a
  // whole dense chunk it went past the allocator's threshold for mapping
  // pages of its own, and the threads' page faults on every search queued
  // on the kernel.
  size_t scanChunk(size_t c, Matches& m, SortTop& top) {
    const size_t begin = c * chunk_, end = std::min(snap_.entryCount(), begin + chunk_);
    if (!pass_) return takeAll(begin, end, top);
    size_t count = 0;
    for (size_t from = begin; from < end; from += piece_) {
      m.kept.clear();
      m.count = 0;
      pass_->scan(from, std::min(end, from + piece_), std::numeric_limits<size_t>::max(), m, ChunkState{});
      size_t k = m.kept.empty() ? 0 : snap_.blockOf(m.kept.front().entry);
      for (const Hit& h : m.kept) {
        while (h.entry >= snap_.start(k + 1)) ++k;
        const IndexBlock& b = snap_.blocks()[k];
        top.add(order_.hit(*b.base, b.begin + (h.entry - snap_.start(k)), h.entry, h.score));
      }
      count += m.count;
    }
    return count;
  }

  // Every entry of [begin, end) of the wanted type, for a blank query.
  size_t takeAll(size_t begin, size_t end, SortTop& top) const {
    size_t count = 0;
    for (size_t k = snap_.blockOf(begin); begin < end; ++k) {
      const IndexBlock& b = snap_.blocks()[k];
      const size_t first = snap_.start(k), stop = std::min(end, snap_.start(k + 1));
      const FileIndex& idx = b.base->index();
      for (size_t i = begin; i < stop; ++i) {
        const size_t at = b.begin + (i - first);
        if (wantDir_ >= 0 && int(idx.isDir(at)) != wantDir_) continue;
        ++count;
        top.add(order_.hit(*b.base, at, i, 0.0));
      }
      begin = stop;
    }
    return count;
  }

  // Each runner sorts its own first `show` before it queues for the lock;
  // the last merges the sorted runs, a few hundred comparisons a runner
  // (adding each run's hits to one heap took a heap's sift each, and the
  // runners queued behind it).
  void handIn(SortTop& mine, size_t count, size_t taken) {
    std::vector<SortHit> run = mine.take();
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.insert(runs_.end(), run.begin(), run.end());
    runEnds_.push_back(runs_.size());
    collected_ += count;
    handed_ += taken;
    if (handed_ < chunks_) return;
    mergeRuns();
    std::vector<Hit> ranked;
    for (size_t k = 0; k < std::min(show_, runs_.size()); ++k)
      ranked.push_back(Hit{runs_[k].entry, runs_[k].score, 0, 0});
    if (shown_) shown_->rank(std::move(ranked));
    else rankedHits_ = std::move(ranked);
    ranked_.store(true, std::memory_order_release);
  }

  // The sorted runs of runs_ into one, by pairs of neighbours.
  void mergeRuns() {
    const auto before = [this](const SortHit& a, const SortHit& b) { return order_.before(a, b); };
    std::vector<size_t> bounds = {0};
    bounds.insert(bounds.end(), runEnds_.begin(), runEnds_.end());
    while (bounds.size() > 2) {
      std::vector<size_t> merged = {0};
      for (size_t k = 2; k < bounds.size(); k += 2) {
        const auto at = [&](size_t b) { return runs_.begin() + ptrdiff_t(bounds[b]); };
        std::inplace_merge(at(k - 2), at(k - 1), at(k), before);
        merged.push_back(bounds[k]);
      }
      if (bounds.size() % 2 == 0) merged.push_back(bounds.back());
      bounds = std::move(merged);
    }
  }

  const Pass* pass_;  // null for a blank query
  const int wantDir_;
  const IndexSnapshot& snap_;
  const SortOrder& order_;
  ShownBuilder* shown_;
  const size_t chunk_, chunks_, show_;
  size_t piece_ = 4096;  // entries a scan of the pass covers; set by workFirst, before the helpers
  std::atomic<size_t> next_{0};
  std::mutex mutex_;             // guards the five below
  std::vector<SortHit> runs_;    // each runner's sorted hits, one run after another
  std::vector<size_t> runEnds_;  // where each run ends in runs_
  size_t collected_ = 0, handed_ = 0;
  std::vector<Hit> rankedHits_;
  std::atomic<bool> ranked_{false};
};

// Of at most `runners`, how many the `left` chunks are worth after the first
// took the time since `started`: one per `helperWork` of the work.
size_t worthRunning(const ScanPlan& plan, size_t runners, std::chrono::steady_clock::time_point started, size_t left) {
  if (plan.helperWork.count() <= 0) return runners;
  const auto rest = (std::chrono::steady_clock::now() - started) * left;
  return std::clamp<size_t>(size_t(rest / plan.helperWork), 1, runners);
}

// How many entries match (at most kCollectCap); the best `show` of them
// are made into `shown`.
size_t collect(const Pass& pass, size_t entries, const ScanPlan& plan, size_t show, ShownBuilder& shown) {
  if (entries == 0) return 0;
  const size_t chunk = std::max<size_t>(plan.chunkEntries, 1);
  const unsigned threads = threadCount(plan);
  if (threads <= 1 || entries <= chunk) {
    ChunkedPass alone(pass, entries, entries, show, shown);
    alone.workFirst();
    alone.work();
    return alone.collected();
  }
  ChunkedPass work(pass, entries, chunk, show, shown);
  // The caller takes the first chunk alone, since it tells how dense the
  // matches are and how costly a chunk is. A query that fills the cap there,
  // or within the next few chunks, is done sooner without helpers, whose
  // chunks past the cap would be wasted work; and a helper is worth waking
  // only for a share of the work that takes longer than its wake-up.
  const auto started = std::chrono::steady_clock::now();
  const size_t firstHits = work.workFirst();
  if (!work.exhausted()) {
    const size_t left = work.chunks() - 1;
    size_t runners = std::min<size_t>(threads, left);
    if (firstHits) runners = std::min(runners, (kCollectCap - firstHits + firstHits - 1) / firstHits);
    runners = worthRunning(plan, runners, started, left);
    runWithHelpers(runners - 1, [&work] { work.work(); });
  } else {
    work.work();
  }
  return work.collected();
}

// Every match (with no pass, every entry of the type), the first `show` of
// them by `order` made into `shown` or, without it, left in `ranked`.
size_t collectOrdered(const Pass* pass, TypeFilter filter, const IndexSnapshot& snap, const ScanPlan& plan,
                      const SortOrder& order, size_t show, ShownBuilder* shown, std::vector<Hit>* ranked = nullptr) {
  if (snap.entryCount() == 0) return 0;
  const unsigned threads = threadCount(plan);
  OrderedPass work(pass, filter, snap, std::max<size_t>(plan.chunkEntries, 1), order, show, shown);
  const auto started = std::chrono::steady_clock::now();
  work.workFirst();
  const size_t left = work.chunks() - 1;
  const size_t runners = left ? worthRunning(plan, std::min<size_t>(threads, left), started, left) : 1;
  runWithHelpers(runners - 1, [&work] { work.work(); });
  if (ranked) *ranked = work.takeRanked();
  return work.collected();
}

// The query parsed and its pass handed to `run`, whose count of matches
// becomes `out.collected`; a malformed query's reason in `out.error`
// instead.
template <class Run>
void withPass(const IndexSnapshot& snap, std::string_view query, TypeFilter filter, PathStyle style,
              const SearchOptions& options, SearchResult& out, Run run) {
  const int64_t now = options.now ? options.now
                                  : int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
  ParsedQuery parsed = parseQuery(query, style, now);
  if (!parsed.ok()) {
    out.error = std::move(parsed.error);
    return;
  }
  // A plain query's keywords are queryKeywords(query), and it takes the
  // pass without a plan.
  const FoldMode mode = foldMode(options.variants, options.fold);
  std::optional<QueryPlan> compiled;
  if (!parsed.query.plain()) compiled.emplace(parsed.query, snap, style, options.pinyin, mode);
  const std::vector<std::string> keywords = compiled ? compiled->keywords() : parsed.query.keywords();
  // The plan folds the keywords it tests itself; without top-level ones
  // there is nothing for the fold matcher.
  std::optional<FoldMatcher> fold;
  if (mode != FoldMode::none && !keywords.empty()) fold.emplace(keywords, options.pinyin, mode);
  const std::vector<std::string>& mainKeywords = fold ? fold->mainKeywords() : keywords;
  const KeywordMatcher matcher(mainKeywords);
  // Built only when asked for: its tables cost about 40 us a query.
  std::optional<PinyinMatcher> pinyin;
  if (options.pinyin) pinyin.emplace(keywords, mode);
  const Pass pass(snap, mainKeywords, matcher, filter, pinyin && pinyin->active() ? &*pinyin : nullptr,
                  compiled ? &*compiled : nullptr, fold ? &*fold : nullptr);
  out.collected = run(pass);
}

}  // namespace

SearchResult search(const IndexSnapshot* snap, std::string_view query, TypeFilter filter, PathStyle style) {
  return search(snap, query, filter, style, ScanPlan{});
}

SearchResult search(const IndexSnapshot* snap, std::string_view query, TypeFilter filter, PathStyle style,
                    const ScanPlan& plan) {
  return search(snap, query, filter, style, plan, SearchOptions{});
}

SearchResult search(const IndexSnapshot* snap, std::string_view query, TypeFilter filter, PathStyle style,
                    const ScanPlan& plan, const SearchOptions& options) {
  SearchResult out;
  const bool ordered = options.sort != SortKey::relevance || options.all;
  if (!snap || (query.empty() && options.sort == SortKey::relevance)) return out;
  ShownBuilder shown(*snap, style);
  withPass(*snap, query, filter, style, options, out, [&](const Pass& pass) {
    if (!ordered) {
      const size_t show = std::clamp<size_t>(options.show, 1, std::min(kMaxShow, kCollectCap));
      return int64_t(collect(pass, snap->entryCount(), plan, show, shown));
    }
    const SortOrder order(options.sort, options.reverse);
    const size_t show = std::clamp<size_t>(options.show, 1, kMaxShow);
    return int64_t(collectOrdered(query.empty() ? nullptr : &pass, filter, *snap, plan, order, show, &shown));
  });
  out.shown = shown.take();
  return out;
}

SearchResult searchEach(const IndexSnapshot* snap, std::string_view query, TypeFilter filter, PathStyle style,
                        const ScanPlan& plan, const SearchOptions& options,
                        const std::function<void(int64_t count, std::vector<Result>& slice)>& sink) {
  SearchResult out;
  if (!snap || (query.empty() && options.sort == SortKey::relevance)) return out;
  std::vector<Hit> ranked;
  withPass(*snap, query, filter, style, options, out, [&](const Pass& pass) {
    const SortOrder order(options.sort, options.reverse);
    return int64_t(collectOrdered(query.empty() ? nullptr : &pass, filter, *snap, plan, order,
                                  std::numeric_limits<size_t>::max(), nullptr, &ranked));
  });
  // A slice's results are made by this thread alone: the printing that
  // takes them costs more.
  constexpr size_t kSlice = 4096;
  for (size_t from = 0; from < ranked.size(); from += kSlice) {
    ShownBuilder shown(*snap, style);
    const auto begin = ranked.begin() + ptrdiff_t(from);
    shown.rank(std::vector<Hit>(begin, begin + ptrdiff_t(std::min(kSlice, ranked.size() - from))));
    shown.build();
    std::vector<Result> results = shown.take();
    sink(out.collected, results);
  }
  return out;
}

}  // namespace skimdex
