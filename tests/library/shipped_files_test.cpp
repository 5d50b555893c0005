// The library files the build compiles from data/ into the engine's folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "library/default_rules.h"
#include "library/lib_container.h"
#include "library/text_records.h"

namespace talvor {
namespace {

// A file that cannot be opened gives an empty string, so the failure shows when the caller opens
// the container.
std::string ReadHome(const std::string& name) {
  std::ifstream in(std::string(TALVOR_HOME_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::vector<std::string>> Table(const std::string& name, Coding coding) {
  std::string image = ReadHome(name);
  // A failure is recorded but does not stop the function, as ASSERT cannot be used where a value
  // is returned.
  EXPECT_EQ(OpenContainer(&image, coding, true, LibraryDesKey()), ContainerError::kNone) << name;
  // For an image shorter than the header the subtraction in the next statement would wrap to a
  // huge size.
  if (image.size() < kLibHeaderSize) return {};
  return ParseTextRecords(image.data() + kLibHeaderSize, image.size() - kLibHeaderSize);
}

// An empty value2 switches the second comparison off, so Has cannot ask for an empty second field.
// A record too short for either index is passed over before it is indexed.
bool Has(const std::vector<std::vector<std::string>>& records, size_t field, const std::string& value,
         size_t field2 = 0, const std::string& value2 = std::string()) {
  for (const auto& r : records)
    if (r.size() > std::max(field, field2) && r[field] == value && (value2.empty() || r[field2] == value2))
      return true;
  return false;
}

// Six text tables are opened here; the seventh file, LibDefa.dat, holds rules and is opened in
// RulesLoadWithStockAndHijackLevels.
TEST(ShippedLibraryFiles, AllSevenOpenWithTheBuildKeyAndHoldStockEntries) {
  struct Table_ {
    const char* name;
    Coding coding;
    size_t fields;
  };
  // The coding has to be the one the file was sealed with, and the number is the fewest fields a
  // record of that table may have.
  const Table_ tables[] = {{"LibRun.dat", Coding::kDes, 3},      {"LibSrv.dat", Coding::kDes, 4},
                           {"LibTask.dat", Coding::kInverted, 4}, {"LibDll.dat", Coding::kInverted, 3},
                           {"LibDrv.dat", Coding::kInverted, 5},  {"Libclsid.dat", Coding::kDes, 5}};
  for (const auto& t : tables) {
    auto records = Table(t.name, t.coding);
    EXPECT_GT(records.size(), 10u) << t.name;
    for (const auto& r : records) EXPECT_GE(r.size(), t.fields) << t.name << " " << r[0];
  }
  EXPECT_TRUE(Has(Table("LibRun.dat", Coding::kDes), 0, "ctfmon.exe", 2, "0"));
  // A service hosted by svchost.exe is known by its ServiceDll, the file the scan gives it.
  EXPECT_TRUE(Has(Table("LibSrv.dat", Coding::kDes), 0, "RpcSs", 1, "%System%\\rpcss.dll"));
  EXPECT_TRUE(Has(Table("LibTask.dat", Coding::kInverted), 0, "explorer.exe", 1, "%Window%\\explorer.exe"));
  EXPECT_TRUE(Has(Table("LibDll.dat", Coding::kInverted), 0, "%System%\\ntdll.dll", 1, "0"));
  EXPECT_TRUE(Has(Table("LibDrv.dat", Coding::kInverted), 0, "Tcpip", 2, "0"));
  EXPECT_TRUE(Has(Table("Libclsid.dat", Coding::kDes), 0, "CFBFAE00-17A6-11D0-99CB-00C04FD64497"));
  // Descriptions are stored in GBK (this test is compiled with GBK literals).
  EXPECT_TRUE(Has(Table("LibTask.dat", Coding::kInverted), 0, "explorer.exe", 2, "Windows 资源管理器"));
}

TEST(ShippedLibraryFiles, EveryNameRecordNamesTheFileItRates) {
  // A stock name alone must never rate a file: each record says which file.
  const struct {
    const char* name;
    size_t fileField;
  } tables[] = {{"LibRun.dat", 3}, {"LibSrv.dat", 4}};
  for (const auto& t : tables) {
    const auto records = Table(t.name, Coding::kDes);
    ASSERT_FALSE(records.empty()) << t.name;
    for (const auto& r : records) {
      // ASSERT rather than EXPECT, because the next statement indexes this field.
      ASSERT_GT(r.size(), t.fileField) << t.name << " " << r[0];
      const std::string& file = r[t.fileField];
      // The file must start with a folder variable or a wildcard, as in %WinSystem%\ctfmon.exe; a
      // bare name such as ctfmon.exe would fail.
      EXPECT_TRUE(!file.empty() && (file[0] == '%' || file[0] == '*')) << t.name << " " << r[0] << ": " << file;
    }
  }
  EXPECT_TRUE(Has(Table("LibRun.dat", Coding::kDes), 0, "ctfmon.exe", 3, "%WinSystem%\\ctfmon.exe"));
  // A service hosted by svchost.exe runs its ServiceDll: that is its file.
  EXPECT_TRUE(Has(Table("LibSrv.dat", Coding::kDes), 0, "RpcSs", 4, "%WinSystem%\\rpcss.dll"));
}

TEST(ShippedLibraryFiles, RulesLoadWithStockAndHijackLevels) {
  std::string image = ReadHome("LibDefa.dat");
  ASSERT_EQ(OpenContainer(&image, Coding::kDes, false, LibraryDesKey()), ContainerError::kNone);
  CDefaultRules rules;
  ASSERT_TRUE(rules.LoadFromImage(image));
  // The rules of type 182 are asked for below, so the count of lists has to go beyond 182.
  ASSERT_GT(rules.TypeListsInUse(), 182u);
  // Starting from false makes a missing rule fail just like one with the wrong level.
  bool blankIsStock = false;
  // The value is tested for null first, since building a std::string from a null pointer is
  // undefined.
  for (const LibRule* r : rules.RulesForType(1))
    if (r->kind == 1 && r->value && std::string(r->value) == "about:blank") blankIsStock = r->level == 0;
  EXPECT_TRUE(blankIsStock);
  bool tempIsDangerous = false;
  for (const LibRule* r : rules.RulesForType(182))
    if (r->matchMode == 2 && r->value && std::string(r->value) == "*\\temp\\") tempIsDangerous = r->level >= 4;
  EXPECT_TRUE(tempIsDangerous);
}

}  // namespace
}  // namespace talvor
