/*
 * Turns the engine's records into the host's items: JSON objects, JSON text or short summaries,
 * with filtering and selection on top. Facts come from the engine as name=value lines, go through
 * ParseFacts and are merged with the record's own fields. WriteItemFields fixes the order of the
 * fields once and feeds two sinks, one building a Json object and one writing text directly, so
 * both must treat a value alike. The reference made by ItemRef ties the rest together: it is
 * computed from a record or from saved JSON, and merging, comparing and selecting rely on both
 * ways agreeing.
 */
#include "host_items.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "host_engine_text.h"
#include "host_text.h"

namespace talvor_host {
namespace {

constexpr uint32_t kClassesRoot = 0x80000000u;
constexpr uint32_t kCurrentUser = 0x80000001u;
constexpr uint32_t kLocalMachine = 0x80000002u;
constexpr uint32_t kUsers = 0x80000003u;
constexpr uint32_t kCurrentConfig = 0x80000005u;
constexpr size_t kRefDigits = 10;

// A record text without a pointer reads as an empty text.
std::string Utf8(const ENG_STRING& field) { return GbkToUtf8(field.str ? field.str : ""); }

// Lower-case ASCII letters only: UTF-8 keeps every other byte as it is.
std::string Folded(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A field of another type counts as missing, so damaged or hand-edited JSON gives an empty text
// here and no exception.
std::string JsonText(const Json& item, const char* name) {
  auto found = item.find(name);
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

uint64_t JsonNumber(const Json& item, const char* name) {
  auto found = item.find(name);
  return found != item.end() && found->is_number() ? found->get<uint64_t>() : 0;
}

// The order in which facts are shown; others follow in name order.
const char* const kFactOrder[] = {"fileExists", "size",   "md5",          "sha256",      "version",
                                  "signed",     "signer", "fileModified", "fileCreated", "keyLastWrite",
                                  "profile",    "sid",    "hive"};

// The text "1024" for size is stored as the number 1024, while "12 KB" stays a text because
// strtoull stops before its end. For fileExists, a value other than "1" means false.
// ItemJsonText::Fact repeats these rules and has to change together with them.
void AddFact(Json* item, const std::string& name, const std::string& value) {
  if (name == "fileExists") {
    (*item)[name] = value == "1";
  } else if (name == "size") {
    char* end = nullptr;
    unsigned long long size = std::strtoull(value.c_str(), &end, 10);
    if (!value.empty() && end && *end == '\0')
      (*item)[name] = size;
    else
      (*item)[name] = value;
  } else {
    (*item)[name] = value;
  }
}

}  // namespace

// Levels 1 and 2 share one name; 3 and values outside the range fall to the default.
std::string LevelName(int level) {
  switch (level) {
    case 0: return "默认";
    case 1:
    case 2: return "安全";
    case 4: return "低危险";
    case 5: return "中危险";
    case 6: return "高危险";
    default: return "未知";
  }
}

std::string RootName(uint32_t rootKey) {
  switch (rootKey) {
    case kClassesRoot: return "HKCR";
    case kCurrentUser: return "HKCU";
    case kLocalMachine: return "HKLM";
    case kUsers: return "HKU";
    case kCurrentConfig: return "HKCC";
    default: return "";
  }
}

bool IsPerUserRoot(uint32_t rootKey) { return rootKey == kCurrentUser || rootKey == kUsers; }

// The place given as filePath counts only for an item without a key path, so an item with a key
// keeps its reference when its file changes. Letter case does not matter, and the root goes in as
// decimal: 0x80000002 becomes "2147483650". Changing the parts, their order or the mixing gives
// new references, which no longer pair with those stored in saved scans.
std::string ItemRef(const std::string& groupCode, uint32_t rootKey, const std::string& keyPath,
                    const std::string& name, const std::string& filePath, const std::string& owner) {
  const std::string parts[] = {Folded(groupCode), std::to_string(rootKey), Folded(keyPath), Folded(name),
                               keyPath.empty() ? Folded(filePath) : std::string(), Folded(owner)};
  // FNV-1a over the parts (each ended by a separator that no text holds),
  // then a final mix so that the digits kept depend on every input byte.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const std::string& part : parts) {
    // The bytes must be unsigned: a signed char of 0x80 or more would be sign-extended and change
    // the upper bits of the hash.
    for (unsigned char c : part) hash = (hash ^ c) * 0x100000001b3ull;
    // Without the separator the parts "ab", "c" and "a", "bc" would hash alike.
    hash = (hash ^ 0x1F) * 0x100000001b3ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  char text[24];
  // The zero padding keeps the length at sixteen digits, of which the first ten, the upper 40
  // bits, become the reference. A hash with leading zeros would otherwise give a shorter text that
  // IsRefText refuses.
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text, kRefDigits);
}

namespace {

// A running process (group "100") is its image file and command line: its
// record's key path holds the owner, which two processes share.
bool IsProcessCode(const std::string& groupCode) { return groupCode == "100"; }
bool IsProcess(const Json& item) { return IsProcessCode(JsonText(item, "groupCode")); }

// The key path that tells the item apart ("" for a process).
std::string KeyOf(const Json& item) { return IsProcess(item) ? std::string() : JsonText(item, "keyPath"); }

const std::string& FileLinePrefix() {
  static const std::string kFileLine = "文件路径:";
  return kFileLine;
}

// The file a finding without a file field names in its detail lines
// ("文件路径:..."), as a shortcut or a line of a settings file does; "" when none.
std::string DetailFileOf(const Json& item) {
  // Saved JSON is searched as RecordDetailFile searches a record: the first line with the prefix
  // wins. If the two differed, an item would get another reference after being saved.
  const std::string& kFileLine = FileLinePrefix();
  auto details = item.find("details");
  if (details == item.end() || !details->is_array()) return std::string();
  for (const Json& line : *details)
    if (line.is_string() && line.get<std::string>().compare(0, kFileLine.size(), kFileLine) == 0)
      return line.get<std::string>().substr(kFileLine.size());
  return std::string();
}

// Where an item without a key lives: its file (with its command line for a
// process), else (a line of a file, as a hosts-file line, or a shortcut's
// arguments) what it shows and the file its details name. `text(field)`
// gives a text field, `detailFile()` the file the details name; both are
// asked only when needed.
template <typename TextOf, typename DetailFile>
std::string PlaceFrom(bool process, TextOf text, DetailFile detailFile) {
  const std::string file = text("filePath");
  // Two processes of the same image differ by their command line, so both go into the place.
  if (process) return file + "\n" + text("value");
  if (!file.empty()) return file;
  // The line breaks keep the texts apart, and the named file is added only when there is one.
  std::string place = text("data") + "\n" + text("description");
  const std::string named = detailFile();
  if (!named.empty()) place += "\n" + named;
  return place;
}

std::string PlaceOf(const Json& item) {
  return PlaceFrom(
      IsProcess(item), [&item](const char* name) { return JsonText(item, name); },
      [&item] { return DetailFileOf(item); });
}

// The text field of a record that PlaceFrom names.
const ENG_STRING& RecordField(const HIJACK_INFO& r, const char* name) {
  if (std::strcmp(name, "filePath") == 0) return r.filePath;
  if (std::strcmp(name, "value") == 0) return r.value;
  if (std::strcmp(name, "data") == 0) return r.data;
  // Names not listed above end here, so a further field used in PlaceFrom needs its own line, or
  // the description would silently stand in for it.
  return r.description;
}

std::string RecordDetailFile(const HIJACK_INFO& r) {
  const std::string& kFileLine = FileLinePrefix();
  for (const ENG_STRING& field : r.details) {
    const std::string line = Utf8(field);
    if (line.compare(0, kFileLine.size(), kFileLine) == 0) return line.substr(kFileLine.size());
  }
  return std::string();
}

// The profile (its SID, else its name) a per-user item belongs to: what its
// facts name, else the profile being scanned; "" for other items.
std::string OwnerOf(uint32_t rootKey, const std::map<std::string, std::string>& facts, const std::string& profile) {
  // Only the two per-user roots have an owner. The SID comes before the name, as in RefOfJson;
  // both must choose the same one for the references to match.
  if (!IsPerUserRoot(rootKey)) return std::string();
  auto sid = facts.find("sid"), name = facts.find("profile");
  if (sid != facts.end()) return sid->second;
  if (name != facts.end()) return name->second;
  return profile;
}

// The facts an item shows: machine-wide keys belong to no profile,
// whichever profile the installation was opened as; a per-user item whose
// facts name no profile belongs to the profile being scanned.
std::map<std::string, std::string> ShownFacts(uint32_t rootKey, const std::map<std::string, std::string>& facts,
                                              const std::string& profile) {
  std::map<std::string, std::string> known = facts;
  // The facts may name the profile the installation was opened as, which says nothing about a
  // machine-wide key.
  if (rootKey == kLocalMachine) {
    known.erase("profile");
    known.erase("sid");
  }
  // Writing the scanned profile into the facts also lets RefOfJson find the same owner later from
  // the JSON alone.
  if (IsPerUserRoot(rootKey) && !profile.empty() && !known.count("profile") && !known.count("sid"))
    known["profile"] = profile;
  return known;
}

// The reference of a record, from its own fields (as RefOfJson gives it of
// the record's JSON object).
std::string RecordRef(const HIJACK_INFO& r, const std::string& groupCode, const std::string& name,
                      const std::string& keyPath, const std::map<std::string, std::string>& facts,
                      const std::string& profile) {
  const bool process = IsProcessCode(groupCode);
  // The place is worked out even when there is a key path; ItemRef then ignores it.
  return ItemRef(groupCode, r.rootKey, process ? std::string() : keyPath, name,
                 PlaceFrom(
                     process, [&r](const char* field) { return Utf8(RecordField(r, field)); },
                     [&r] { return RecordDetailFile(r); }),
                 OwnerOf(r.rootKey, facts, profile));
}

// The fields of an item's JSON object in their order, each handed to `sink`:
// Number, String, Field (a record text), Details and Fact.
template <typename Sink>
void WriteItemFields(const HIJACK_INFO& r, const std::map<std::string, std::string>& facts,
                     const std::string& profile, Sink& sink) {
  // The order of these calls is the order of the fields in the output of both sinks. A field added
  // here appears in the object and in the text alike.
  sink.Number("ticked", r.ticked);
  sink.Number("id", r.id);
  sink.Number("group", r.group);
  // These three are converted once, because the reference below needs them as well.
  const std::string groupCode = Utf8(r.groupCode), name = Utf8(r.name), keyPath = Utf8(r.keyPath);
  sink.String("groupCode", groupCode);
  sink.String("name", name);
  sink.Field("description", r.description);
  sink.Field("repairMethod", r.repairMethod);
  sink.Field("data", r.data);
  sink.Field("filePath", r.filePath);
  sink.Number("level", r.level);
  sink.Number("kind", r.kind);
  sink.Field("company", r.company);
  sink.Field("text2", r.text2);
  sink.Number("number1", r.number1);
  sink.Field("text3", r.text3);
  sink.Number("rootKey", r.rootKey);
  sink.String("keyPath", keyPath);
  sink.Field("backupPath", r.backupPath);
  sink.Field("value", r.value);
  sink.Number("number2", r.number2);
  sink.Field("clsid", r.clsid);
  sink.Details(r);
  sink.Field("text4", r.text4);
  sink.String("ref", RecordRef(r, groupCode, name, keyPath, facts, profile));
  sink.String("root", RootName(r.rootKey));
  sink.String("levelName", LevelName(r.level));
  std::map<std::string, std::string> known = ShownFacts(r.rootKey, facts, profile);
  for (const char* fact : kFactOrder) {
    auto found = known.find(fact);
    if (found == known.end()) continue;
    sink.Fact(found->first, found->second);
    // A fact already written is taken out, so the loop below adds just those without a fixed
    // place, in name order.
    known.erase(found);
  }
  for (const auto& fact : known) sink.Fact(fact.first, fact.second);
}

// The fields appended to a JSON object in their order, without the look-up
// an insertion by name makes over the fields before it.
class ItemJsonObject {
 public:
  // The item must already be an object, since get_ref throws on another type. It also has to
  // outlive this sink, which appends straight into the item's own storage.
  explicit ItemJsonObject(Json* item) : m_item(item), m_fields(item->get_ref<Json::object_t&>()) {
    // Room for the 26 fixed fields and the 13 facts of kFactOrder, 39 in all, so appending them
    // does not move the fields already there.
    m_fields.reserve(40);
  }
  template <typename Integer>
  void Number(const char* name, Integer value) { m_fields.emplace_back(name, value); }
  void String(const char* name, const std::string& value) { m_fields.emplace_back(name, value); }
  void Field(const char* name, const ENG_STRING& field) { m_fields.emplace_back(name, Utf8(field)); }
  void Details(const HIJACK_INFO& r) {
    Json details = Json::array();
    for (const ENG_STRING& line : r.details) details.push_back(Utf8(line));
    m_fields.emplace_back("details", std::move(details));
  }
  // Facts go in by name through AddFact, which makes the boolean and the number where they are
  // due.
  void Fact(const std::string& name, const std::string& value) { AddFact(m_item, name, value); }

