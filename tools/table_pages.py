"""What the table generators share: code point pages and C++ array text.

A map over code points is stored as a page directory, per page of
2**page_shift code points (256) the page's record + 1 or 0 for a page with
none of them; per record a 256-bit bitmap of the code points it holds and
how many are held before the page; and one value per held code point, in
code point order. index/pinyin.cpp and index/fold.cpp look them up with a
popcount.
"""


def numbers(name, ctype, values, per_line=16):
    lines = [f"constexpr {ctype} {name}[] = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i : i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def pages(table, value, page_shift):
    """(page_count, page_of, page_bits, page_rank, values) for the code points
    of `table`, each held code point's value given by value(cp); page_bits as
    C++ literals."""
    page_count = (max(table) >> page_shift) + 1
    page_of, page_bits, page_rank, values = [], [], [], []
    for page in range(page_count):
        cps = [cp for cp in range(page << page_shift, (page + 1) << page_shift) if cp in table]
        if not cps:
            page_of.append(0)
            continue
        page_rank.append(len(values))
        bits = [0, 0, 0, 0]
        for cp in cps:
            low = cp & 0xFF
            bits[low >> 6] |= 1 << (low & 63)
            values.append(value(cp))
        page_bits.extend(f"0x{b:016x}u" for b in bits)
        page_of.append(len(page_rank))
    return page_count, page_of, page_bits, page_rank, values
