#!/usr/bin/env python3
"""Writes src/index/fold_table.inc, the two code point maps of index/fold.h.

Variants (Unihan_Variants.txt, kSimplifiedVariant and kTraditionalVariant):
every code point that either field links to another joins that one's class,
both ways and transitively, so one-to-many links count every form
(发 ~ 發 ~ 髮, 后 ~ 後). Each class maps to one member, its representative:
the lowest code point among the members Unihan gives no Simplified form but
themselves (the Simplified forms, so a name in Simplified script folds to
itself), else the lowest member. Only members that map elsewhere are stored.

Accents and width (UnicodeData.txt): a code point is replaced by its full
canonical decomposition, or by its <wide> / <narrow> compatibility mapping
decomposed in turn, and the combining marks that canonical decompositions
separate (the code points after the first of a decomposition, with a
non-zero combining class) are dropped. What is left must be one code point,
lower-cased by the simple mapping (field 13) and folded again until it stays:
é -> e, Ａ -> a, ｶ -> カ, ガ -> カ, U+212B -> a. Nothing left means the code
point is dropped (a lone U+0301); two or more left means the data gives no
one code point, and the code point is kept as it is (the generator counts
them). Only code points that fold to something else are stored.

Both maps are idempotent, and so is the variants map after the fold (each
representative folds to itself); the script fails otherwise.

Encoding, per map (prefix kVariant / kFold), for index/fold.cpp:
  ...PageOf      per 256-code-point page up to ...PageCount, the page's record
                 + 1, or 0 when no code point of it is stored
  ...PageBits    per record, which of its 256 code points are stored (4 x 64)
  ...PageRank    per record, how many stored code points come before it
  ...Target      per stored code point, in code point order, what it maps to
                 (0: dropped)

Output depends only on the input files, so rerunning gives the same bytes.

Usage: tools/gen_fold_table.py [--unicode-data UnicodeData.txt]
                               [--variants Unihan_Variants.txt.bz2] [--output FILE]
"""

import argparse
import bz2
import hashlib
import os
import sys

from table_pages import numbers, pages

PAGE_SHIFT = 8
VARIANT_FIELDS = ("kSimplifiedVariant", "kTraditionalVariant")
WIDTH_TAGS = ("<wide>", "<narrow>")


def read_unicode_data(path):
    ccc, canonical, width, lower = {}, {}, {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp = int(fields[0], 16)
            ccc[cp] = int(fields[3])
            decomp = fields[5].split()
            if decomp and decomp[0] in WIDTH_TAGS:
                width[cp] = int(decomp[1], 16)
            elif decomp and not decomp[0].startswith("<"):
                canonical[cp] = [int(x, 16) for x in decomp]
            if fields[13]:
                lower[cp] = int(fields[13], 16)
    return ccc, canonical, width, lower


def fold_map(ccc, canonical, width, lower):
    def full(cp):
        if cp not in canonical:
            return [cp]
        return [x for part in canonical[cp] for x in full(part)]

    separated = {x for cp in canonical for x in full(cp)[1:] if ccc.get(x, 0) != 0}

    def step(cp):
        seq = full(width[cp]) if cp in width else full(cp)
        left = [x for x in seq if x not in separated]
        if not left:
            return 0
        if len(left) > 1:
            return None
        return lower.get(left[0], left[0])

    out, kept_whole = {}, 0
    for cp in sorted(set(canonical) | set(width) | separated):
        seen, cur = set(), cp
        while cur and cur not in seen:
            seen.add(cur)
            nxt = step(cur)
            if nxt is None:
                break
            if nxt == cur:
                break
            cur = nxt
        if step(cp) is None:
            kept_whole += 1
            continue
        if cur != cp:
            out[cp] = cur
    return out, kept_whole


def read_variants(path):
    links, simplified = [], {}
    with bz2.open(path, "rt", encoding="utf-8") if path.endswith(".bz2") else open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 3 or parts[1] not in VARIANT_FIELDS:
                continue
            cp = int(parts[0][2:], 16)
            targets = [int(x[2:], 16) for x in parts[2].split()]
            links.extend((cp, t) for t in targets)
            if parts[1] == "kSimplifiedVariant":
                simplified[cp] = targets
    return links, simplified


def variant_map(links, simplified, fold):
    parent = {}

    def find(x):
        parent.setdefault(x, x)
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for a, b in links:
        ra, rb = find(a), find(b)
        if ra != rb:
            parent[max(ra, rb)] = min(ra, rb)
    classes = {}
    for x in list(parent):
        classes.setdefault(find(x), []).append(x)
    out = {}
    for members in classes.values():
        members.sort()
        stable = [m for m in members if fold.get(m, m) == m]
        if not stable:
            sys.exit(f"no member of the class {members} folds to itself")
        plain = [m for m in stable if all(t == m for t in simplified.get(m, [m]))]
        rep = (plain or stable)[0]
        for m in members:
            if m != rep:
                out[m] = rep
    return out, len(classes)


def check(fold, variants):
    for cp, t in fold.items():
        if t and fold.get(t, t) != t:
            sys.exit(f"fold of U+{cp:04X} is not stable")
    for cp, t in variants.items():
        if variants.get(t, t) != t or fold.get(t, t) != t:
            sys.exit(f"variant of U+{cp:04X} is not stable")

    def both(cp):
        f = fold.get(cp, cp)
        return variants.get(f, f) if f else 0

    for cp in set(fold) | set(variants):
        b = both(cp)
        if b and both(b) != b:
            sys.exit(f"variants after fold of U+{cp:04X} is not stable")


def encode(prefix, table):
    page_count, page_of, page_bits, page_rank, target = pages(table, lambda cp: table[cp], PAGE_SHIFT)
    if len(page_rank) > 0xFFFF:
        sys.exit("the table outgrew its 16-bit fields")
    return [
        f"constexpr uint32_t {prefix}PageCount = {page_count};",
        numbers(f"{prefix}PageOf", "uint16_t", page_of),
        numbers(f"{prefix}PageBits", "uint64_t", page_bits, 4),
        numbers(f"{prefix}PageRank", "uint32_t", page_rank, 12),
        numbers(f"{prefix}Target", "uint32_t", target, 12),
    ]


def digest(path):
    with (bz2.open(path, "rb") if path.endswith(".bz2") else open(path, "rb")) as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--unicode-data", default="/usr/share/unicode/UnicodeData.txt")
    ap.add_argument("--variants", default="/usr/share/unicode/Unihan_Variants.txt.bz2")
    ap.add_argument("--output", default=os.path.join(here, "..", "src", "index", "fold_table.inc"))
    args = ap.parse_args()
    ccc, canonical, width, lower = read_unicode_data(args.unicode_data)
    fold, kept_whole = fold_map(ccc, canonical, width, lower)
    links, simplified = read_variants(args.variants)
    variants, classes = variant_map(links, simplified, fold)
    check(fold, variants)
    parts = [
        "// Generated by tools/gen_fold_table.py; do not edit.",
        f"// Sources: UnicodeData.txt (sha256 {digest(args.unicode_data)}),",
        f"// Unihan_Variants.txt (sha256 {digest(args.variants)}), fields {', '.join(VARIANT_FIELDS)}.",
        f"// Variants: {classes} classes, {len(variants)} code points mapped to another member.",
        f"// Fold: {len(fold)} code points mapped ({sum(1 for t in fold.values() if not t)} dropped),"
        f" {kept_whole} kept whole (no single code point).",
        f"constexpr uint32_t kPageShift = {PAGE_SHIFT};",
    ]
    parts += encode("kVariant", variants)
    parts += encode("kFold", fold)
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
