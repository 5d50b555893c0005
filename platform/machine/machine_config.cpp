/*
 * Reads the JSON text of a machine description into a MachineConfig and supplies the usual Windows
 * folder paths for it. ParseMachineConfig parses the text, then ParseSections walks the root
 * object section by section through small typed readers. A reader that meets a wrong value throws
 * a FactError carrying the JSON path, which ParseMachineConfig turns into an error text and a
 * false result. Strings are converted from UTF-8 to GBK as they are read. DefaultSpecialFolders
 * works on a filled config, because it needs the OS version, user name, environment and folder
 * overrides found there.
 */
#include "platform/machine/machine_config.h"

#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/codepage.h"
#include "platform/machine/machine_processes.h"
#include "platform/machine/unicode_text.h"

namespace talvor::machine {
namespace {

using nlohmann::json;

// A fact of the wrong form, named by its JSON path.
struct FactError : std::runtime_error {
  // Path and reason are joined into one text, for example "/os/major: expected a number of at
  // least 0"; ParseMachineConfig puts the display name in front of it.
  FactError(const std::string& where, const std::string& what)
      : std::runtime_error(where + ": " + what) {}
};

// Refuses a non-string before get is called, so the message carries the path of the fact and not
// the JSON library's own wording.
std::string Gbk(const json& j, const std::string& where) {
  if (!j.is_string()) throw FactError(where, "expected a string");
  return platform::Utf8ToGbk(j.get<std::string>());
}

// Fractions are refused even when whole, so 5.0 fails where 5 passes. The second test admits
// integers that the library holds as signed but that are not negative.
uint64_t Number(const json& j, const std::string& where) {
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0))
    throw FactError(where, "expected a number of at least 0");
  return j.get<uint64_t>();
}

// Refuses a value beyond 32 bits instead of cutting it: 4294967296 would otherwise become 0
// without notice.
uint32_t Number32(const json& j, const std::string& where) {
  uint64_t v = Number(j, where);
  if (v > 0xFFFFFFFFull) throw FactError(where, "number too large");
  return static_cast<uint32_t>(v);
}

bool Flag(const json& j, const std::string& where) {
  if (!j.is_boolean()) throw FactError(where, "expected true or false");
  return j.get<bool>();
}

// An absent member and an explicit null both give nullptr, so writing null in the file keeps the
// default. The pointer refers into j and is valid only while that JSON value lives unchanged.
const json* Member(const json& j, const char* name) {
  auto it = j.find(name);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

// Object and Array check the kind and hand back the same reference, so a call can stand directly
// in a range-for without copying the JSON.
const json& Object(const json& j, const std::string& where) {
  if (!j.is_object()) throw FactError(where, "expected an object");
  return j;
}
const json& Array(const json& j, const std::string& where) {
  if (!j.is_array()) throw FactError(where, "expected an array");
  return j;
}

// The running index goes into the path, so a wrong third entry of deniedFiles is reported as
// "/deniedFiles/2".
std::vector<std::string> Strings(const json& j, const std::string& where) {
  std::vector<std::string> out;
  size_t i = 0;
  for (const auto& e : Array(j, where)) out.push_back(Gbk(e, where + "/" + std::to_string(i++)));
  return out;
}

}  // namespace

