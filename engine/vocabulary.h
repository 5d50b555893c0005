// The shared vocabulary of items: groups, group descriptions, safety levels,
// advice, repair-method texts, string resources and detail-line formats.
#pragma once

#include <cstdint>
#include <string>

namespace talvor {

struct GroupRow {
  uint32_t number;
  const char* code;
  const char* name;  // empty for groups without a display name
};

constexpr int kGroupRowCount = 49;
constexpr int kGroupDescriptionCount = 40;

const GroupRow& GroupRowAt(int index);            // 0 .. kGroupRowCount-1, table order
const GroupRow& GroupDescriptionAt(int index);    // 0 .. kGroupDescriptionCount-1; `name` holds the description

// The name of the first group row with that number; "" when none (and for
// rows without a name).
const char* GetGroupName(uint32_t number);
// The number of the first group row whose code equals `code` without regard
// to case; 0 when none.
uint32_t GroupNumberFromCode(const char* code);

// Safety levels.
constexpr int32_t kLevelDefault = 0;
constexpr int32_t kLevelSafe = 1;  // SL_SAFE
constexpr int32_t kLevelUnknown = 3;
constexpr int32_t kLevelMedium = 5;
const char* GetLevelName(int32_t level);
// The advice line for a level: danger above 3, unknown at 3, safe below 3.
const char* AdviceForLevel(int32_t level);

extern const char kAdviceDanger[];
extern const char kAdviceUnknown[];
extern const char kAdviceSafe[];
extern const char kAdviceRefuseNetwork[];
extern const char kAdviceRefuseLogon[];

extern const char kRepairDeleteWithFiles[];
extern const char kRepairDelete[];

// The engine's string resources 1 to 7 (LoadStringA on Windows, where the
// engine's string table holds them; the same texts built in elsewhere).
constexpr uint32_t kResSafeProcess = 1;
constexpr uint32_t kResMalwareDelete = 2;
constexpr uint32_t kResEndProcess = 3;
constexpr uint32_t kResDisableStartup = 4;
constexpr uint32_t kResRisky = 5;
constexpr uint32_t kResReportGreeting = 6;
constexpr uint32_t kResReportTitle = 7;
// The resource text; "" for an unknown id.
std::string LoadResourceString(uint32_t id);
// The built-in copy of the string table (what the Windows string table holds).
const char* BuiltinResourceString(uint32_t id);
// The suite's web-site address, named in the report greeting.
extern const char kSuiteWebSite[];

// Detail-line formats.
extern const char kFmtName[];          // "名称:%s"
extern const char kFmtGroup[];         // "组别:%s - %s"
extern const char kFmtDescription[];   // "描述:%s"
extern const char kFmtFilePath[];      // "文件路径:%s"
extern const char kFmtPath[];          // "路径:%s"
extern const char kFmtCommandLine[];   // "命令行:%s"
extern const char kFmtFileDescription[];  // "文件描述:%s"
extern const char kFmtMaker[];         // "出品公司:%s"
extern const char kFmtCompany[];       // "公司名称:%s"
extern const char kFmtFileVersion[];   // "文件版本:%s"
extern const char kFmtFileSize[];      // "文件大小:%u KB"
extern const char kFmtMd5[];           // "MD5值:%s"
extern const char kFmtClsid[];         // "CLSID:%s"
extern const char kFmtUrl[];           // "URL:%s"
extern const char kFmtRegistryPath[];  // "注册表路径:%s\\%s"
extern const char kFmtRegistryName[];  // "注册表名称:%s"
extern const char kFmtRegistryText[];  // "注册表值:%s"
extern const char kFmtRegistryNumber[];  // "注册表值:%u"
extern const char kFmtDefaultValue[];  // "默认值:%s"
extern const char kFmtCurrentValue[];  // "当前值:%s"
extern const char kFmtRepairMethod[];  // "修复方式:%s"
extern const char kFmtNameNoColon[];   // "名称%s"
// The detail line of a file that is not on the machine (instead of its size,
// version and digest lines).
extern const char kDetailFileNotFound[];  // "文件不存在"
// A library record of the entry's name expects another file.
extern const char kFmtNotExpectedFile[];  // "文件不是预期的文件:%s"
// The fixed length of the MD5 line's label "MD5值:" (6 bytes in GBK).
constexpr size_t kMd5LabelLength = 6;

}  // namespace talvor
