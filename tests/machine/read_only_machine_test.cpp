// A machine opened read-only refuses every change with ERROR_WRITE_PROTECT and
// one warning each; what changes nothing, and the engine's own folder, still
// work; repairs fail cleanly and leave the machine as it was.
#include <gtest/gtest.h>

#include <functional>

#include "../offline/tree_snapshot.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/machine_platform.h"
#include "platform/machine/machine_warnings.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/machine/read_only_platform.h"
#include "talvor/talvor.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;

// The machine-wide Run key. The tests build expected warning texts from it, so a change here moves
// both the furnished entries and the messages looked for.
const std::string kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kStartup = "C:\\Documents and Settings\\Administrator\\Start Menu\\Programs\\Startup";

// Joins the warnings gathered since the last reset, one per line, so an empty string means that
// nothing was refused. The checks search this text for parts of a line.
std::string Warnings() {
  std::string text;
  for (const std::string& line : machine::OfflineWarnings()) text += line + "\n";
  return text;
}

// A machine with a little of everything a repair touches.
void Furnish(MachineBuilder& builder) {
  // Four kinds of things a repair could change: a live Run value whose file exists, a value
  // already in the KovoDisabled store whose file is not made, a program in the Startup folder and
  // an empty folder. The tests look these names up literally.
  builder.String(kHkeyLocalMachine, kRun, "tool", "C:\\tool.exe")
      .String(kHkeyLocalMachine, kRun + "\\KovoDisabled", "unmarked", "C:\\old.exe")
      .File("C:\\tool.exe", "MZ tool")
      .File(kStartup + "\\user.exe", "MZ user")
      .Folder("C:\\Empty");
}

