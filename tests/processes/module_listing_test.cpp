// The module and driver listing: what is scanned, what the libraries and the
// trust library hide, the report blocks and the record walkers.
#include <gtest/gtest.h>

#include "process_test_support.h"
#include "scanners/system/module_listing.h"

namespace talvor {
namespace {

using machine::BuiltProcess;
using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace testing;

// The tests describe a machine with a builder, open it as the platform, and compare what a
// CModList keeps or writes with exact lists and text. The fixture supplies both library files,
// because a missing one switches its kind of listing off. Processes, drivers and files go into the
// builder before Open(), since the listing reads the machine as it was opened. Results are read in
// three ways: the kept records, the walkers that take a position, and the report writers.
const std::string kExplorer = "C:\\WINDOWS\\explorer.exe";

class ModuleListingTest : public ::testing::Test {
 protected:
  // Both library files present (empty unless a test gives records).
  ModuleListingTest() {
    // Empty bodies make libraries that are present but hide nothing. A test that names the same
    // file again puts its own records in place of these.
    builder.EngineFile("LibDll.dat", InvertedLibrary("")).EngineFile("LibDrv.dat", InvertedLibrary(""));
  }
  // The caller holds the result for the whole test, so that the platform lasts as long as the
  // listing that reads it.
  std::unique_ptr<ScopedPlatform> Open() { return std::make_unique<ScopedPlatform>(builder.Open()); }
  // Copying the paths out lets one comparison check count, order and letter case together.
  std::vector<std::string> ModulePaths(CModList& list) {
    std::vector<std::string> paths;
    for (const ModuleEntry* m : list.KeptModules()) paths.push_back(m->path);
    return paths;
  }
  std::vector<std::string> DriverNames(CModList& list) {
    std::vector<std::string> names;
    for (const DriverEntry* d : list.KeptDrivers()) names.push_back(d->name);
    return names;
  }
  BuiltProcess WithModules(uint32_t pid, const std::string& image, std::vector<std::string> modules) {
    BuiltProcess p = Proc(pid, image);
    p.modules = std::move(modules);
    return p;
  }
  SettingsGuard settings;
  MachineBuilder builder;
};

TEST_F(ModuleListingTest, OnlyTheDllsOfTheNamedSystemProcessesAreListed) {
  // Each process is one case: the upper-case explorer path shows that letter case is ignored, .DLL
  // counts as .dll while .ocx does not, notepad's library is left out although it is a DLL, and
  // svchost has no modules to give.
  builder.Process(WithModules(100, "C:\\WINDOWS\\EXPLORER.EXE", {"C:\\m\\a.dll", "C:\\m\\b.DLL", "C:\\m\\c.ocx"}))
      .Process(WithModules(101, "C:\\WINDOWS\\notepad.exe", {"C:\\m\\d.dll"}))
      .Process(WithModules(102, "C:\\Program Files\\Internet Explorer\\iexplore.exe", {"C:\\m\\e.dll"}))
      .Process(WithModules(103, kSystem32 + "\\svchost.exe", {}));
  auto platform = Open();
  CModList list;
  // Three modules are kept but the result is 1, so it is not a count of records.
  ASSERT_EQ(list.Collect(), 1u);
  EXPECT_EQ(ModulePaths(list), (std::vector<std::string>{"C:\\m\\a.dll", "C:\\m\\b.DLL", "C:\\m\\e.dll"}));
  // The process file is the last part of the image path, with its letter case as the machine gave
  // it.
  EXPECT_EQ(list.KeptModules()[0]->processFile, "EXPLORER.EXE");
  EXPECT_EQ(list.KeptModules()[0]->processId, 100u);
}

TEST_F(ModuleListingTest, TheLibraryHidesKnownModulesByTheirFirstRecord) {
  // The second field decides: 0 hides a module and 1 leaves it listed. twice.dll has both, and its
  // first record, the 1, wins. good.dll also shows that %System% is expanded and that GOOD.dll
  // matches it despite the letter case.
  builder.EngineFile("LibDll.dat", InvertedLibrary("{%System%\\good.dll},{0},{好}\r\n"
                                                   "{C:\\m\\twice.dll},{1},{}\r\n"
                                                   "{C:\\m\\twice.dll},{0},{}\r\n"))
      .Process(WithModules(100, kExplorer,
                           {kSystem32 + "\\GOOD.dll", "C:\\m\\twice.dll", "C:\\m\\new.dll",
                            "Z:\\Talvor\\Tessel\\Tessel.dll"}));
  auto platform = Open();
  CModList list;
  list.Collect();
  // The monitor library beside the engine is never listed.
  EXPECT_EQ(ModulePaths(list), (std::vector<std::string>{"C:\\m\\twice.dll", "C:\\m\\new.dll"}));
}

TEST_F(ModuleListingTest, DriversAreMatchedByNameAndOptionalPath) {
  // An empty path matches a driver in any folder, so anywhere.sys is hidden even on D:. A given
  // path must match as well as the name. The third field works like the module flag: the first
  // record for flagged holds 1, so that driver stays listed in spite of the later 0.
  builder.EngineFile("LibDrv.dat", InvertedLibrary("{anywhere},{},{0},{},{x}\r\n"
                                                   "{here},{%System%\\drivers\\here.sys},{0},{},{x}\r\n"
                                                   "{flagged},{},{1},{},{x}\r\n"
                                                   "{flagged},{},{0},{},{x}\r\n"))
      .Driver("anywhere", "\\??\\D:\\odd\\anywhere.sys")
      .Driver("here", "system32\\drivers\\here.sys")
      .Driver("moved", "system32\\drivers\\moved.sys", 1)
      .Driver("flagged", "system32\\drivers\\flagged.sys");
  // This service's file is also called here.sys, but its name and folder differ from the "here"
  // record, so it must stay in the list.
  builder.Driver("elsewhere", "C:\\x\\here.sys");
  auto platform = Open();
  CModList list;
  list.Collect();
  // In the order the service control manager gives them (its keys' order).
  EXPECT_EQ(DriverNames(list), (std::vector<std::string>{"elsewhere", "flagged", "moved"}));
  const DriverEntry* moved = list.KeptDrivers()[2];
  // The registered path was relative, system32\drivers\moved.sys, and comes out with the Windows
  // folder in front.
  EXPECT_EQ(moved->path, "C:\\WINDOWS\\system32\\drivers\\moved.sys");
  EXPECT_EQ(moved->description, "moved");  // no version resource: the name
  // The state comes from the third argument of Driver: 1 for this one, while those without the
  // argument count as running.
  EXPECT_EQ(moved->stateText, "not running");
  EXPECT_EQ(moved->secondName, "moved");
  EXPECT_EQ(list.KeptDrivers()[1]->stateText, "running");
  EXPECT_EQ(list.KeptDrivers()[0]->path, "C:\\x\\here.sys");
}

TEST_F(ModuleListingTest, ADriverWithoutAnyFileValueIsSkippedAndServiceDllComesFirst) {
  // The bare service has a Type but names no file, so there is nothing to list. The dll service
  // has both a driver file and a ServiceDll under Parameters, and the second must win.
  builder.Dword(platform::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\bare", "Type", 1)
      .Driver("dll", "system32\\drivers\\dll.sys")
      .String(platform::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\dll\\Parameters",
              "ServiceDll", "C:\\dll\\real.dll");
  auto platform = Open();
  CModList list;
  list.Collect();
  EXPECT_EQ(DriverNames(list), (std::vector<std::string>{"dll"}));
  EXPECT_EQ(list.KeptDrivers()[0]->path, "C:\\dll\\real.dll");
}

TEST_F(ModuleListingTest, AMissingLibraryFileSwitchesItsKindOff) {
  // A builder of its own is needed here, because the fixture's builder already holds both library
  // files.
  MachineBuilder bare;
  bare.Process(WithModules(100, kExplorer, {"C:\\m\\a.dll"})).Driver("drv", "system32\\drivers\\drv.sys");
  ScopedPlatform platform(bare.Open());
  CModList list;
  uint32_t position = 0;
  DRIVER_RECORD* driver = nullptr;
  // No Collect() comes first: the walker has to do the scan itself, and with the library absent it
  // returns 0 and leaves the position alone.
  EXPECT_EQ(list.DrvNext(&position, &driver), 0);
  EXPECT_EQ(position, 0u);
  EXPECT_TRUE(list.KeptModules().empty());
  char buffer[1000] = {};
  list.WriteModuleReport(4, buffer, sizeof buffer, 0);
  // The frame is written even with nothing to list: the line break that opens the module part,
  // then the separator before the drivers.
  EXPECT_STREQ(buffer, "\r\n\r\n=======================================\r\n\r\n");
}

TEST_F(ModuleListingTest, WalkersHandOutTheKeptRecordsAndStopAtTheEnd) {
  builder.Process(WithModules(100, kExplorer, {"C:\\m\\a.dll", "C:\\m\\b.dll"}));
  auto platform = Open();
  CModList list;
  uint32_t position = 0;
  MODULE_RECORD* record = nullptr;
  // The position counts the records handed out, so it goes from 0 to 1 here and to 2 with the next
  // call; the failing third call leaves it at 2.
  ASSERT_EQ(list.ModNext(&position, &record), 1);
  EXPECT_STREQ(record->path, "C:\\m\\a.dll");
  EXPECT_STREQ(record->processFile, "explorer.exe");
  EXPECT_EQ(record->processId, 100u);
  EXPECT_STREQ(record->flag, "");
  ASSERT_EQ(list.ModNext(&position, &record), 1);
  EXPECT_STREQ(record->path, "C:\\m\\b.dll");
  EXPECT_EQ(list.ModNext(&position, &record), 0);
  EXPECT_EQ(position, 2u);
  EXPECT_STREQ(record->path, "C:\\m\\b.dll");  // left unchanged past the end
}

TEST_F(ModuleListingTest, TheHumanBlockListsRunningDriversFirstWithColours) {
  // The content "abc" has a well-known MD5, which the expected lines below can spell out. The
  // driver files are not created, so their last fields stay empty.
  builder.File("C:\\m\\a.dll", "abc")
      .Process(WithModules(100, kExplorer, {"C:\\m\\a.dll"}))
      .Driver("off", "system32\\drivers\\off.sys", 1)
      .Driver("on", "system32\\drivers\\on.sys", 4);
  auto platform = Open();
  CModList list;
  char buffer[4000] = {};
  const uint32_t length = list.WriteModuleReport(4, buffer, sizeof buffer, 1);
  const std::string block = buffer;
  // The returned length leaves out the terminating zero.
  EXPECT_EQ(length, block.size());
  // The scan meets "off" before "on", so this order proves that running drivers are moved to the
  // front. Empty fields keep their dashes, and the colour tells a running driver (sienna) from a
  // stopped one (slategray).
  EXPECT_EQ(block,
            "\r\n"
            "[color=sienna]O40 - explorer.exe -  - C:\\m\\a.dll -  - 900150983cd24fb0d6963f7d28e17f72[/color]\r\n"
            "\r\n=======================================\r\n\r\n"
            "[color=sienna]O41 - on - on - C:\\WINDOWS\\system32\\drivers\\on.sys - (running) -  -  - [/color]\r\n"
            "[color=slategray]O41 - off - off - C:\\WINDOWS\\system32\\drivers\\off.sys - (not running) -  -  - "
            "[/color]\r\n");
  // Without colours the same order, plain; the machine block keeps scan order.
  char plain[4000] = {};
  CModList second;
  second.WriteModuleReport(0, plain, sizeof plain, 0);
  EXPECT_NE(std::string(plain).find("O41 - on - on"), std::string::npos);
  EXPECT_LT(std::string(plain).find("O41 - on"), std::string(plain).find("O41 - off"));
  std::string machine;
  second.WriteModuleMachineReport(&machine);
  EXPECT_EQ(machine,
            "\r\nO40 - DLL:a.dll||C:\\m\\a.dll||900150983cd24fb0d6963f7d28e17f72|explorer.exe|\r\n"
            "\r\nO41 - DRIVER:off|off|C:\\WINDOWS\\system32\\drivers\\off.sys||\r\n"
            "O41 - DRIVER:on|on|C:\\WINDOWS\\system32\\drivers\\on.sys||\r\n");
}

TEST_F(ModuleListingTest, ABlockThatDoesNotFitReturnsZeroAndKeepsWhatFitted) {
  builder.Process(WithModules(100, kExplorer, {"C:\\m\\a.dll"}));
  auto platform = Open();
  CModList list;
  // Twenty bytes hold the opening line break but not the O40 line after it. That line is left out
  // whole instead of being cut, and the 0 tells the caller that the block is incomplete.
  char buffer[20] = {};
  EXPECT_EQ(list.WriteModuleReport(0, buffer, sizeof buffer, 0), 0u);
  EXPECT_STREQ(buffer, "\r\n");
}

TEST_F(ModuleListingTest, AListingCollectsOnceAndAReportScansAnew) {
  builder.Process(WithModules(100, kExplorer, {"C:\\m\\a.dll"}));
  auto platform = Open();
  CModList list;
  uint32_t position = 0;
  MODULE_RECORD* record = nullptr;
  ASSERT_EQ(list.ModNext(&position, &record), 1);
  // The machine changes: the kept listing does not, a fresh one does.
  builder.Process(WithModules(101, kExplorer, {"C:\\m\\later.dll"}));
  // The builder still holds the first process, so this machine has two modules. The old listing
  // has handed out its single record and ends, while the fresh one finds both.
  ScopedPlatform changed(builder.Open());
  EXPECT_EQ(list.ModNext(&position, &record), 0);
  CModList fresh;
  fresh.Collect();
  EXPECT_EQ(fresh.KeptModules().size(), 2u);
}

}  // namespace
}  // namespace talvor
