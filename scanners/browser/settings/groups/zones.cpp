// Security zones (O15): the protocol defaults of the zone map, and the sites
// and address ranges mapped to a zone. A site moved into the trusted zone
// runs with weaker checks; the first ten trusted mappings are listed one by
// one, the rest as one grouped item, and all restricted mappings as another.
#include <cstring>
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "platform/platform.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/setting_details.h"
#include "system/paths.h"
#include "system/registry.h"

namespace talvor {
namespace {

using platform::RootKey;

constexpr uint32_t kTypeSite = 107;
constexpr int32_t kLevelProtocol = 3;
constexpr int32_t kLevelTrusted = 3;
constexpr int32_t kLevelRestricted = 1;
// Trusted mappings beyond this many go into the trusted-sites group.
constexpr size_t kSingleTrusted = 10;

const char kPolicyKey[] = "Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char kProtocolDefaults[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\ProtocolDefaults";
const char kDomains[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains";
const char kRanges[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Ranges";
const char kTrustedText[] = "Trusted Zone";
const char kRestrictedText[] = "Restricted sites";

struct ProtocolRow {
  uint32_t type;
  const char* value;
  uint32_t stock;
};
const ProtocolRow kProtocols[] = {
    {102, "@ivt", 1}, {103, "file", 3}, {104, "ftp", 3}, {105, "http", 3}, {106, "https", 3},
};

const char* ZoneName(uint32_t zone) {
  switch (zone) {
    case 0: return "本机等级";
    case 1: return "局域网等级";
    case 2: return "信任的互联网等级";
    case 3: return "互联网等级";
    case 4: return "限制的互联网等级";
    default: return "未知的安全等级";
  }
}

// One site or range mapped to a zone. A site is one value of its key (a
// scheme or "*"), and a key may hold several sites and further keys; the
// repair removes this mapping's value and the key only once nothing is left
// in it, so that mappings the user did not pick stay. A range is its key.
// A site's value may be the key's default value (an empty name).
class CZoneMappingFinding : public CRegKeyFinding {
 public:
  CZoneMappingFinding(int32_t level, RootKey root, const std::string& key, bool isRange,
                      const std::string& mappingValue)
      : CRegKeyFinding(kTypeSite, level, root, key), m_isRange(isRange), m_mappingValue(mappingValue) {}

  int Fix() override {
    if (m_isRange) return DeleteKey(m_root, m_keyPath);
    uint32_t zone = 0;
    if (ReadDword(m_root, m_keyPath, m_mappingValue, &zone) && !DeleteValue(m_root, m_keyPath, m_mappingValue))
      return 0;
    CRegValueEnum values(m_root, m_keyPath);
    CRegKeyEnum subkeys(m_root, m_keyPath);
    if (!values.IsOpen() || values.Next(0) || subkeys.Next(0)) return 1;
    return DeleteKey(m_root, m_keyPath);
  }

  bool m_isRange;
  std::string m_mappingValue;  // the site's value; unused for a range
};

void FillDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->description, finding.m_desc);
  // Also for a grouped item: the zone's repair text replaces the one its
  // Finalize gave it.
  FillRegistryDetails(finding, kFmtDescription, kRepairDeleteUrl);
}

class ZoneScan {
 public:
  ZoneScan(CFixModule& module, RootKey root) : m_module(module), m_root(root) {}

  void Mapping(const std::string& key, bool isRange, const std::string& mappingValue, const std::string& site,
               uint32_t zone) {
    const bool trusted = (zone & 2) != 0;
    if (!trusted && !(zone & 4)) return;
    auto finding = std::make_unique<CZoneMappingFinding>(trusted ? kLevelTrusted : kLevelRestricted, m_root, key,
                                                        isRange, mappingValue);
    CopyItemText(finding->m_desc, site);
    CopyItemText(finding->m_default, site);
    CopyItemText(finding->m_text8, trusted ? kTrustedText : kRestrictedText);
    if (trusted && m_singleTrusted < kSingleTrusted) {
      ++m_singleTrusted;
      FinalizeAndKeep(m_module, std::move(finding), FillDetails);
      return;
    }
    std::unique_ptr<CGroupedFinding>& group = trusted ? m_trustedGroup : m_restrictedGroup;
    if (!group) group = OpenGroup(*finding);
    group->m_members.push_back(std::move(finding));
  }