 private:
  Json* m_item;
  Json::object_t& m_fields;
};

}  // namespace

// A stored reference is returned as it is and not checked against the other fields. Only an item
// without one has it computed, from the same parts that RecordRef uses.
std::string RefOfJson(const Json& item) {
  const std::string ref = JsonText(item, "ref");
  if (!ref.empty()) return ref;
  const uint32_t rootKey = static_cast<uint32_t>(JsonNumber(item, "rootKey"));
  std::string owner;
  // An owner named by an item under another root is ignored; otherwise a machine-wide item would
  // get one reference per profile.
  if (IsPerUserRoot(rootKey)) {
    owner = JsonText(item, "sid");
    if (owner.empty()) owner = JsonText(item, "profile");
  }
  return ItemRef(JsonText(item, "groupCode"), rootKey, KeyOf(item), JsonText(item, "name"), PlaceOf(item),
                 owner);
}

// Upper-case digits are refused here, whereas SelectByRefs lowers what it is given before it
// compares.
bool IsRefText(const std::string& text) {
  if (text.size() != kRefDigits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Each line is cut at its first equals sign, so "a=b=c" gives a the value "b=c". An empty value is
// kept, a line without a name is dropped, and of a repeated name the last value stays.
std::map<std::string, std::string> ParseFacts(const std::string& text) {
  std::map<std::string, std::string> facts;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t lineEnd = end;
    // A carriage return before the line break is not part of the value.
    if (lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
    // The search may run on into a later line: in "abc\nsize=5" it finds position 8 while the
    // first line ends at 3. The comparison with lineEnd then drops that first line.
    const size_t equals = text.find('=', start);
    if (equals != std::string::npos && equals > start && equals < lineEnd)
      facts[text.substr(start, equals - start)] = text.substr(equals + 1, lineEnd - equals - 1);
    start = end + 1;
  }
  return facts;
}

Json ItemJson(const HIJACK_INFO& r, const std::map<std::string, std::string>& facts,
              const std::string& profile) {
  Json item = Json::object();
  ItemJsonObject fields(&item);
  WriteItemFields(r, facts, profile, fields);
  return item;
}

namespace {

// Writes an item's JSON text as nlohmann's pretty printer writes ItemJson's
// object (two blanks a level, UTF-8 kept as it is), straight from the record.
// Fails on text that is not UTF-8, which the printer refuses.
class ItemJsonText {
 public:
  ItemJsonText(std::string* out, int indent) : m_out(out), m_indent(static_cast<size_t>(indent)) {}

  // The opening brace gets no blanks, so the caller places it; the indent applies to the lines
  // after it. False means that some text was not UTF-8, and what was written up to the end is then
  // unusable.
  bool Write(const HIJACK_INFO& r, const std::map<std::string, std::string>& facts, const std::string& profile) {
    *m_out += "{";
    WriteItemFields(r, facts, profile, *this);
    *m_out += "\n";
    m_out->append(m_indent, ' ');
    *m_out += "}";
    return m_valid;
  }

  // The sink of WriteItemFields.
  template <typename Integer>
  void Number(const char* name, Integer value) {
    Key(name);
    *m_out += std::to_string(value);
  }
  void String(const char* name, const std::string& value) {
    Key(name);
    Quoted(value);
  }
  void Field(const char* name, const ENG_STRING& field) {
    Key(name);
    QuotedField(field);
  }
  void Details(const HIJACK_INFO& r) {
    Key("details");
    *m_out += "[";
    // Empty slots are written too, as ItemJsonObject::Details keeps them, so the list has the same
    // length for each record.
    for (size_t i = 0; i < kDetailLines; ++i) {
      *m_out += i ? ",\n" : "\n";
      m_out->append(m_indent + 4, ' ');
      QuotedField(r.details[i]);
    }
    *m_out += "\n";
    m_out->append(m_indent + 2, ' ');
    *m_out += "]";
  }
  // A fact as AddFact stores it: fileExists a boolean, a size of digits a number.
  void Fact(const std::string& name, const std::string& value) {
    if (name == "fileExists") {
      Key(name);
      *m_out += value == "1" ? "true" : "false";
      return;
    }
    if (name == "size") {
      char* end = nullptr;
      const unsigned long long size = std::strtoull(value.c_str(), &end, 10);
      // A size that is not a plain number leaves this branch and is written as a text below.
      if (!value.empty() && end && *end == '\0') {
        Number("size", size);
        return;
      }
    }
    String(name.c_str(), value);
  }

 private:
  // Taken from the array in the record, so the loop follows if its length changes.
  static constexpr size_t kDetailLines = sizeof(HIJACK_INFO::details) / sizeof(HIJACK_INFO::details[0]);

  // The counter is zero just for the first key, which gets a line break alone. Later keys put a
  // comma before themselves, so no comma is left after the last one.
  void Key(const std::string& name) {
    *m_out += m_fields++ ? ",\n" : "\n";
    m_out->append(m_indent + 2, ' ');
    Quoted(name);
    *m_out += ": ";
  }
  void Quoted(const std::string& text) {
    *m_out += '"';
    // Bad text only sets the flag and writing goes on; Write reports it at the end and
    // AppendItemJson takes the output back.
    if (!AppendJsonEscaped(text, m_out)) m_valid = false;
    *m_out += '"';
  }
  // A record's text: plain ASCII reads the same in GBK and UTF-8 and is
  // written from the record as it is; other text is converted first.
  void QuotedField(const ENG_STRING& field) {
    const char* text = field.str ? field.str : "";
    size_t length = 0;
    while (text[length] && static_cast<unsigned char>(text[length]) < 0x7F) ++length;
    // The scan stops at the terminator or at the first byte from 0x7F up. A byte other than zero
    // here means the text has to be converted before it is quoted.
    if (text[length]) return Quoted(Utf8(field));
    *m_out += '"';
    // The answer can be ignored, because plain ASCII is always valid UTF-8.
    AppendJsonEscaped(std::string_view(text, length), m_out);
    *m_out += '"';
  }

  std::string* m_out;
  size_t m_indent;
  size_t m_fields = 0;
  bool m_valid = true;
};

}  // namespace

// Appends the text without the surrounding quotes. On bad UTF-8 it returns false at once and
// leaves what it has already appended, so a caller that needs all or nothing must cut the output
// back.
bool AppendJsonEscaped(std::string_view text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // Printable ASCII is copied in runs.
    size_t plain = i;
    while (plain < n && s[plain] >= 0x20 && s[plain] < 0x80 && s[plain] != '"' && s[plain] != '\\') ++plain;
    if (plain > i) {
      out->append(text, i, plain - i);
      i = plain;
      if (i == n) break;
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"': *out += "\\\""; break;
        case '\\': *out += "\\\\"; break;
        case '\b': *out += "\\b"; break;
        case '\t': *out += "\\t"; break;
        case '\n': *out += "\\n"; break;
        case '\f': *out += "\\f"; break;
        case '\r': *out += "\\r"; break;
        default:
          if (c < 0x20) {
            *out += "\\u00";
            *out += kHex[c >> 4];
            *out += kHex[c & 0xF];
          } else {
            *out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: no overlong form, no surrogate, nothing above U+10FFFF.
    size_t length = 0;
    // These limits apply to the second byte and depend on the first. ED A0 80 would be a surrogate
    // and fails because A0 is above 9F; C0 and C1 match no case and are refused at once.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c == 0xE0) length = 3, low = 0xA0;
    else if (c == 0xED) length = 3, high = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) length = 3;
    else if (c == 0xF0) length = 4, low = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) length = 4;
    else if (c == 0xF4) length = 4, high = 0x8F;
    else return false;
    // This must come before the bytes are read: a sequence cut off by the end of the text would
    // otherwise be read past it.
    if (i + length > n) return false;
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    out->append(text, i, length);
    i += length;
  }
  return true;
}

// Tries the direct writer first and goes through a Json object only when that fails.
void AppendItemJson(const HIJACK_INFO& record, const std::map<std::string, std::string>& facts,
                    const std::string& profile, int indent, std::string* out) {
  const size_t start = out->size();
  if (ItemJsonText(out, indent).Write(record, facts, profile)) return;
  // The half-written item is removed while the text that was in the buffer before the call stays.
  out->resize(start);
  nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char, std::string>(*out), ' ');
  // The same bad text reaches the library's printer here, which throws a type_error for it in its
  // default strict mode, so callers have to expect that exception. The arguments ask for pretty
  // printing, no ASCII escaping and steps of two blanks.
  serializer.dump(ItemJson(record, facts, profile), true, false, 2, static_cast<unsigned int>(indent));
}

std::map<std::string, std::string> FactsOf(HIJACK_INFO* record) {
  // The call may be made more than once for one text, with a larger buffer when the first was too
  // small.
  return ParseFacts(
      EngineText([record](char* buffer, uint32_t size) { return EngGetItemFacts(record, buffer, size); }));
}

Item ItemOf(HIJACK_INFO* record, const std::string& profile) {
  // The item keeps the engine's pointer next to texts of its own, so the pointer is usable only as
  // long as the engine keeps the record.
  return Item{record, ItemJson(*record, FactsOf(record), profile)};
}

// Gives the parts of ItemJson that a list needs without building the object. The reference is
// computed the same way and equals the one in the full item when facts and profile are the same.
ItemSummary SummaryOf(const HIJACK_INFO& r, const std::map<std::string, std::string>& facts,
                      const std::string& profile) {
  ItemSummary s;
  s.id = r.id;
  s.ticked = r.ticked;
  s.level = r.level;
  s.groupCode = Utf8(r.groupCode);
  s.name = Utf8(r.name);
  s.data = Utf8(r.data);
  for (const ENG_STRING& field : r.details) {
    std::string line = Utf8(field);
    // Empty lines are left out, so a position in this list is not the slot number in the record.
    if (!line.empty()) s.details.push_back(std::move(line));
  }
  s.ref = RecordRef(r, s.groupCode, s.name, Utf8(r.keyPath), facts, profile);
  auto signedState = facts.find("signed"), signer = facts.find("signer");
  if (signedState != facts.end()) s.signedState = signedState->second;
  if (signer != facts.end()) s.signer = signer->second;
  return s;
}

ItemSummary SummaryOf(const Json& item) {
  ItemSummary s;
  // The stored reference is taken without computing a missing one, which stays empty.
  s.ref = JsonText(item, "ref");
  s.id = item.value("id", 0u);
  s.ticked = item.value("ticked", 0u);
  s.level = item.value("level", 3);
  s.groupCode = JsonText(item, "groupCode");
  s.name = JsonText(item, "name");
  s.data = JsonText(item, "data");
  auto details = item.find("details");
  if (details != item.end() && details->is_array())
    for (const Json& line : *details)
      if (line.is_string() && !line.get_ref<const std::string&>().empty())
        s.details.push_back(line.get<std::string>());
  s.signedState = JsonText(item, "signed");
  s.signer = JsonText(item, "signer");
  return s;
}

// Facts matter for the owner within a per-user item's reference and for hiding by signer. When
// this is false, a summary made with empty facts has the same reference and passes the same
// filter, but its signature fields stay empty.
bool SummaryNeedsFacts(const HIJACK_INFO& record, const ItemFilter& filter) {
  return IsPerUserRoot(record.rootKey) || !filter.hideSignedBy.empty();
}

std::vector<Item> CollectItems(const std::string& profile) {
  std::vector<Item> items;
  uint32_t position = 0;
  HIJACK_INFO* record = nullptr;
  // The position starts at zero and is carried from call to call by the engine; a step that yields
  // no record is skipped without ending the walk.
  while (EngGetNext(&position, &record))
    if (record) items.push_back(ItemOf(record, profile));
  return items;
}

// Adds one profile's items to the list, keeping a single copy of an item found in both.
void MergeProfileItems(std::vector<Item>* all, std::vector<Item> profileItems) {
  std::map<std::string, size_t> byRef;
  // Positions are used because push_back below may move the items. The map is not extended in the
  // second loop, so items of the new profile are compared with the earlier list and not with each
  // other.
  for (size_t i = 0; i < all->size(); ++i) byRef.emplace((*all)[i].json["ref"].get<std::string>(), i);
  for (Item& item : profileItems) {
    auto found = byRef.find(item.json["ref"].get<std::string>());
    if (found != byRef.end()) {
      Json& kept = (*all)[found->second].json;
      // An item found under two profiles belongs to neither alone, so the copy that stays loses
      // its owner. Its reference remains as it was.
      kept.erase("profile");
      kept.erase("sid");
      continue;
    }
    all->push_back(std::move(item));
  }
}

namespace {

bool SignedBy(const std::string& signedState, const std::string& signerText, const std::string& name) {
  // An empty name would be the start of every signer, and a signature in a state other than
  // "valid" proves no signer.
  if (name.empty() || signedState != "valid") return false;
  const std::string signer = Folded(signerText);
  const std::string wanted = Folded(name);
  // Passing this test also means the signer is at least as long as the name, which the index in
  // the last line relies on.
  if (signer.compare(0, wanted.size(), wanted) != 0) return false;
  // "Microsoft" names "Microsoft Corporation", not "Microsoftware Ltd".
  return signer.size() == wanted.size() || std::strchr(" ,.", signer[wanted.size()]) != nullptr;
}

// The tests of the filter that need no facts of the item's file.
bool PassesLevelAndGroup(const ItemFilter& filter, int level, const std::string& groupCode) {
  // This drops levels 0 to 2 and keeps 3, the unknown ones. The minimum level is a separate test,
  // and an item has to pass both.
  if (filter.hideSafe && level < 3) return false;
  if (level < filter.minLevel) return false;
  // An empty list of groups means no restriction.
  if (filter.groups.empty()) return true;
  const std::string code = Folded(groupCode);
  for (const std::string& group : filter.groups)
    if (Folded(group) == code) return true;
  return false;
}

bool Passes(const ItemFilter& filter, int level, const std::string& groupCode, const std::string& signedState,
            const std::string& signer) {
  for (const std::string& name : filter.hideSignedBy)
    if (SignedBy(signedState, signer, name)) return false;
  return PassesLevelAndGroup(filter, level, groupCode);
}

}  // namespace

// A record refused here would be refused by PassesFilter too, so asking for its facts can be
// spared. Passing is final only when hideSignedBy is empty.
bool PassesFilterWithoutFacts(const ItemFilter& filter, const HIJACK_INFO& record) {
  return PassesLevelAndGroup(filter, record.level, Utf8(record.groupCode));
}

bool PassesFilter(const ItemFilter& filter, const Json& item) {
  return Passes(filter, item.value("level", 3), JsonText(item, "groupCode"), JsonText(item, "signed"),
                JsonText(item, "signer"));
}

bool PassesFilter(const ItemFilter& filter, const HIJACK_INFO& record, const std::map<std::string, std::string>& facts) {
  auto signedState = facts.find("signed"), signer = facts.find("signer");
  // Missing facts become empty texts, which SignedBy never takes for a valid signature, so the
  // item is not hidden by signer.
  return Passes(filter, record.level, Utf8(record.groupCode),
                signedState == facts.end() ? std::string() : signedState->second,
                signer == facts.end() ? std::string() : signer->second);
}

bool PassesFilter(const ItemFilter& filter, const ItemSummary& item) {
  return Passes(filter, item.level, item.groupCode, item.signedState, item.signer);
}

// Works as all or nothing: one unknown or ambiguous reference fails the whole request and leaves
// the selection empty. The results point into items, so that vector must outlive them and must not
// be changed meanwhile.
bool SelectByRefs(const std::vector<Item>& items, const std::vector<std::string>& refs,
                  bool preferDisabled, std::vector<const Item*>* selected, std::string* error) {
  selected->clear();
  error->clear();
  std::set<std::string> seen;
  std::vector<const Item*> chosen;
  for (const std::string& given : refs) {
    const std::string ref = Folded(given);
    // A reference given twice, even in another letter case, is handled once.
    if (!seen.insert(ref).second) continue;
    std::vector<const Item*> matches;
    for (const Item& item : items)
      if (item.json.value("ref", std::string()) == ref) matches.push_back(&item);
    if (preferDisabled && matches.size() > 1) {
      std::vector<const Item*> disabled;
      // An item without the ticked field counts as enabled. Of two matches with ticked 1 and 0 the
      // second is chosen; with two disabled ones the reference stays ambiguous.
      for (const Item* item : matches)
        if (item->json.value("ticked", 1u) == 0) disabled.push_back(item);
      // When no match is disabled the full list stays, so the message below names each id.
      if (!disabled.empty()) matches = disabled;
    }
    if (matches.empty()) {
      *error += "no item with the reference " + ref +
                " in this scan (repaired or removed since it was listed, or of another machine or profile)\n";
    } else if (matches.size() > 1) {
      std::string ids;
      for (const Item* item : matches)
        ids += (ids.empty() ? "" : ", ") + std::to_string(item->json.value("id", 0u));
      *error += "the reference " + ref + " names " + std::to_string(matches.size()) + " items (ids " + ids +
                " of this scan)\n";
    } else {
      chosen.push_back(matches.front());
    }
  }
  // Errors are gathered over all references first, so the caller learns of each problem in one go;
  // the last line break is then removed.
  if (!error->empty()) {
    error->pop_back();
    return false;
  }
  *selected = chosen;
  return true;
}

}  // namespace talvor_host