// Days from 1970-01-01 to a Gregorian date, negative before it. The day is not checked against the
// length of the month; a surplus simply runs on into the next month, which ParseTime makes use of.
static int DaysFromCivil(int y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  // An era is 400 years or 146097 days. The y - 399 makes the division round down for negative
  // years, which keeps yoe within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * k + 2) / 5 gives the days before month k counted from March: 0, 31, 61, 92 and so on.
  // For 1970-01-01, k is 10 and doy is 306; with era 4 and yoe 369, doe is 135080, and 584388 +
  // 135080 - 719468 gives 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras. Both must keep
// the same 719468 offset, or times would shift on a round trip.
static void CivilFromDays(int z, int* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far before dividing by 365, so the last day of a leap year
  // does not spill into the next year. Day 0 has doe 135080: (135080 - 92 + 3 - 0) / 365 is 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(yoe) + era * 400 + (*m <= 2);
}

// Seconds since 1970 of a SYSTEMTIME, and back (dayOfWeek filled in).
int64_t ToSeconds(const platform::SystemTime& t) {
  // The day count is widened before the multiplication because 32 bits would overflow from 2038
  // on. Milliseconds and dayOfWeek are left out of the sum, so callers carry the milliseconds over
  // themselves.
  return static_cast<int64_t>(DaysFromCivil(t.year, t.month, t.day)) * 86400 + t.hour * 3600 +
         t.minute * 60 + t.second;
}
platform::SystemTime FromSeconds(int64_t s, uint16_t ms) {
  // Rounds down for times before 1970 so that rest stays within 0 to 86399. For s = -1, days is -1
  // and rest is 86399, which is 23:59:59 on 1969-12-31.
  int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  int64_t rest = s - days * 86400;
  int y;
  unsigned m, d;
  CivilFromDays(static_cast<int>(days), &y, &m, &d);
  platform::SystemTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(m);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(rest / 3600);
  t.minute = static_cast<uint16_t>(rest / 60 % 60);
  t.second = static_cast<uint16_t>(rest % 60);
  t.milliseconds = ms;
  // days % 7 can be as low as -6, so adding 11 (7 plus Thursday's 4) keeps the sum positive. Day
  // -1 gives 10 % 7 = 3, a Wednesday.
  t.dayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return t;
}

namespace {

// A value that is not a string becomes empty text, which fails the scan and ends in the same
// message as a badly written time.
platform::SystemTime ParseTime(const json& j, const std::string& where) {
  std::string text = j.is_string() ? j.get<std::string>() : std::string();
  int y, mo, d, h, mi, s, ms = 0;
  char sep;
  int n = std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%d.%d", &y, &mo, &d, &sep, &h, &mi, &s, &ms);
  // Seven fields are enough since the milliseconds are optional and start at 0. The count is
  // tested first, so fields the scan did not fill are never read. The year limits are those of
  // SYSTEMTIME.
  if (n < 7 || (sep != ' ' && sep != 'T') || y < 1601 || y > 30827 || mo < 1 || mo > 12 || d < 1 ||
      d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
    throw FactError(where, "expected a time \"YYYY-MM-DD hh:mm:ss[.mmm]\"");
  platform::SystemTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(mo);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(h);
  t.minute = static_cast<uint16_t>(mi);
  t.second = static_cast<uint16_t>(s);
  // The trip through seconds fills in dayOfWeek and normalises days the range check lets through:
  // 2012-02-30 becomes 2012-03-01.
  return FromSeconds(ToSeconds(t), static_cast<uint16_t>(ms));
}

// Takes either a ready number or an array of names whose bits are combined, so ["hidden",
// "system"] sets both. A single bare name is refused by Strings, and an empty array gives 0.
uint32_t ParseAttributes(const json& j, const std::string& where) {
  if (j.is_number()) return Number32(j, where);
  uint32_t attributes = 0;
  for (const auto& name : Strings(j, where)) {
    std::string n = LowerAscii(name);
    if (n == "readonly") attributes |= platform::kFileAttributeReadonly;
    else if (n == "hidden") attributes |= platform::kFileAttributeHidden;
    else if (n == "system") attributes |= platform::kFileAttributeSystem;
    else if (n == "archive") attributes |= platform::kFileAttributeArchive;
    else if (n == "normal") attributes |= platform::kFileAttributeNormal;
    else throw FactError(where, "unknown attribute name");
  }
  return attributes;
}

// Splits at the first backslash: "HKLM\SOFTWARE\Test\" gives the root name "HKLM" and the path
// "SOFTWARE\Test". A root name alone leaves the path empty.
RegKeyRef ParseKeyName(const std::string& text, const std::string& where) {
  std::string rootName = text.substr(0, text.find('\\'));
  RegKeyRef ref;
  if (!ParseRootName(rootName, &ref.root)) throw FactError(where, "unknown root key");
  ref.path = rootName.size() < text.size() ? text.substr(rootName.size() + 1) : std::string();
  while (!ref.path.empty() && ref.path.back() == '\\') ref.path.pop_back();
  return ref;
}

struct FolderName {
  const char* name;
  uint32_t csidl;
};
// Names must be lower case and without the "csidl_" prefix, because SpecialFolderId lowers and
// strips its input before comparing. Two names may share a number, as personal and mydocuments do.
const FolderName kFolderNames[] = {
    {"desktop", 0x00},          {"programs", 0x02},          {"personal", 0x05},
    {"mydocuments", 0x05},      {"favorites", 0x06},         {"startup", 0x07},
    {"recent", 0x08},           {"sendto", 0x09},            {"startmenu", 0x0B},
    {"desktopdirectory", 0x10}, {"nethood", 0x13},           {"fonts", 0x14},
    {"templates", 0x15},        {"common_startmenu", 0x16},  {"common_programs", 0x17},
    {"common_startup", 0x18},   {"common_desktopdirectory", 0x19}, {"appdata", 0x1A},
    {"printhood", 0x1B},        {"local_appdata", 0x1C},     {"common_favorites", 0x1F},
    {"internet_cache", 0x20},   {"cookies", 0x21},           {"history", 0x22},
    {"common_appdata", 0x23},   {"windows", 0x24},           {"system", 0x25},
    {"program_files", 0x26},    {"mypictures", 0x27},        {"profile", 0x28},
    {"program_files_common", 0x2B}, {"common_templates", 0x2D}, {"common_documents", 0x2E},
    {"common_admintools", 0x2F}, {"admintools", 0x30},
};

// "drivers": the loaded kernel drivers, by service name, with their state.
void ParseDrivers(const json& root, MachineConfig* c) {
  const json* list = Member(root, "drivers");
  if (!list) return;
  size_t i = 0;
  for (const auto& d : Array(*list, "/drivers")) {
    std::string at = "/drivers/" + std::to_string(i++);
    MachineDriver driver;
    // A plain string is short for an object with just a name; the state then keeps the default of
    // MachineDriver.
    if (d.is_string()) {
      driver.name = Gbk(d, at);
    } else {
      Object(d, at);
      if (const json* v = Member(d, "name")) driver.name = Gbk(*v, at + "/name");
      if (const json* v = Member(d, "state")) {
        if (v->is_string()) {
          std::string st = LowerAscii(v->get<std::string>());
          // 1 and 4 are SERVICE_STOPPED and SERVICE_RUNNING. There is no word for paused here,
          // unlike for services; other states have to be given as numbers.
          if (st == "stopped") driver.state = 1;
          else if (st == "running") driver.state = 4;
          else throw FactError(at + "/state", "expected \"running\", \"stopped\" or a number");
        } else {
          driver.state = Number32(*v, at + "/state");
        }
      }
    }
    // Checked after both forms have been read, so an empty string and an object without a name
    // fail alike.
    if (driver.name.empty()) throw FactError(at + "/name", "a driver needs its service name");
    c->drivers.push_back(driver);
  }
}

// Each address of the tcp and udp tables is a dotted IPv4 address.
void CheckConnectionAddresses(const json& root) {
  for (const char* proto : {"tcp", "udp"}) {
    const json* list = Member(root, proto);
    // Values of the wrong kind are passed over here and below, because the loop in ParseSections
    // that reads the tables reports them with its own message. The parsed address itself is not
    // kept.
    if (!list || !list->is_array()) continue;
    for (size_t i = 0; i < list->size(); ++i) {
      const json& e = (*list)[i];
      if (!e.is_object()) continue;
      for (const char* field : {"localAddress", "remoteAddress"}) {
        const json* v = Member(e, field);
        platform::Ipv4Address address;
        if (v && v->is_string() && !ParseIpv4(v->get<std::string>(), &address))
          throw FactError(std::string("/") + proto + "/" + std::to_string(i) + "/" + field,
                          "expected a dotted IPv4 address such as \"127.0.0.1\"");
      }
    }
  }
}

// Fills c as it goes and throws at the first wrong fact, so after an exception c is half filled.
// Sections and members that are absent leave the defaults of MachineConfig in place.
void ParseSections(const json& root, MachineConfig* c) {
  Object(root, "/");
  if (const json* os = Member(root, "os")) {
    Object(*os, "/os");
    if (const json* v = Member(*os, "platformId")) c->os.platformId = Number32(*v, "/os/platformId");
    if (const json* v = Member(*os, "major")) c->os.major = Number32(*v, "/os/major");
    if (const json* v = Member(*os, "minor")) c->os.minor = Number32(*v, "/os/minor");
    if (const json* v = Member(*os, "build")) c->os.build = Number32(*v, "/os/build");
    if (const json* v = Member(*os, "servicePack")) c->os.servicePack = Gbk(*v, "/os/servicePack");
  }
  if (const json* v = Member(root, "userName")) c->userName = Gbk(*v, "/userName");
  if (const json* v = Member(root, "computerName")) c->computerName = Gbk(*v, "/computerName");
  if (const json* env = Member(root, "environment")) {
    // These values do not pass through Member, so a null is an error here and not a way to leave a
    // variable out. The path in the message uses the name as it stands in the file, while the
    // stored name is GBK.
    for (const auto& [name, value] : Object(*env, "/environment").items())
      c->environment[platform::Utf8ToGbk(name)] = Gbk(value, "/environment/" + name);
  }
  if (const json* m = Member(root, "memory")) {
    Object(*m, "/memory");
    auto field = [&](const char* name, uint64_t* out) {
      if (const json* v = Member(*m, name)) *out = Number(*v, std::string("/memory/") + name);
    };
    if (const json* v = Member(*m, "memoryLoad")) c->memory.memoryLoad = Number32(*v, "/memory/memoryLoad");
    field("totalPhysical", &c->memory.totalPhysical);
    field("availablePhysical", &c->memory.availablePhysical);
    field("totalPageFile", &c->memory.totalPageFile);
    field("availablePageFile", &c->memory.availablePageFile);
    field("totalVirtual", &c->memory.totalVirtual);
    field("availableVirtual", &c->memory.availableVirtual);
  }
  // Minutes that local time is ahead of UTC. Used when just one of the two times is known; if the
  // file gives both, they are kept as written even when they do not match the zone.
  int64_t zoneMinutes = 480;  // China Standard Time
  bool haveLocal = false, haveUtc = false;
  if (const json* clock = Member(root, "clock")) {
    Object(*clock, "/clock");
    if (const json* v = Member(*clock, "timeZoneMinutes")) {
      // Number is not used here because zones west of UTC are negative.
      if (!v->is_number_integer()) throw FactError("/clock/timeZoneMinutes", "expected a whole number");
      zoneMinutes = v->get<int64_t>();
    }
    if (const json* v = Member(*clock, "localTime")) {
      c->localTime = ParseTime(*v, "/clock/localTime");
      haveLocal = true;
    }
    if (const json* v = Member(*clock, "utcTime")) {
      c->systemTime = ParseTime(*v, "/clock/utcTime");
      haveUtc = true;
    }
    if (const json* v = Member(*clock, "tickCount")) c->tickCount = Number32(*v, "/clock/tickCount");
  }
  // With no time in the file the clock gets a fixed one, so a machine reads the same on every run.
  // With the default zone, 10:00 local time makes the UTC time 02:00.
  if (!haveLocal && !haveUtc) {
    c->localTime = ParseTime("2012-06-01 10:00:00", "/clock/localTime");
    haveLocal = true;
  }
  // At least one flag is set by now, and the missing time is derived from the other. ToSeconds
  // drops the milliseconds, so they are handed over separately.
  if (haveLocal && !haveUtc)
    c->systemTime = FromSeconds(ToSeconds(c->localTime) - zoneMinutes * 60, c->localTime.milliseconds);
  if (haveUtc && !haveLocal)
    c->localTime = FromSeconds(ToSeconds(c->systemTime) + zoneMinutes * 60, c->systemTime.milliseconds);
  if (const json* v = Member(root, "ansiCodePage")) c->ansiCodePage = Number32(*v, "/ansiCodePage");
  if (const json* v = Member(root, "windowsDirectory")) {
    // Trailing backslashes go because DefaultSpecialFolders appends parts such as "\system32".
    // Trimming stops at three characters so that "C:\" remains a full path.
    c->windowsDirectory = Gbk(*v, "/windowsDirectory");
    while (c->windowsDirectory.size() > 3 && c->windowsDirectory.back() == '\\') c->windowsDirectory.pop_back();
    // The length test comes first and guards the two index accesses after it.
    if (c->windowsDirectory.size() < 3 || c->windowsDirectory[1] != ':' || c->windowsDirectory[2] != '\\')
      throw FactError("/windowsDirectory", "expected a full path such as \"C:\\\\WINDOWS\"");
  }
  if (const json* v = Member(root, "currentDirectory")) c->currentDirectory = Gbk(*v, "/currentDirectory");
  if (const json* v = Member(root, "hostProcess")) c->hostProcess = Gbk(*v, "/hostProcess");
  if (const json* folders = Member(root, "specialFolders")) {
    // Keys may be any form SpecialFolderId knows. Two keys for one folder write the same slot, and
    // since the JSON object is walked in sorted order, "personal" wins over "mydocuments".
    for (const auto& [name, value] : Object(*folders, "/specialFolders").items()) {
      uint32_t csidl;
      if (!SpecialFolderId(name, &csidl))
        throw FactError("/specialFolders/" + name, "unknown special folder");
      c->specialFolders[csidl] = Gbk(value, "/specialFolders/" + name);
    }
  }
  if (const json* attrs = Member(root, "fileAttributes")) {
    for (const auto& [path, value] : Object(*attrs, "/fileAttributes").items())
      c->fileAttributes[platform::Utf8ToGbk(path)] = ParseAttributes(value, "/fileAttributes/" + path);
  }
  if (const json* v = Member(root, "deniedFiles")) c->deniedFiles = Strings(*v, "/deniedFiles");
  if (const json* v = Member(root, "deniedKeys")) {
    size_t i = 0;
    // Strings has already converted the entries to GBK; the index is counted again here so that an
    // unknown root key is reported with its own position.
    for (const auto& key : Strings(*v, "/deniedKeys"))
      c->deniedKeys.push_back(ParseKeyName(key, "/deniedKeys/" + std::to_string(i++)));
  }

  // No member of a process is required, and what is absent keeps the default of MachineProcess.
  // Neither duplicate pids nor unknown parents are checked.
  if (const json* list = Member(root, "processes")) {
    size_t i = 0;
    for (const auto& p : Array(*list, "/processes")) {
      std::string at = "/processes/" + std::to_string(i++);
      Object(p, at);
      MachineProcess proc;
      if (const json* v = Member(p, "pid")) proc.pid = Number32(*v, at + "/pid");
      if (const json* v = Member(p, "parentPid")) proc.parentPid = Number32(*v, at + "/parentPid");
      if (const json* v = Member(p, "name")) proc.name = Gbk(*v, at + "/name");
      if (const json* v = Member(p, "imagePath")) proc.imagePath = Gbk(*v, at + "/imagePath");
      if (const json* v = Member(p, "commandLine")) proc.commandLine = Gbk(*v, at + "/commandLine");
      if (const json* v = Member(p, "owner")) proc.owner = Gbk(*v, at + "/owner");
      if (const json* v = Member(p, "workingSet")) proc.workingSet = Number(*v, at + "/workingSet");
      if (const json* v = Member(p, "accessDenied")) proc.accessDenied = Flag(*v, at + "/accessDenied");
      if (const json* mods = Member(p, "modules")) {
        size_t k = 0;
        for (const auto& m : Array(*mods, at + "/modules")) {
          std::string mat = at + "/modules/" + std::to_string(k++);
          MachineModule mod;
          // A plain string gives the path alone; the object form is needed to set base or size,
          // which otherwise keep their defaults.
          if (m.is_string()) {
            mod.path = Gbk(m, mat);
          } else {
            Object(m, mat);
            if (const json* v = Member(m, "path")) mod.path = Gbk(*v, mat + "/path");
            if (const json* v = Member(m, "base")) mod.base = Number(*v, mat + "/base");
            if (const json* v = Member(m, "size")) mod.size = Number32(*v, mat + "/size");
          }
          proc.modules.push_back(mod);
        }
      }
      c->processes.push_back(proc);
    }
  }
  if (const json* list = Member(root, "services")) {
    size_t i = 0;
    for (const auto& s : Array(*list, "/services")) {
      std::string at = "/services/" + std::to_string(i++);
      Object(s, at);
      MachineService svc;
      if (const json* v = Member(s, "name")) svc.name = Gbk(*v, at + "/name");
      if (const json* v = Member(s, "state")) {
        // The words stand for SERVICE_STOPPED, SERVICE_RUNNING and SERVICE_PAUSED in any letter
        // case. A number is stored as given, so pending states can be described too.
        if (v->is_string()) {
          std::string st = LowerAscii(v->get<std::string>());
          if (st == "stopped") svc.state = 1;
          else if (st == "running") svc.state = 4;
          else if (st == "paused") svc.state = 7;
          else throw FactError(at + "/state", "expected \"running\", \"stopped\", \"paused\" or a number");
        } else {
          svc.state = Number32(*v, at + "/state");
        }
      }
      if (const json* v = Member(s, "pid")) svc.pid = Number32(*v, at + "/pid");
      c->services.push_back(svc);
    }
  }
  ParseDrivers(root, c);
  // Runs ahead of the loop below, so a malformed address anywhere in the tables is reported
  // before, say, a bad port in an earlier entry.
  CheckConnectionAddresses(root);
  // Both tables end up in the one connections list, tcp entries first, and protocol tells them
  // apart.
  for (const char* proto : {"tcp", "udp"}) {
    const json* list = Member(root, proto);
    if (!list) continue;
    size_t i = 0;
    for (const auto& e : Array(*list, std::string("/") + proto)) {
      std::string at = std::string("/") + proto + "/" + std::to_string(i++);
      Object(e, at);
      MachineConnection conn;
      conn.protocol = proto;
      // An absent port counts as 0, which lets udp entries leave out the remote side. The upper
      // limit is tested before the cast, since 65536 would otherwise turn into 0.
      auto port = [&](const char* name) -> uint16_t {
        const json* v = Member(e, name);
        if (!v) return 0;
        uint32_t p = Number32(*v, at + "/" + name);
        if (p > 65535) throw FactError(at + "/" + name, "port above 65535");
        return static_cast<uint16_t>(p);
      };
      if (const json* v = Member(e, "localAddress")) conn.localAddress = Gbk(*v, at + "/localAddress");
      if (const json* v = Member(e, "remoteAddress")) conn.remoteAddress = Gbk(*v, at + "/remoteAddress");
      conn.localPort = port("localPort");
      conn.remotePort = port("remotePort");
      if (const json* v = Member(e, "state")) conn.state = Number32(*v, at + "/state");
      if (const json* v = Member(e, "pid")) conn.pid = Number32(*v, at + "/pid");
      c->connections.push_back(conn);
    }
  }
  // As with processes, members are optional; the address lists are checked to be arrays of
  // strings, but their text is not checked as addresses.
  if (const json* list = Member(root, "adapters")) {
    size_t i = 0;
    for (const auto& a : Array(*list, "/adapters")) {
      std::string at = "/adapters/" + std::to_string(i++);
      Object(a, at);
      MachineAdapter ad;
      if (const json* v = Member(a, "name")) ad.name = Gbk(*v, at + "/name");
      if (const json* v = Member(a, "description")) ad.description = Gbk(*v, at + "/description");
      if (const json* v = Member(a, "macAddress")) ad.macAddress = Gbk(*v, at + "/macAddress");
      if (const json* v = Member(a, "ipAddresses")) ad.ipAddresses = Strings(*v, at + "/ipAddresses");
      if (const json* v = Member(a, "gateways")) ad.gateways = Strings(*v, at + "/gateways");
      if (const json* v = Member(a, "dnsServers")) ad.dnsServers = Strings(*v, at + "/dnsServers");
      c->adapters.push_back(ad);
    }
  }
  if (const json* list = Member(root, "winsock")) {
    size_t i = 0;
    for (const auto& w : Array(*list, "/winsock")) {
      std::string at = "/winsock/" + std::to_string(i++);
      Object(w, at);
      MachineWinsockProvider p;
      if (const json* v = Member(w, "name")) p.name = Gbk(*v, at + "/name");
      if (const json* v = Member(w, "path")) p.path = Gbk(*v, at + "/path");
      if (const json* v = Member(w, "catalogId")) p.catalogId = Number32(*v, at + "/catalogId");
      if (const json* v = Member(w, "protocol")) p.protocol = Number32(*v, at + "/protocol");
      if (const json* v = Member(w, "layered")) p.layered = Flag(*v, at + "/layered");
      if (const json* v = Member(w, "providerId")) p.providerId = Gbk(*v, at + "/providerId");
      c->winsock.push_back(p);
    }
  }
  for (auto [section, out] : {std::pair<const char*, std::vector<MachineUrlEntry>*>{"urlHistory", &c->urlHistory},
                              {"urlCache", &c->urlCache}}) {
    // Both URL sections have the same form, so one loop reads them and out points to the list that
    // belongs to the section.
    const json* list = Member(root, section);
    if (!list) continue;
    size_t i = 0;
    for (const auto& u : Array(*list, std::string("/") + section)) {
      std::string at = std::string("/") + section + "/" + std::to_string(i++);
      Object(u, at);
      MachineUrlEntry e;
      if (const json* v = Member(u, "url")) e.url = Gbk(*v, at + "/url");
      if (const json* v = Member(u, "title")) e.title = Gbk(*v, at + "/title");
      if (const json* v = Member(u, "localFile")) e.localFile = Gbk(*v, at + "/localFile");
      if (const json* v = Member(u, "lastVisited")) e.lastVisited = Number(*v, at + "/lastVisited");
      out->push_back(e);
    }
  }
}

// The kind of fault from the parser's message ("syntax error while parsing
// value - invalid literal"), without its position prefix and without the
// text it last read: messages never repeat the file's content.
std::string ParseFault(const std::string& what) {
  std::string fault = what;
  size_t at = fault.find(": ");
  if (at != std::string::npos) fault = fault.substr(at + 2);
  size_t read = fault.find("; last read");
  if (read != std::string::npos) fault.resize(read);
  return fault;
}

}  // namespace

// Accepts a table name, a decimal number or a hex number, in any letter case and with or without
// "CSIDL_" in front: "CSIDL_APPDATA", "26" and "0x1A" all give 0x1A. On false, *csidl may still
// have been written, so callers must go by the result.
bool SpecialFolderId(const std::string& name, uint32_t* csidl) {
  std::string n = LowerAscii(name);
  if (n.compare(0, 6, "csidl_") == 0) n = n.substr(6);
  // Plain digits are decimal, so "26" is not 0x26. The length limit of five digits keeps stoul
  // from overflowing before the range test below.
  if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos && n.size() < 6) {
    *csidl = static_cast<uint32_t>(std::stoul(n));
    return *csidl < 256;
  }
  // One or two hex digits must follow "0x", so the value cannot exceed 255 and needs no further
  // range test.
  if (n.size() > 2 && n.compare(0, 2, "0x") == 0 && n.size() <= 4 &&
      n.find_first_not_of("0123456789abcdef", 2) == std::string::npos) {
    *csidl = static_cast<uint32_t>(std::stoul(n.substr(2), nullptr, 16));
    return true;
  }
  for (const auto& f : kFolderNames) {
    if (n == f.name) {
      *csidl = f.csidl;
      return true;
    }
  }
  return false;
}

// Builds the folder map from the least to the most specific source: fixed layout, then the
// ProgramFiles variable, then the specialFolders of the file. With C:\WINDOWS and user "test",
// 0x1A is "C:\Documents and Settings\test\Application Data" before major version 6 and
// "C:\Users\test\AppData\Roaming" from then on.
std::map<uint32_t, std::string> DefaultSpecialFolders(const MachineConfig& c) {
  const std::string& win = c.windowsDirectory;
  // The profile folders are placed on the drive of the Windows folder. This relies on
  // windowsDirectory starting with a drive letter and colon, which ParseSections checks for values
  // from the file.
  std::string drive = win.substr(0, 2);
  std::string programFiles = drive + "\\Program Files";
  // Windows variable names ignore case, so the whole environment is searched instead of looking up
  // one spelling.
  for (const auto& [name, value] : c.environment)
    if (EqualsNoCase(name, "ProgramFiles")) programFiles = value;
  std::map<uint32_t, std::string> f;
  f[0x24] = win;
  f[0x25] = win + "\\system32";
  f[0x14] = win + "\\Fonts";
  f[0x26] = programFiles;
  f[0x2B] = programFiles + "\\Common Files";
  // Windows Vista, major version 6, moved profiles to \Users and shared data to \ProgramData. An
  // id added to one branch has to be added to the other as well, or it will be absent on half of
  // the machines.
  if (c.os.major < 6) {
    std::string p = drive + "\\Documents and Settings\\" + c.userName;
    std::string a = drive + "\\Documents and Settings\\All Users";
    f[0x00] = f[0x10] = p + "\\Desktop";
    f[0x0B] = p + "\\Start Menu";
    f[0x02] = p + "\\Start Menu\\Programs";
    f[0x07] = p + "\\Start Menu\\Programs\\Startup";
    f[0x30] = p + "\\Start Menu\\Programs\\Administrative Tools";
    f[0x05] = p + "\\My Documents";
    f[0x27] = p + "\\My Documents\\My Pictures";
    f[0x06] = p + "\\Favorites";
    f[0x08] = p + "\\Recent";
    f[0x09] = p + "\\SendTo";
    f[0x13] = p + "\\NetHood";
    f[0x1B] = p + "\\PrintHood";
    f[0x15] = p + "\\Templates";
    f[0x1A] = p + "\\Application Data";
    f[0x1C] = p + "\\Local Settings\\Application Data";
    f[0x20] = p + "\\Local Settings\\Temporary Internet Files";
    f[0x21] = p + "\\Cookies";
    f[0x22] = p + "\\Local Settings\\History";
    f[0x28] = p;
    f[0x16] = a + "\\Start Menu";
    f[0x17] = a + "\\Start Menu\\Programs";
    f[0x18] = a + "\\Start Menu\\Programs\\Startup";
    f[0x2F] = a + "\\Start Menu\\Programs\\Administrative Tools";
    f[0x19] = a + "\\Desktop";
    f[0x1F] = a + "\\Favorites";
    f[0x23] = a + "\\Application Data";
    f[0x2D] = a + "\\Templates";
    f[0x2E] = a + "\\Documents";
  } else {
    std::string p = drive + "\\Users\\" + c.userName;
    std::string roaming = p + "\\AppData\\Roaming";
    std::string local = p + "\\AppData\\Local";
    std::string data = drive + "\\ProgramData";
    std::string pub = drive + "\\Users\\Public";
    std::string menu = roaming + "\\Microsoft\\Windows\\Start Menu";
    std::string common = data + "\\Microsoft\\Windows\\Start Menu";
    f[0x00] = f[0x10] = p + "\\Desktop";
    f[0x0B] = menu;
    f[0x02] = menu + "\\Programs";
    f[0x07] = menu + "\\Programs\\Startup";
    f[0x30] = menu + "\\Programs\\Administrative Tools";
    f[0x05] = p + "\\Documents";
    f[0x27] = p + "\\Pictures";
    // The common favorites (0x1F) share the user's own folder in this branch, whereas the older
    // layout keeps them below All Users.
    f[0x06] = f[0x1F] = p + "\\Favorites";
    f[0x08] = roaming + "\\Microsoft\\Windows\\Recent";
    f[0x09] = roaming + "\\Microsoft\\Windows\\SendTo";
    f[0x13] = roaming + "\\Microsoft\\Windows\\Network Shortcuts";
    f[0x1B] = roaming + "\\Microsoft\\Windows\\Printer Shortcuts";
    f[0x15] = roaming + "\\Microsoft\\Windows\\Templates";
    f[0x1A] = roaming;
    f[0x1C] = local;
    f[0x20] = local + "\\Microsoft\\Windows\\Temporary Internet Files";
    f[0x21] = roaming + "\\Microsoft\\Windows\\Cookies";
    f[0x22] = local + "\\Microsoft\\Windows\\History";
    f[0x28] = p;
    f[0x16] = common;
    f[0x17] = common + "\\Programs";
    f[0x18] = common + "\\Programs\\Startup";
    f[0x2F] = common + "\\Programs\\Administrative Tools";
    f[0x19] = pub + "\\Desktop";
    f[0x23] = data;
    f[0x2D] = data + "\\Microsoft\\Windows\\Templates";
    f[0x2E] = pub + "\\Documents";
  }
  // Must stay last so that paths from the file replace the defaults. Ids without a default, such
  // as 0x03, are added to the map.
  for (const auto& [csidl, path] : c.specialFolders) f[csidl] = path;
  return f;
}

// Returns false with a one-line message on any fault and leaves *out untouched; error may be null.
// Faults of the JSON syntax and faults of the facts are handled in two separate steps.
bool ParseMachineConfig(const std::string& text, const std::string& displayName,
                        MachineConfig* out, std::string* error) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    size_t line = 1;
    for (size_t k = 0; k < e.byte && k < text.size(); ++k) line += text[k] == '\n';
    if (error) *error = displayName + ":" + std::to_string(line) + ": invalid JSON: " + ParseFault(e.what());
    return false;
  } catch (const json::exception&) {
    // Other faults of the text itself: a number too large to hold.
    if (error) *error = displayName + ": invalid JSON: a number out of range";
    return false;
  }
  // Filled apart from *out because ParseSections can throw midway; the finished config is moved
  // over only once every section has been read.
  MachineConfig config;
  try {
    ParseSections(root, &config);
  } catch (const std::exception& e) {
    // Gives texts such as "machine.json: /tcp/0/localPort: port above 65535". Catching
    // std::exception also turns other standard errors raised while reading into a plain failure.
    if (error) *error = displayName + ": " + e.what();
    return false;
  }
  *out = std::move(config);
  return true;
}

}  // namespace talvor::machine
