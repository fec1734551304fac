#!/usr/bin/env python3
"""Writes a realistic file listing for search benchmarks.

The listing has the form `find ROOT -printf '%p\\t%s\\t%T@\\t%y\\n'` prints:
path, size, modification time with a fraction, and type (d or f), folders
before their contents, one item per line. `skimdex-cli index --from-list`
turns it into an index file; `cut -f1` gives the plain path list that fzf and
plocate-build read.

The tree mimics a user's disk: home folders with documents, photos, music and
downloads, source projects with build output and dependency folders, caches
full of hashed names, and about one name in ten in Chinese. Name lengths,
extensions and letter case follow what such folders hold, and the same seed
always gives the same listing.

usage: gen_names.py COUNT [--seed N] [--root /bench] > listing.tsv
"""

import argparse
import random
import sys

WORDS = (
    "report final draft budget invoice meeting notes summary plan project review design spec proposal "
    "contract letter resume thesis chapter slides agenda minutes roadmap backlog release changelog readme "
    "license config settings install setup build test data backup archive export import sample template "
    "photo image picture holiday family party wedding trip beach mountain city birthday concert video "
    "movie episode season music song album track podcast audio recording interview lecture course lesson "
    "homework exam quiz paper article book manual guide tutorial reference index table chart graph "
    "customer order payment receipt statement tax salary account bank insurance health medical school "
    "user admin server client service controller model view helper util manager handler factory parser "
    "reader writer stream buffer cache queue worker scheduler router request response session token "
    "logger metrics monitor profile debug error warning message event listener widget dialog window"
).split()

CHINESE = (
    "报告 会议 纪要 简历 合同 发票 预算 计划 总结 项目 方案 设计 需求 文档 资料 照片 图片 视频 音乐 "
    "课程 作业 考试 论文 笔记 数据 备份 工作 学习 旅游 家庭 生日 婚礼 春节 年度 季度 月度 周报 "
    "财务 人事 销售 市场 客户 订单 产品 技术 开发 测试 部署 运维 安全 培训 通知 申请 审批 汇总 "
    "北京 上海 深圳 广州 杭州 成都 公司 部门 团队 新建 副本 最终版 修改稿 初稿 草稿 说明 手册 指南"
).split()

DOC_EXT = [".docx", ".pdf", ".xlsx", ".pptx", ".txt", ".md", ".doc", ".xls", ".odt", ".rtf", ".csv"]
CODE_EXT = [".c", ".h", ".cpp", ".hpp", ".py", ".js", ".ts", ".tsx", ".go", ".rs", ".java", ".kt", ".cs",
            ".json", ".yaml", ".yml", ".xml", ".html", ".css", ".scss", ".sh", ".toml", ".lock", ".map"]
MEDIA_EXT = [".jpg", ".JPG", ".jpeg", ".png", ".PNG", ".heic", ".gif", ".mp4", ".MOV", ".mkv", ".webp"]
AUDIO_EXT = [".mp3", ".flac", ".m4a", ".wav", ".ogg"]
BIN_EXT = [".o", ".obj", ".a", ".so", ".dll", ".exe", ".class", ".pyc", ".bin", ".dat", ".pak", ".tmp"]


