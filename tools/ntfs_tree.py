#!/usr/bin/env python3
"""Writes the fixed test tree of the NTFS images into a mounted ntfs-3g folder.

Usage: ntfs_tree.py small|large|huge MOUNTED_FOLDER

Every image holds the hard cases of reading a file table: Chinese and emoji
names, names that differ in case only, non-resident and sparse data, a named
stream, hard links (one file with 300 names, which needs an attribute list),
symbolic links, junctions and an unknown reparse tag written as raw reparse
data, DOS names, deleted and renamed items, the folders a walk skips, and a
very deep chain of folders whose path passes 4096 bytes. `large` adds 100,000
files in 10,000 folders, `huge` 1,000,000 in 50,000; both interleave large
files with the rounds of creation so that the file table grows in fragments.
The tree is the same on every run (names, sizes and times are fixed).
"""
import os
import struct
import sys

T0 = 1500000000  # a fixed time for every item


def reparse_value(tag, data):
    return struct.pack('<IHH', tag, len(data), 0) + data


def symlink_data(target, relative):
    t = target.encode('utf-16-le')
    return reparse_value(0xA000000C, struct.pack('<HHHHI', 0, len(t), len(t), len(t), 1 if relative else 0) + t + t)


def junction_data(target):
    t = target.encode('utf-16-le')
    p = target[4:].encode('utf-16-le')
    return reparse_value(0xA0000003, struct.pack('<HHHH', 0, len(t), len(t) + 2, len(p)) + t + b'\0\0' + p + b'\0\0')


def put(path, size=0, mtime=T0):
    with open(path, 'wb') as f:
        if size:
            f.write((b'skimdex ' * (size // 8 + 1))[:size])
    os.utime(path, (mtime, mtime))


def special_cases(root):
    os.makedirs(f'{root}/文档/报告', exist_ok=True)
    put(f'{root}/文档/季度报告.docx', 5000)
    put(f'{root}/文档/报告/😀 smile.txt', 12)
    put(f'{root}/文档/报告/🎉派对🎉.md', 900, T0 - 86400 * 365 * 40)
    put(f'{root}/Case', 1)
    put(f'{root}/case', 2)
    put(f'{root}/CASE.TXT', 3, T0 + 1)
    os.makedirs(f'{root}/data')
    put(f'{root}/data/big.bin', 3 << 20)
    with open(f'{root}/data/sparse.img', 'wb') as f:
        f.truncate(64 << 20)
    put(f'{root}/data/streams.txt', 10)
    os.setxattr(f'{root}/data/streams.txt', 'user.extra', b'x' * 3000)
    os.makedirs(f'{root}/links/many')
    put(f'{root}/links/original.txt', 777)
    for i in range(3):
        os.link(f'{root}/links/original.txt', f'{root}/links/hard{i}.txt')
    put(f'{root}/links/many/base', 1234)
    for i in range(300):
        os.link(f'{root}/links/many/base', f'{root}/links/many/name with a longer tail {i:03d}')
    os.symlink('original.txt', f'{root}/links/sym-file')
    os.symlink('../data', f'{root}/links/sym-dir')
    os.makedirs(f'{root}/links/junction')
    os.setxattr(f'{root}/links/junction', 'system.ntfs_reparse_data', junction_data('\\??\\C:\\data'))
    put(f'{root}/links/absolute')
    os.setxattr(f'{root}/links/absolute', 'system.ntfs_reparse_data', symlink_data('\\??\\C:\\data\\big.bin', False))
    put(f'{root}/links/relative')
    os.setxattr(f'{root}/links/relative', 'system.ntfs_reparse_data', symlink_data('..\\data', True))
    put(f'{root}/links/dedup-like')
    os.setxattr(f'{root}/links/dedup-like', 'system.ntfs_reparse_data', reparse_value(0x80000013, b'abcd'))
    os.makedirs(f'{root}/dos')
    for long_name, short in (('A long file name.txt', 'ALONGF~1.TXT'), ('Program Files Folder', 'PROGRA~1')):
        path = f'{root}/dos/{long_name}'
        (os.makedirs if 'Folder' in long_name else put)(path)
        os.setxattr(path, 'system.ntfs_dos_name', short.encode())
    os.makedirs(f'{root}/$RECYCLE.BIN/S-1-5-21')
    put(f'{root}/$RECYCLE.BIN/S-1-5-21/$R0001.txt', 4)
    os.makedirs(f'{root}/System Volume Information')
    put(f'{root}/System Volume Information/tracking.log', 20)
    os.makedirs(f'{root}/churn')
    for i in range(50):
        put(f'{root}/churn/gone{i}', i)
    for i in range(0, 50, 2):
        os.remove(f'{root}/churn/gone{i}')
    for i in range(1, 50, 4):
        os.rename(f'{root}/churn/gone{i}', f'{root}/churn/renamed{i}')
    os.makedirs(f'{root}/empty')


def deep_chain(root, depth):
    fd = os.open(root, os.O_RDONLY)
    os.mkdir('deep', dir_fd=fd)
    for level in range(depth):
        nfd = os.open('deep', os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nfd
        os.mkdir('deep', dir_fd=fd)
        if level % 100 == 0:
            with open(os.open(f'file{level}', os.O_WRONLY | os.O_CREAT, dir_fd=fd), 'wb') as f:
                f.write(b'x' * level)
    os.close(fd)


def bulk(root, files, folders):
    per = files // folders
    big = 0
    for d in range(folders):
        top = f'{root}/bulk/g{d % 100:02d}'
        folder = f'{top}/folder {d:05d}'
        os.makedirs(folder, exist_ok=True)
        for i in range(per):
            put(f'{folder}/file {i:03d} 数据.txt', (d * 7 + i) % 3000, T0 + d)
        if d % (folders // 20) == 0:
            # a large file right after the table's current end, so its next growth lands elsewhere
            put(f'{root}/bulk/filler{big:02d}.bin', 8 << 20)
            big += 1


def main():
    kind, root = sys.argv[1], sys.argv[2]
    special_cases(root)
    deep_chain(root, 1000)
    if kind == 'large':
        bulk(root, 100000, 10000)
    elif kind == 'huge':
        bulk(root, 1000000, 50000)


main()
