/*
 * Serves the engine's fixed texts: item groups, safety levels, advice, resource strings and printf
 * formats for detail lines. Group lookups scan one static table and return references or pointers
 * into it, so callers free nothing and results stay usable for the program's life. Descriptions
 * sit in a second table with its own row order, reached by position. Only resource texts consult
 * the platform, with a built-in copy as fallback. The header's extern declarations must be seen
 * here first, since const arrays at namespace scope would otherwise have internal linkage and
 * other sources could not link to them.
 */
#include "engine/vocabulary.h"

#include "platform/platform.h"
#include "system/paths.h"

namespace talvor {
namespace {

// Row order matters where a key repeats: O4 belongs to groups 2 and 10, so
// GroupNumberFromCode("O4") gives 2, never 10. Numbers do not follow codes (O21 is 31, O22 is 35,
// O25 is 27), so neither can be computed from the other. A row beyond kGroupRowCount fails to
// compile, while a missing one leaves a zeroed row with null pointers for the scans to meet.
const GroupRow kGroups[kGroupRowCount] = {
    {1, "100", "进程项"},
    {2, "O4", "启动项（RUN）"},
    {50, "R0", "IE浏览起始页"},
    {51, "R1", "新建的注册表值(V)"},
    {52, "R2", "新建的注册表项(K)"},
    {53, "R3", "地址栏挂钩"},
    {54, "F1", ""},
    {55, "F2", ""},
    {56, "F3", ""},
    {57, "O1", "域名解析文件"},
    {58, "O2", "浏览器辅助对象"},
    {59, "O3", "IE第三方工具条"},
    {10, "O4", "启动项（RUN）"},
    {11, "O5", "控制面板中被屏蔽的IE选项"},
    {12, "O6", "Internet选项被禁用"},
    {13, "O7", "注册表编辑器被禁用"},
    {14, "O8", "IE右键菜单额外项"},
    {15, "O9", "IE工具栏额外项"},
    {16, "O10", "网络连接劫持"},
    {17, "O11", "IE高级选项窗口中被额外添加的项目组 "},
    {18, "O12", "IE扩展插件"},
    {19, "O13", "IE地址缺省前缀"},
    {20, "O14", "重置WEB设置劫持"},
    {21, "O15", "受信任区域中的站点"},
    {22, "O16", "Activex对象"},
    {23, "O17", "本机网络设置"},
    {24, "O18", "网络协议过滤"},
    {25, "O19", "用户样式表绑架"},
    {26, "O20", "注册表键值AppInit_DLLs处的自启动项"},
    {27, "O25", "About协议"},
    {28, "O29", "文件执行挂钩"},
    {29, "O23", "系统服务"},
    {30, "O24", "信任的Cookies"},
    {31, "O21", "协议关联及协议图标"},
    {32, "O26", "注册表键SharedTaskScheduler处的自启动项"},
    {33, "O27", "启动消息窗口"},
    {34, "O28", "浏览器的链接"},
    {35, "O22", "文件关联"},
    {36, "O30", "其他自启动程序"},
    {37, "O31", "Autoruns"},
    {38, "O32", ""},
    {39, "O33", ""},
    {40, "O34", ""},
    {41, "O35", ""},
    {42, "O36", ""},
    {43, "O37", ""},
    {44, "O38", ""},
    {45, "O39", ""},
    {46, "O40", ""},
};

// Group 23's description names a domain known for hijacking local network
// settings (a setting of this engine).
#define TALVOR_O17_HIJACK_DOMAIN "ardent-hijack.example"

// Shares its numbers with kGroups but not its order or coverage: index 2 is group 36 here and
// group 50 there, and groups 10 and 39 to 46 have no row. Match rows by number, not by index.
const GroupRow kGroupDescriptions[kGroupDescriptionCount] = {
    {1, "100", "进程项 - 显示系统当前运行的进程"},
    {2, "O4", "启动项(RUN) - 显示从注册表自动启动的程序"},
    {36, "O30", "其他自启动程序 - 显示其他隐蔽自启动程序，此项无法修复"},
    {58, "O2", "浏览器辅助对象(BHO) - 显示BHO浏览器辅助对象"},
    {59, "O3", "IE第三方工具条 - 显示非IE自带的其他软件的工具条"},
    {53, "R3", "地址栏挂钩 - 显示地址栏挂钩对象"},
    {50, "R0", "IE首页 -  显示非默认的浏览器首页内容"},
    {51, "R1", "IE左侧搜索页 - 显示IE左侧非默认搜索页"},
    {52, "R2", "备用搜索引擎 - 显示非默认搜索引擎"},
    {54, "F1", "ini文件中新建的值，win.ini中启动的自动运行程序"},
    {55, "F2", "注册表中system.ini文件映射区中启动的自动运行程序或注册表中UserInit项后面启动的其它程序"},
    {56, "F3", "注册表中win.ini文件映射区中启动的自动运行程序"},
    {57, "O1", "域名解析文件 - 显示系统HOST主机文件重定向内容"},
    {11, "O5", "控制面板被隐蔽项"},
    {12, "O6", "Internet选项被禁用"},
    {13, "O7", "注册表编辑器被禁用"},
    {14, "O8", "IE右键菜单额外项 - 显示IE右键菜单中的额外项"},
    {15, "O9", "IE工具栏额外项 - 显示主IE工具栏上的额外按钮或IE菜单中的额外项"},
    {16, "O10", "网络连接劫持(LSP) - 显示WinSock绑架程序（LSP），此项无法修复"},
    {17, "O11", "IE高级选项额外项"},
    {18, "O12", "IE扩展插件 - 显示IE中所有扩展插件，此项无法修复"},
    {19, "O13", "IE地址缺省前缀 - 显示对IE默认的URL前缀的修改"},
    {20, "O14", "修改\"重置WEB设置\""},
    {21, "O15", "受信任区域中的站点 - 用户自行添加的受信任站点"},
    {22, "O16", "Activex对象 - 显示已安装的Activex控件"},
    {23, "O17", "本机网络设置 - 显示" TALVOR_O17_HIJACK_DOMAIN "域绑架，此项无法修复"},
    {24, "O18", "网络协议过滤 - 显示额外协议和协议绑架程序，此项无法修复"},
    {25, "O19", "用户样式表绑架 - 显示用户界面风格绑架内容"},
    {26, "O20", "系统额外加载的DLL - 显示注册表键值AppInit_DLLs处的自启动项"},
    {31, "O21", "协议关联及协议图标 - 显示http，ftp，https，html协议关联及协议图标"},
    {35, "O22", "文件关联 - 显示.exe,.com,.bat,.pif,.scr,.reg.txt,.hlp,.htm,.html文件关联"},
    {29, "O23", "系统服务 - 显示应用软件的服务项"},
    {30, "O24", "Cookies拦截 - 显示IE中的Cookies拦截"},
    {27, "O25", "About协议 - 定义About 协议的各种默认页"},
    {32, "O26", "注册表键SharedTaskScheduler处的自启动项"},
    {33, "O27", "启动消息窗口"},
    {34, "O28", "浏览器的链接"},
    {28, "O29", "文件执行挂钩"},
    {37, "O31", "Autoruns - 系统隐蔽的启动项"},
    {38, "O32", "系统时间格式 - 显示系统时间AM格式和系统时间PM格式"},
};

}  // namespace

// The index is a position, not a group number, and is not range-checked: GroupRowAt(10) is group
// 58.
const GroupRow& GroupRowAt(int index) { return kGroups[index]; }
const GroupRow& GroupDescriptionAt(int index) { return kGroupDescriptions[index]; }

const char* GetGroupName(uint32_t number) {
  for (const GroupRow& row : kGroups)
    if (row.number == number) return row.name;
  // The same result as for a row with an empty name: 54 is found and 60 is not, yet both give "".
  // It is never null, so it can go straight into a %s.
  return "";
}

uint32_t GroupNumberFromCode(const char* code) {
  // Null counts as not found; 0 is free for that because no row uses it as a number.
  if (!code) return 0;
  for (const GroupRow& row : kGroups)
    if (EqualsNoCase(row.code, code)) return row.number;
  return 0;
}

const char kAdviceDanger[] = "推荐操作:此项为危险项，我们建议您马上进行修复";
const char kAdviceUnknown[] =
    "推荐操作:此项为未知项，我们无法给出准确推荐，请您谨慎判断后选择是否进行修复操作，"
    "如果您无法判断，则可上传报告给Kovo安全中心进行分析或导出报告到论坛向高手求助";
const char kAdviceSafe[] = "推荐操作:此项为安全项，我们建议您不进行任何修复操作。";
// AdviceForLevel never returns this text or the logon one below, because they depend on what an
// item is and not on its level; a caller has to pick them itself.
const char kAdviceRefuseNetwork[] =
    "推荐操作:如果修复此项，可能将会导致比较严重的后果，如：无法上网等。"
    "所以我们将不为您提供该项的修复，如有疑问请咨询服务提供商";
const char kAdviceRefuseLogon[] =
    "推荐操作：如果修复此项可能导致比较严重的后果，如：无法登录系统等。"
    "所以我们将不为您提供该项的修复，如有疑问请咨询服务提供商";

const char kRepairDeleteWithFiles[] = "如果您选择修复此项，我们将彻底删除此项，并清除相关文件";
const char kRepairDelete[] = "如果您选择修复此项，我们将删除此项";

const char* GetLevelName(int32_t level) {
  switch (level) {
    case 0: return "默认";
    case 1:
    case 2: return "安全";
    case 3: return "未知";
    case 4: return "低危险";
    case 5: return "中危险";
    case 6: return "高危险";
    // Negative levels and those above 6 end here, sharing the text of level 3.
    default: return "未知";
  }
}

// Works by ranges, so it needs no default case: 0 and negative levels fall through to the safe
// text.
const char* AdviceForLevel(int32_t level) {
  if (level > 3) return kAdviceDanger;
  if (level == 3) return kAdviceUnknown;
  return kAdviceSafe;
}

const char kSuiteWebSite[] = "http://www.ardent-security.cn";

const char* BuiltinResourceString(uint32_t id) {
  switch (id) {
    case 1: return "安全进程";
    case 2: return "恶意程序建议删除";
    case 3: return "建议结束进程";
    case 4: return "建议禁用启动项";
    case 5: return "有风险";
    // The web address is spelled out here and not taken from kSuiteWebSite, so the two have to be
    // changed together.
    case 6:
      return "各位高手：\r\n"
             "非常感谢您留心我这份系统诊断报告，小菜鸟十万火急等待您的帮助！\r\n"
             "该诊断报告由Ardent提供 http://www.ardent-security.cn\r\n";
    case 7: return "Ardent系统诊断报告";
    default: return "";
  }
}

std::string LoadResourceString(uint32_t id) {
  std::string text;
  // The platform's answer wins whenever the call reports success, even if the text is empty; only
  // a failed call reaches the built-in copy.
  if (platform::Get().System().LoadStringResource(id, &text)) return text;
  return BuiltinResourceString(id);
}

const char kFmtName[] = "名称:%s";
// Takes two strings, as does kFmtRegistryPath; the other formats take one argument.
const char kFmtGroup[] = "组别:%s - %s";
const char kFmtDescription[] = "描述:%s";
const char kFmtFilePath[] = "文件路径:%s";
const char kFmtPath[] = "路径:%s";
const char kFmtCommandLine[] = "命令行:%s";
const char kFmtFileDescription[] = "文件描述:%s";
const char kFmtMaker[] = "出品公司:%s";
const char kFmtCompany[] = "公司名称:%s";
const char kFmtFileVersion[] = "文件版本:%s";
// Expects an unsigned 32-bit count already converted to kilobytes; a 64-bit size must be narrowed
// before it is passed.
const char kFmtFileSize[] = "文件大小:%u KB";
// kMd5LabelLength must match the label before %s: three letters, one two-byte GBK character and
// the colon make 6.
const char kFmtMd5[] = "MD5值:%s";
const char kFmtClsid[] = "CLSID:%s";
const char kFmtUrl[] = "URL:%s";
const char kFmtRegistryPath[] = "注册表路径:%s\\%s";
const char kFmtRegistryName[] = "注册表名称:%s";
const char kFmtRegistryText[] = "注册表值:%s";
const char kFmtRegistryNumber[] = "注册表值:%u";
const char kFmtDefaultValue[] = "默认值:%s";
const char kFmtCurrentValue[] = "当前值:%s";
const char kFmtRepairMethod[] = "修复方式:%s";
const char kFmtNameNoColon[] = "名称%s";
const char kDetailFileNotFound[] = "文件不存在";
const char kFmtNotExpectedFile[] = "文件不是预期的文件:%s";

}  // namespace talvor
