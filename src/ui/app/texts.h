// Every text the desktop interface shows, in one place, so that the Win32 and
// the Qt shells show the same words and the controller's status texts cannot
// drift apart from them. Status texts that take values are split at their
// placeholders; the controller assembles them (see main_ui.h).
//
// Punctuation is part of the text: the middle dot is U+00B7 with an ASCII
// space on either side, the parentheses are the full-width U+FF08/U+FF09, the
// quotes around a query are the corner brackets U+300C/U+300D.
#pragma once

#include <string_view>

namespace skimdex::texts {

// Main window.
inline constexpr std::string_view kWindowTitle = "觅帆 - 快速文件搜索";
inline constexpr std::string_view kQueryCue = "输入关键词搜索文件名（空格隔开多个关键词；支持跳字模糊匹配）";
inline constexpr std::string_view kFilterAll = "全部";
inline constexpr std::string_view kFilterFiles = "仅文件";
inline constexpr std::string_view kFilterFolders = "仅文件夹";
inline constexpr std::string_view kOpen = "打开";
inline constexpr std::string_view kReveal = "打开所在文件夹";
inline constexpr std::string_view kCopyPath = "复制路径";
inline constexpr std::string_view kAlwaysOnTop = "总在最前";
inline constexpr std::string_view kRescan = "重新索引";
inline constexpr std::string_view kFolders = "索引目录";
inline constexpr std::string_view kStatusInitial = "正在启动…";

// Folder settings dialog.
inline constexpr std::string_view kSettingsTitle = "索引目录设置";
inline constexpr std::string_view kSettingsIntro = "觅帆会在以下目录中建立文件名索引。确定后会自动重新扫描。";
inline constexpr std::string_view kAddFolder = "添加目录…";
inline constexpr std::string_view kAddDriveC = "添加整个 C 盘";
inline constexpr std::string_view kRemoveSelected = "删除所选";
inline constexpr std::string_view kOk = "确定";
inline constexpr std::string_view kCancel = "取消";
inline constexpr std::string_view kSettingsHint = "提示：首次索引整个 C 盘可能需要几分钟，之后打开都是秒开。";
inline constexpr std::string_view kPickFolder = "选择要索引的文件夹";
// Its second section: how names are matched and what is left out of the index.
inline constexpr std::string_view kSearchSection = "搜索与排除";
inline constexpr std::string_view kPinyin = "拼音匹配";
inline constexpr std::string_view kPinyinExample = "用拼音或首字母查找中文名称，例如 jdbg 可找到“季度报告”";
inline constexpr std::string_view kVariants = "简繁通用";
inline constexpr std::string_view kVariantsExample = "简体与繁体字互相匹配，例如“报告”可找到“報告”";
inline constexpr std::string_view kFold = "忽略重音和全角";
inline constexpr std::string_view kFoldExample = "不区分重音和全角字符，例如 cafe 可找到 café，abc12 可找到 ＡＢＣ１２";
inline constexpr std::string_view kExclusionsLabel = "不索引以下文件夹和名称（可用 * 和 ?）";
inline constexpr std::string_view kAddRule = "添加";
inline constexpr std::string_view kRemoveRule = "删除";
// A rule the dialog refuses: "无法添加“%s”：" then the reason.
inline constexpr std::string_view kRuleRefused = "无法添加“";
inline constexpr std::string_view kRuleRefusedEnd = "”：";
inline constexpr std::string_view kRuleEmpty = "规则不能为空。";
inline constexpr std::string_view kRuleNul = "规则中不能含有空字符。";
inline constexpr std::string_view kRuleRelative = "文件夹须写完整的绝对路径。";
inline constexpr std::string_view kRuleWildcardInFolder = "* 和 ? 只能用在名称中，不能用在文件夹路径里。";
inline constexpr std::string_view kRuleDotName = "“.”和“..”不是任何项目的名称。";
inline constexpr std::string_view kRuleRepeated = "这条规则已在列表中。";
// Its row for the global key (Windows only), a key field beside it.
inline constexpr std::string_view kHotkeyLabel = "显示或隐藏窗口的全局快捷键：";

// Status line. "%s"/"%d" in the comments mark where values go.
// "已索引 %s 个项目 · 上次扫描 %s"
inline constexpr std::string_view kSummaryIndexed = "已索引 ";
inline constexpr std::string_view kSummaryItemsLastScan = " 个项目 · 上次扫描 ";
inline constexpr std::string_view kSummaryNoIndex = "还没有索引，点击「重新索引」开始扫描。";
inline constexpr std::string_view kFirstUse = "首次使用，正在建立文件索引（只需一次，请稍候）…";
inline constexpr std::string_view kScanStarted = "正在扫描文件，请稍候…";
// "正在扫描…已发现 %s 个文件/文件夹"
inline constexpr std::string_view kScanProgress = "正在扫描…已发现 ";
inline constexpr std::string_view kScanProgressEnd = " 个文件/文件夹";
inline constexpr std::string_view kSaveFailed = "索引保存失败：";
inline constexpr std::string_view kScanDone = "索引完成：";
// "找到 %s 项（只显示前 %d） · %s"
inline constexpr std::string_view kFound = "找到 ";
inline constexpr std::string_view kFoundShown = " 项（只显示前 ";
inline constexpr std::string_view kFoundEnd = "） · ";
// "没有找到与「%s」相关的文件。%s"
inline constexpr std::string_view kNotFound = "没有找到与「";
inline constexpr std::string_view kNotFoundEnd = "」相关的文件。";
inline constexpr std::string_view kCopied = "已复制路径：";
// A malformed query, in place of the no-match text: "查询有误：%s（第 %d 个字符）",
// the reason one of those below; an unknown filter and a bad value quote
// what was typed.
inline constexpr std::string_view kQueryError = "查询有误：";
inline constexpr std::string_view kQueryErrorAt = "（第 ";
inline constexpr std::string_view kQueryErrorAtEnd = " 个字符）";
inline constexpr std::string_view kQueryUnclosedQuote = "引号没有成对";
inline constexpr std::string_view kQueryUnclosedGroup = "“<”缺少对应的“>”";
inline constexpr std::string_view kQueryStrayClose = "“>”前面没有对应的“<”";
inline constexpr std::string_view kQueryEmptyGroup = "“< >”里面是空的";
inline constexpr std::string_view kQueryMissingAlternative = "“|”两边都要有关键词";
inline constexpr std::string_view kQueryMissingNegated = "“!”后面要紧跟关键词或分组";
inline constexpr std::string_view kQueryEmptyKeyword = "引号里面是空的";
// "不认识的筛选条件「%s:」，如要按原样搜索请加引号"
inline constexpr std::string_view kQueryUnknownFilter = "不认识的筛选条件「";
inline constexpr std::string_view kQueryUnknownFilterEnd = ":」，如要按原样搜索请加引号";
// "筛选条件「%s」的值无法识别"
inline constexpr std::string_view kQueryBadValue = "筛选条件「";
inline constexpr std::string_view kQueryBadValueEnd = "」的值无法识别";
// "查询太复杂（分组最多嵌套 %d 层，最多 %d 个条件）"
inline constexpr std::string_view kQueryTooComplex = "查询太复杂（分组最多嵌套 ";
inline constexpr std::string_view kQueryTooComplexTerms = " 层，最多 ";
inline constexpr std::string_view kQueryTooComplexEnd = " 个条件）";
// When the watcher refuses a folder: the folder, then why in one of three
// forms, then the rescan promise.
// "实时更新不可用：无法监视 %s（已达到系统的文件夹监视上限 %d 个，可调高 fs.inotify.max_user_watches），将每 15 分钟重新扫描一次。"
// "实时更新不可用：无法监视 %s（文件夹不存在或没有访问权限），将每 15 分钟重新扫描一次。"
// "实时更新不可用：无法监视 %s，将每 15 分钟重新扫描一次。"
inline constexpr std::string_view kLiveUnwatched = "实时更新不可用：无法监视 ";
inline constexpr std::string_view kLiveLimitReached = "（已达到系统的文件夹监视上限 ";
inline constexpr std::string_view kLiveLimitRaise = " 个，可调高 fs.inotify.max_user_watches）";
// The limit could not be read.
inline constexpr std::string_view kLiveLimitReachedRaise =
    "（已达到系统的文件夹监视上限，可调高 fs.inotify.max_user_watches）";
inline constexpr std::string_view kLiveFolderUnreadable = "（文件夹不存在或没有访问权限）";
inline constexpr std::string_view kLiveRescanEvery = "，将每 15 分钟重新扫描一次。";
// When no watcher could start at all (no backend on this system yet, or the
// system refused one), whose reason is the system's and not in this language.
inline constexpr std::string_view kLiveUnavailableNoWatcher = "实时更新不可用，将每 15 分钟重新扫描一次。";
// A configured folder that cannot be read (gone, unmounted, not permitted).
// "文件夹不可用：%s，恢复后将自动重新索引。"
inline constexpr std::string_view kFolderUnavailable = "文件夹不可用：";
inline constexpr std::string_view kFolderUnavailableEnd = "，恢复后将自动重新索引。";
// Another program (skimdex-cli watch, a second window) keeps the index file:
// this window scans and searches in memory and stores nothing.
inline constexpr std::string_view kIndexKeptElsewhere = "另一个程序正在维护此索引，本窗口的更改不会保存。";
// A result that could not be opened or shown in its folder (no program for
// its type, the opener failed): "无法打开“%s”：没有能打开它的程序，或程序未能启动。"
inline constexpr std::string_view kOpenFailed = "无法打开“";
inline constexpr std::string_view kOpenFailedEnd = "”：没有能打开它的程序，或程序未能启动。";
// The global key could not be had (Windows): "全局快捷键 %s 已被其他程序占用，可在「索引目录」中另选一个。"
inline constexpr std::string_view kHotkeyTaken = "全局快捷键 ";
inline constexpr std::string_view kHotkeyTakenEnd = " 已被其他程序占用，可在「索引目录」中另选一个。";
// Folders a scan read from their NTFS volume's file table instead of
// walking them, joined by "、": "已直接读取 NTFS 文件表，快速完成索引：C:\、D:\"
inline constexpr std::string_view kReadFromTables = "已直接读取 NTFS 文件表，快速完成索引：";

// The result list's row menu and what its copies say; the menu's first three
// items are the buttons' texts.
inline constexpr std::string_view kCopyName = "复制名称";
inline constexpr std::string_view kOpenWith = "打开方式…";
inline constexpr std::string_view kCopiedName = "已复制名称：";
// Several rows' paths: "已复制 %d 个路径"
inline constexpr std::string_view kCopiedPaths = "已复制 ";
inline constexpr std::string_view kCopiedPathsEnd = " 个路径";

// Result table columns: title and width in 1/96 inch, in column order.
struct Column {
  std::string_view title;
  int width;
};
inline constexpr Column kResultColumns[4] = {
    {"名称", 240},
    {"路径", 400},
    {"大小", 90},
    {"修改时间", 140},
};

}  // namespace skimdex::texts