class Gen:
    def __init__(self, seed, root, limit, out):
        self.r = random.Random(seed)
        self.root = root
        self.limit = limit
        self.count = 0
        self.out = out
        self.lines = []

    # --- names -------------------------------------------------------------
    def word(self):
        return self.r.choice(WORDS)

    def cased(self, w):
        k = self.r.random()
        if k < 0.55:
            return w
        if k < 0.9:
            return w.capitalize()
        return w.upper()

    def date(self):
        return "%04d%02d%02d" % (self.r.randint(2008, 2024), self.r.randint(1, 12), self.r.randint(1, 28))

    def chinese_name(self, ext):
        r = self.r
        parts = [r.choice(CHINESE) for _ in range(r.randint(1, 4))]
        name = "".join(parts)
        k = r.random()
        if k < 0.3:
            name += "_" + self.date()
        elif k < 0.45:
            name = "%s(%d)" % (name, r.randint(1, 9))
        elif k < 0.6:
            name = r.choice(["2023年", "2024年", "第%d期" % r.randint(1, 40), "Q%d" % r.randint(1, 4)]) + name
        return name + ext

    def doc_name(self):
        r = self.r
        if r.random() < 0.25:
            return self.chinese_name(r.choice(DOC_EXT))
        n = r.choice([1, 2, 2, 3, 3, 4, 5])
        words = [self.cased(self.word()) for _ in range(n)]
        sep = r.choice([" ", " ", "_", "-", ""])
        name = sep.join(words)
        k = r.random()
        if k < 0.25:
            name += sep + r.choice(["2019", "2020", "2021", "2022", "2023", "2024"])
        elif k < 0.35:
            name += " (%d)" % r.randint(1, 5)
        elif k < 0.45:
            name += "_v%d" % r.randint(1, 12)
        elif k < 0.5:
            name = "Copy of " + name
        return name + r.choice(DOC_EXT)

    def photo_name(self):
        r = self.r
        k = r.random()
        ext = r.choice(MEDIA_EXT)
        if k < 0.45:
            return "IMG_%s_%06d%s" % (self.date(), r.randint(0, 235959), ext)
        if k < 0.6:
            return "DSC%05d%s" % (r.randint(0, 99999), ext)
        if k < 0.72:
            return "Screenshot %s-%02d-%02d at %02d.%02d.%02d.png" % (
                r.randint(2015, 2024), r.randint(1, 12), r.randint(1, 28),
                r.randint(0, 23), r.randint(0, 59), r.randint(0, 59))
        if k < 0.82:
            return self.chinese_name(ext)
        if k < 0.9:
            return "PXL_%s_%09d%s" % (self.date(), r.randint(0, 10**9 - 1), ext)
        return "%s %s %d%s" % (self.cased(self.word()), self.cased(self.word()), r.randint(1, 300), ext)

    def audio_name(self):
        r = self.r
        if r.random() < 0.15:
            return "%02d %s%s" % (r.randint(1, 20), self.chinese_name(""), r.choice(AUDIO_EXT))
        title = " ".join(self.cased(self.word()) for _ in range(r.randint(1, 4)))
        artist = " ".join(w.capitalize() for w in (self.word() for _ in range(r.randint(1, 2))))
        return "%02d - %s - %s%s" % (r.randint(1, 20), artist, title, r.choice(AUDIO_EXT))

    def code_name(self):
        r = self.r
        ext = r.choice(CODE_EXT)
        k = r.random()
        n = r.randint(1, 3)
        words = [self.word() for _ in range(n)]
        if k < 0.35:
            return "_".join(words) + ext
        if k < 0.6:
            return "".join(w.capitalize() for w in words) + ext
        if k < 0.75:
            return words[0] + "".join(w.capitalize() for w in words[1:]) + ext
        if k < 0.85:
            return "-".join(words) + r.choice([".test", ".spec", ".min", ".d", ""]) + ext
        if k < 0.9:
            return r.choice(["README.md", "LICENSE", "Makefile", "CMakeLists.txt", "package.json",
                             "index.js", "main.go", "mod.rs", "__init__.py", ".gitignore", "Dockerfile"])
        return words[0] + str(r.randint(0, 99)) + ext

    def hashed_name(self):
        r = self.r
        k = r.random()
        if k < 0.5:
            return "%038x" % r.getrandbits(152)
        if k < 0.8:
            return "%016x%s" % (r.getrandbits(64), r.choice(BIN_EXT + [".js", ".json", ""]))
        return "%s-%08x%s" % (self.word(), r.getrandbits(32), r.choice([".js", ".css", ".chunk.js", ".map"]))

    def folder_name(self, kind):
        r = self.r
        if kind == "code":
            return r.choice(["src", "lib", "include", "test", "tests", "docs", "build", "dist", "out",
                             "node_modules", "vendor", "assets", "scripts", "internal", "pkg", "cmd",
                             "components", "utils", "models", "views", "target", "debug", "release",
                             ".git", "objects", "refs"] + [self.word() for _ in range(6)])
        if kind == "cache":
            return "%02x" % r.getrandbits(8) if r.random() < 0.6 else self.word() + "-" + str(r.randint(1, 99))
        if r.random() < 0.12:
            return self.chinese_name("")
        k = r.random()
        if k < 0.5:
            return self.cased(self.word())
        if k < 0.8:
            return "%s %s" % (self.cased(self.word()), self.cased(self.word()))
        return "%s %s" % (self.word().capitalize(), r.choice(["2019", "2020", "2021", "2022", "2023", "2024"]))

    def file_name(self, kind):
        return {"docs": self.doc_name, "photos": self.photo_name, "music": self.audio_name,
                "code": self.code_name, "cache": self.hashed_name}[kind]()

    # --- output ------------------------------------------------------------
    def emit(self, path, is_dir):
        r = self.r
        if is_dir:
            size = 4096
        else:
            size = int(r.lognormvariate(9.5, 2.6))
        mtime = r.randint(1230000000, 1719000000) + r.random()
        self.lines.append("%s\t%d\t%.10f\t%s\n" % (path, size, mtime, "d" if is_dir else "f"))
        if len(self.lines) >= 10000:
            self.flush()
        self.count += 1

    def flush(self):
        self.out.write("".join(self.lines))
        self.lines = []

    def done(self):
        return self.count >= self.limit

    def folder(self, path, kind, depth):
        """Emits the contents of the folder at path (the folder itself is already out)."""
        r = self.r
        if kind == "cache":
            files = int(r.lognormvariate(2.6, 1.0))
        elif kind == "photos":
            files = int(r.lognormvariate(3.3, 1.0))
        else:
            files = int(r.lognormvariate(1.7, 1.0))
        # Fewer subfolders the deeper a folder lies, so a tree stays finite
        # and most items sit six to ten levels down.
        mean = 4.5 * 0.7 ** depth
        sub = int(r.expovariate(1.0 / mean) + 0.5) if depth < 16 else 0
        seen = set()
        for _ in range(files):
            if self.done():
                return
            name = self.file_name(kind)
            if name in seen:
                continue
            seen.add(name)
            self.emit(path + "/" + name, False)
        for _ in range(sub):
            if self.done():
                return
            sub_kind = kind
            if kind == "code" and r.random() < 0.08:
                sub_kind = "cache"
            name = self.folder_name(sub_kind)
            if name in seen:
                continue
            seen.add(name)
            p = path + "/" + name
            self.emit(p, True)
            self.folder(p, sub_kind, depth + 1)

    def run(self):
        homes = [("Documents", "docs"), ("Desktop", "docs"), ("Pictures", "photos"), ("Music", "music"),
                 ("Projects", "code"), ("Downloads", "docs"), ("AppData", "cache"), ("src", "code")]
        self.emit(self.root, True)
        self.emit(self.root + "/home", True)
        user = 0
        while not self.done():
            home = "%s/home/%s%d" % (self.root, self.word(), user)
            self.emit(home, True)
            for name, kind in homes:
                if self.done():
                    break
                self.emit(home + "/" + name, True)
                self.folder(home + "/" + name, kind, 1)
            user += 1
        self.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("count", type=int)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--root", default="/bench")
    a = ap.parse_args()
    sys.setrecursionlimit(10000)
    Gen(a.seed, a.root, a.count, sys.stdout).run()


if __name__ == "__main__":
    main()