  void Finish() {
    for (std::unique_ptr<CGroupedFinding>* group : {&m_trustedGroup, &m_restrictedGroup}) {
      if (!*group) continue;
      FinalizeAndKeep(m_module, std::move(*group), [](CHijackItem& finding) {
        // The record names the place of the mapping that opened the group.
        HIJACK_INFO* record = finding.m_info;
        record->rootKey = finding.m_rootKey;
        SetText(record->keyPath, finding.m_text7);
        SetText(record->data, std::string(RootShortName(finding.m_rootKey)) + "\\" + finding.m_text7);
        FillDetails(finding);
      });
    }
  }

 private:
  // The group item takes its type, place and texts from the mapping that
  // opened it, so that it has the zone group's code, report line and
  // registry line; its level stays the default one.
  static std::unique_ptr<CGroupedFinding> OpenGroup(const CZoneMappingFinding& first) {
    auto group = std::make_unique<CGroupedFinding>();
    group->m_type = kTypeSite;
    group->m_rootKey = first.m_root;
    CopyItemText(group->m_text7, first.m_keyPath);
    CopyItemText(group->m_desc, first.m_desc);
    CopyItemText(group->m_default, first.m_default);
    CopyItemText(group->m_text8, first.m_text8);
    return group;
  }

  CFixModule& m_module;
  RootKey m_root;
  size_t m_singleTrusted = 0;
  std::unique_ptr<CGroupedFinding> m_trustedGroup;
  std::unique_ptr<CGroupedFinding> m_restrictedGroup;
};

// The DWORD zone of a value as the enumerator read it; false for other types.
bool ZoneOf(const CRegValueEnum& values, uint32_t* zone) {
  if (values.Type() != platform::kRegDword || values.Data().size() < 4) return false;
  std::memcpy(zone, values.Data().data(), sizeof *zone);
  return true;
}

void ScanDomains(ZoneScan& scan, RootKey root) {
  CRegKeyEnum domains(root, kDomains);
  for (uint32_t d = 0; domains.Next(d); ++d) {
    const std::string domain = domains.Name();
    const std::string domainKey = std::string(kDomains) + "\\" + domain;
    CRegValueEnum values(root, domainKey);
    uint32_t zone = 0;
    for (uint32_t v = 0; values.Next(v); ++v) {
      if (!ZoneOf(values, &zone)) continue;
      const std::string& name = values.Name();
      const std::string site = name.compare(0, 1, "*") == 0 ? "*." + domain : name + ":" + domain;
      scan.Mapping(domainKey, false, name, site, zone);
    }
    CRegKeyEnum hosts(root, domainKey);
    for (uint32_t h = 0; hosts.Next(h); ++h) {
      const std::string host = hosts.Name();
      const std::string hostKey = domainKey + "\\" + host;
      CRegValueEnum hostValues(root, hostKey);
      for (uint32_t v = 0; hostValues.Next(v); ++v) {
        if (!ZoneOf(hostValues, &zone)) continue;
        const std::string& name = hostValues.Name();
        const std::string site =
            name.compare(0, 1, "*") == 0 ? host + "." + domain : name + "://" + host + "." + domain;
        scan.Mapping(hostKey, false, name, site, zone);
      }
    }
  }
}

void ScanRanges(ZoneScan& scan, RootKey root) {
  CRegKeyEnum ranges(root, kRanges);
  for (uint32_t r = 0; ranges.Next(r); ++r) {
    const std::string rangeKey = std::string(kRanges) + "\\" + ranges.Name();
    uint32_t zone = 0;
    uint32_t type = platform::kRegSz;
    std::string site;
    if (!ReadDword(root, rangeKey, "*", &zone) || !ReadValue(root, rangeKey, ":Range", &type, &site)) continue;
    scan.Mapping(rangeKey, true, "", site, zone);
  }
}

void ScanZones(CFixModule& module) {
  uint32_t machineOnly = 0;
  const RootKey root = ReadDword(platform::kHkeyLocalMachine, kPolicyKey, "Security_HKLM_only", &machineOnly) &&
                               machineOnly != 0
                           ? platform::kHkeyLocalMachine
                           : platform::kHkeyCurrentUser;
  for (const ProtocolRow& row : kProtocols) {
    auto finding = CRegValueFinding::DwordDefault(row.type, kLevelProtocol, root, kProtocolDefaults, row.value,
                                                  row.stock);
    uint32_t zone = 0;
    std::memcpy(&zone, finding->m_value, sizeof zone);
    CopyItemText(finding->m_desc, ZoneName(zone));
    FinalizeAndKeep(module, std::move(finding), FillDetails);
  }
  ZoneScan scan(module, root);
  ScanDomains(scan, root);
  ScanRanges(scan, root);
  scan.Finish();
}

}  // namespace

TALVOR_FIX_GROUP(zones) { group.Add(FixScan::kZones, &ScanZones); }

}  // namespace talvor