TEST(ReadOnlyMachine, EveryWritingCallIsRefusedAndNamed) {
  MachineBuilder builder;
  Furnish(builder);
  const std::string dir = builder.Build();
  // Taken on the host directory before the machine is opened, so a write made by the opening
  // itself would also show in the comparison at the end.
  const tree_snapshot::Snapshot before = tree_snapshot::Take(dir);
  machine::ResetMachineWarnings();
  auto p = machine::MakeReadOnly(builder.Open());
  auto& files = p->Files();
  auto& registry = p->Registry();
  KeyHandle run = 0;
  // Opening a key for writing succeeds on a read-only machine, because the refusal comes with the
  // change and not with the open. The handle is needed below to reach SetValue and DeleteValue.
  ASSERT_EQ(registry.OpenKey(kHkeyLocalMachine, kRun, kKeyReadWrite, &run), kErrorSuccess);

  struct Case {
    // Searched as part of a warning line, so it may stop early: "deleting the value [tool] of
    // HKLM" matches whatever the rest of the key path is.
    const char* what;  // what the warning names
    // True when the call reported its refusal in its own way: kErrorWriteProtect from most file
    // and registry calls, 0 from GrantAccess, false from the shortcut and system calls.
    std::function<bool()> refused;
  };
  // The lambdas hold references to files, registry, run and p, so they must all run before the key
  // is closed and the platform is reset. The order counts too: "deleting C:\tool.exe" is also the
  // start of the warning for the deletion at the next boot, so the plain deletion is checked
  // first, while that longer line does not exist yet.
  const Case cases[] = {
      {"changing the attributes of C:\\tool.exe", [&] { return files.SetAttributes("C:\\tool.exe", 1) == kErrorWriteProtect; }},
      {"writing C:\\new.txt", [&] { return files.WriteFile("C:\\new.txt", "x", WriteMode::kCreateAlways) == kErrorWriteProtect; }},
      {"copying C:\\tool.exe to C:\\copy.exe", [&] { return files.CopyFile("C:\\tool.exe", "C:\\copy.exe", true) == kErrorWriteProtect; }},
      {"deleting C:\\tool.exe", [&] { return files.DeleteFile("C:\\tool.exe") == kErrorWriteProtect; }},
      {"moving C:\\tool.exe to C:\\moved.exe", [&] { return files.MoveFile("C:\\tool.exe", "C:\\moved.exe", false) == kErrorWriteProtect; }},
      {"deleting C:\\tool.exe at the next boot", [&] { return files.MoveFileAtBoot("C:\\tool.exe", "", false) == kErrorWriteProtect; }},
      {"creating the folder C:\\New", [&] { return files.CreateDirectory("C:\\New") == kErrorWriteProtect; }},
      {"removing the folder C:\\Empty", [&] { return files.RemoveDirectory("C:\\Empty") == kErrorWriteProtect; }},
      {"granting access to C:\\tool.exe", [&] { return files.GrantAccess("C:\\tool.exe") == 0; }},
      // A ".." could lead out of the engine's folder: such a path is the machine's.
      {"writing Z:\\Talvor\\..\\x.txt", [&] { return files.WriteFile("Z:\\Talvor\\..\\x.txt", "x", WriteMode::kCreateAlways) == kErrorWriteProtect; }},
      {"writing Z:\\Talvor\\.. \\x.txt", [&] { return files.WriteFile("Z:\\Talvor\\.. \\x.txt", "x", WriteMode::kCreateAlways) == kErrorWriteProtect; }},
      {"setting the value [tool] of HKLM\\SOFTWARE",
       [&] { return registry.SetValue(run, "tool", kRegSz, std::string("C:\\bad.exe\0", 11)) == kErrorWriteProtect; }},
      {"deleting the value [tool] of HKLM", [&] { return registry.DeleteValue(run, "tool") == kErrorWriteProtect; }},
      {"deleting the key HKLM\\SOFTWARE", [&] { return registry.DeleteKeyTree(kHkeyLocalMachine, "SOFTWARE") == kErrorWriteProtect; }},
      {"creating the key HKCU\\Software\\New", [&] {
         // Software\New is not furnished, so this call would have to create it. Creating a key
         // that exists is only an open, and the next test shows that it succeeds.
         KeyHandle key = 0;
         bool created = false;
         return registry.CreateKey(kHkeyCurrentUser, "Software\\New", &key, &created) == kErrorWriteProtect;
       }},
      {"granting access to the key HKLM\\SOFTWARE", [&] { return registry.GrantAccess(kHkeyLocalMachine, "SOFTWARE") == 0; }},
      {"saving the shortcut C:\\a.lnk", [&] {
         ShellLink link;
         // Points at a file that exists, so a failed save cannot be put down to a missing target.
         link.targetPath = "C:\\tool.exe";
         return !p->ShellLinks().Save("C:\\a.lnk", link);
       }},
      {"running regsvr32 /s C:\\tool.exe", [&] { return !p->System().RunHidden("regsvr32 /s C:\\tool.exe", 1000); }},
      {"creating the folder C:\\Documents and Settings\\Administrator\\Cookies", [&] {
         // The second argument asks for the folder to be made when missing. Cookies is not
         // furnished here, while the next test adds it and the same call succeeds.
         std::string path;
         return !p->System().GetSpecialFolder(kCsidlCookies, true, &path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.refused());
    EXPECT_NE(Warnings().find("the machine was opened read-only: " + std::string(c.what)), std::string::npos)
        << Warnings();
  }
  registry.CloseKey(run);
  // The cases above match only the start of the key path. This one expects the whole path and the
  // closing words, so a warning that cut the key off after SOFTWARE would fail here.
  EXPECT_NE(Warnings().find("the machine was opened read-only: setting the value [tool] of HKLM\\" + kRun +
                            " was refused"),
            std::string::npos)
      << Warnings();
  // The platform goes first, so that anything it writes while closing is part of the second
  // snapshot.
  p.reset();
  EXPECT_EQ(tree_snapshot::Differences(before, tree_snapshot::Take(dir)), "");
}

TEST(ReadOnlyMachine, WhatChangesNothingStillWorks) {
  MachineBuilder builder;
  Furnish(builder);
  // With Cookies already there, GetSpecialFolder has nothing to make even though it is told to
  // create.
  builder.Folder("C:\\Documents and Settings\\Administrator\\Cookies");
  const std::string dir = builder.Build();
  const tree_snapshot::Snapshot before = tree_snapshot::Take(dir);
  machine::ResetMachineWarnings();
  auto p = machine::MakeReadOnly(builder.Open());
  KeyHandle key = 0;
  // Starts as true so that the check below proves CreateKey set it to false.
  bool created = true;
  EXPECT_EQ(p->Registry().CreateKey(kHkeyLocalMachine, kRun, &key, &created), kErrorSuccess);
  EXPECT_FALSE(created);
  uint32_t type = 0;
  std::string data;
  EXPECT_EQ(p->Registry().QueryValue(key, "tool", &type, &data), kErrorSuccess);
  p->Registry().CloseKey(key);
  // A folder that exists gets its usual answer instead of the write-protect error, since no change
  // would have followed.
  EXPECT_EQ(p->Files().CreateDirectory("C:\\Empty"), kErrorAlreadyExists);
  std::string path;
  EXPECT_TRUE(p->System().GetSpecialFolder(kCsidlCookies, true, &path));
  EXPECT_EQ(p->Files().ReadFile("C:\\tool.exe", &data), kErrorSuccess);
  // Checked before the engine folder is used, so an empty text covers all calls up to here.
  EXPECT_EQ(Warnings(), "");
  EXPECT_EQ(tree_snapshot::Differences(before, tree_snapshot::Take(dir)), "");
  // The engine's own folder is the host's, not the machine's: the repair log
  // and the library files may still be written there by the engine itself.
  talvor::platform::EngineFolderAccess engineAccess;
  // A plain path below Z:\Talvor is let through while engineAccess is in scope. The previous test
  // refuses paths that start the same way but contain a ".." part.
  EXPECT_EQ(p->Files().WriteFile("Z:\\Talvor\\note.txt", "kept", WriteMode::kCreateAlways), kErrorSuccess);
  EXPECT_EQ(p->Files().ReadFile("Z:\\Talvor\\note.txt", &data), kErrorSuccess);
  EXPECT_EQ(data, "kept");
}

TEST(ReadOnlyMachine, RepairsOfADescribedMachineFailAndLeaveItAsItWas) {
  MachineBuilder builder;
  Furnish(builder);
  const std::string dir = builder.Build();
  const tree_snapshot::Snapshot before = tree_snapshot::Take(dir);
  // The option has to be set when the machine is opened and is cleared straight after, so later
  // opens are not affected. The refusals below show that the opened machine stays read-only once
  // the option is gone.
  EngSetMachineOptions(TALVOR_MACHINE_READ_ONLY);
  std::string error;
  auto opened = machine::OpenMachineOrInstallation(dir, &error);
  EngSetMachineOptions(0);
  ASSERT_TRUE(opened) << error;
  {
    // The inner block ends the platform's life before the last snapshot is taken.
    ScopedPlatform scoped(std::move(opened));
    // Entries in the KovoDisabled store are wanted in the list as well, because "unmarked" is
    // found only there. The setting is put back after the load.
    EngSetLoadDisabled(1, 0);
    EngLoad(nullptr, TALVOR_MODULE_RUN);
    EngSetLoadDisabled(0, 0);
    // The number of entries before any repair. A failed repair must not drop an item from the
    // list, so the count is compared after each attempt.
    const int listed = EngCount();
    for (const char* name : {"tool", "user.exe", "unmarked"}) {
      SCOPED_TRACE(name);
      // Position 0 starts the walk from the beginning for each name. The walk goes on to the end,
      // so with equal names the last item would be taken.
      uint32_t position = 0;
      HIJACK_INFO* item = nullptr;
      HIJACK_INFO* target = nullptr;
      while (EngGetNext(&position, &item) && item)
        if (std::string(item->name.str) == name) target = item;
      ASSERT_NE(target, nullptr);
      // The state of the item picks the change: a ticked one is disabled, any other is enabled.
      // Both would have to write, and both must return 0.
      if (target->ticked) EXPECT_EQ(EngDisable(target, 1), 0);
      else EXPECT_EQ(EngEnable(target), 0);
      EXPECT_EQ(EngDelete(target), 0);
      EXPECT_EQ(EngCount(), listed);
    }
    // The scan's own change, the mark of the unmarked store entry, was refused too.
    EXPECT_NE(Warnings().find("the machine was opened read-only: marking the entries of HKLM\\" + kRun +
                              "\\KovoDisabled as disabled was refused"),
              std::string::npos)
        << Warnings();
    // Comes from the attempt to delete user.exe, the furnished entry that lies below Documents and
    // Settings.
    EXPECT_NE(Warnings().find("the machine was opened read-only: deleting C:\\Documents and Settings"),
              std::string::npos)
        << Warnings();
  }
  EXPECT_EQ(tree_snapshot::Differences(before, tree_snapshot::Take(dir)), "");
}

}  // namespace
}  // namespace talvor
