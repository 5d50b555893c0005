// Profiles of an offline installation, the choice of the current user, the
// system facts read from the hives and the composed platform.
#include <gtest/gtest.h>

#include "platform/machine/offline/offline_machine.h"
#include "platform/machine/offline/offline_open.h"
#include "platform/platform.h"
#include "registry_helpers.h"
#include "offline_tree.h"

namespace {

using namespace offline_test;
using namespace talvor::platform;
using talvor::machine::ListOfflineProfiles;
using talvor::machine::OfflineProfile;
using talvor::machine::offline::ChooseProfile;

constexpr const char* kSid = "S-1-5-21-111-222-333-1001";
// Relative to the root of the SOFTWARE hive, because the editor works on the hive file itself;
// through the registry the same key lies below HKLM\SOFTWARE.
constexpr const char* kProfileList = "Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// SOFTWARE with the facts the partial hive lacks: a profile list and version values.
void AddMachineFacts(OfflineTree& tree) {
  // The edits go into the file, so this has to run before the profiles are listed or the
  // installation is opened.
  HiveEditor edit(tree.Path("Windows/System32/config/SOFTWARE"));
  // The path is stored with a variable. It has to be expanded to C:\Users\vibranium before the SID
  // can be matched to the profile folder.
  edit.Text(std::string(kProfileList) + "\\" + kSid, "ProfileImagePath",
            "%SystemDrive%\\Users\\vibranium", hive_t_REG_EXPAND_SZ);
  // The system account has a profile entry as well, but it is no user to choose and must not
  // appear in the list.
  edit.Text(std::string(kProfileList) + "\\S-1-5-18", "ProfileImagePath",
            "%systemroot%\\system32\\config\\systemprofile", hive_t_REG_EXPAND_SZ);
  // A profile path from the hive that leads out of the drive is never followed.
  edit.Text(std::string(kProfileList) + "\\S-1-5-21-9-9-9-666", "ProfileImagePath",
            "C:\\..\\..\\etc", hive_t_REG_EXPAND_SZ);
  edit.Text(kProfileList, "ProgramData", "%SystemDrive%\\ProgramData", hive_t_REG_EXPAND_SZ);
  // Version and build are stored as text: "6.1" has to come out as major 6 and minor 1, "7601" as
  // the number 7601.
  edit.Text("Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", "6.1");
  edit.Text("Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber", "7601");
  edit.Text("Microsoft\\Windows NT\\CurrentVersion", "CSDVersion", "Service Pack 1");
  edit.Text("Microsoft\\Windows NT\\CurrentVersion", "SystemRoot", "C:\\Windows");
  edit.Text("Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "C:\\Program Files");
  edit.Save();
}

// Goes from an empty folder to a bare config folder to one with a SYSTEM hive; only the last
// counts as an installation. The spelling differs from the usual one because the host's file
// system may tell upper from lower case.
TEST(OfflineProfiles, RecognisesADriveInAnyLetterCase) {
  OfflineTree tree;
  EXPECT_FALSE(talvor::machine::IsOfflineInstallation(tree.Root()));
  tree.AddFolder("WINDOWS/system32/CONFIG");
  EXPECT_FALSE(talvor::machine::IsOfflineInstallation(tree.Root()));
  tree.AddHive("SYSTEM", "WINDOWS/system32/CONFIG/system");
  EXPECT_TRUE(talvor::machine::IsOfflineInstallation(tree.Root()));
  EXPECT_FALSE(talvor::machine::IsOfflineInstallation(tree.Path("missing")));
  std::string error;
  EXPECT_TRUE(ListOfflineProfiles(tree.Path("missing"), &error).empty());
  EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST(OfflineProfiles, ProfilesComeFromTheProfileListAndTheProfileFolders) {
  OfflineTree tree;
  tree.AddStandard();
  // The folder older Windows versions use for profiles. It gets no UsrClass.dat and no profile
  // list entry, so the user is known by folder name only and has an empty classes path.
  tree.AddHive("NTUSER.DAT", "Documents and Settings/Old User/NTUSER.DAT");
  tree.AddHive("NTUSER.DAT", "Users/Public/NTUSER.DAT");      // shared, no user
  tree.AddFolder("Users/Empty");                               // no hive
  tree.AddHive("NTUSER.DAT", "outside/Intruder/NTUSER.DAT");
  symlink(tree.Path("outside/Intruder").c_str(), tree.Path("Users/Intruder").c_str());
  // This link leads out of the tree and must be ignored, unlike the one above, whose target lies
  // inside it.
  symlink("/etc", tree.Path("Users/Etc").c_str());
  AddMachineFacts(tree);
  std::string error;
  auto profiles = ListOfflineProfiles(tree.Root(), &error);
  // Left out are Public, Empty, Etc, the system account and the entry whose path climbs out of the
  // drive. The rest come sorted by name, which the indexes below rely on.
  ASSERT_EQ(profiles.size(), 3u) << error;
  EXPECT_EQ(profiles[0].name, "Intruder");  // a link that stays on the drive is fine
  EXPECT_EQ(profiles[1].name, "Old User");
  EXPECT_EQ(profiles[1].windowsPath, "C:\\Documents and Settings\\Old User");
  EXPECT_EQ(profiles[1].classesHive, "");
  EXPECT_EQ(profiles[2].name, "vibranium");
  // The SID comes from the profile list and the folder from the disk; both must end up in one
  // profile, not two.
  EXPECT_EQ(profiles[2].sid, kSid);
  EXPECT_EQ(profiles[2].windowsPath, "C:\\Users\\vibranium");
  EXPECT_NE(profiles[2].classesHive.find("UsrClass.dat"), std::string::npos);

  // With three profiles the user has to be named, and the name matches in any letter case.
  auto opened = talvor::machine::offline::OpenInstallationRegistry(tree.Root(), "VIBRANIUM", &error);
  ASSERT_TRUE(opened) << error;
  auto users = Subkeys(*opened->registry, kHkeyUsers, "");
  // A user appears under the SID if it is known and under the folder name otherwise. Only
  // vibranium has a classes hive, so there is just one "_Classes" key.
  EXPECT_EQ(users, (std::vector<std::string>{"Intruder", "Old User", kSid,
                                             std::string(kSid) + "_Classes"}));
  std::string data;
  EXPECT_TRUE(ReadValue(*opened->registry, kHkeyCurrentUser,
                        "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Sidebar", &data));
}

TEST(OfflineProfiles, ChoosingTheUser) {
  // Bob is left without a SID, so the messages must list him by name alone while Alice is followed
  // by hers in brackets.
  std::vector<OfflineProfile> two(2);
  two[0].name = "Alice";
  two[0].sid = "S-1-5-21-1-1-1-1001";
  two[1].name = "Bob";
  std::vector<OfflineProfile> one(two.begin(), two.begin() + 1);
  std::vector<OfflineProfile> none;
  // The expected number is an index into the case's own profile list, or -1 when no choice can be
  // made. An empty user name is enough only when there is exactly one profile.
  struct Case {
    const char* name;
    const std::vector<OfflineProfile>* profiles;
    const char* user;
    int expected;
    const char* errorPart;  // null: no error
  } cases[] = {
      {"the only profile", &one, "", 0, nullptr},
      {"none to choose", &none, "", -1, nullptr},
      {"several, none named", &two, "", -1, "several user profiles: Alice (S-1-5-21-1-1-1-1001), Bob"},
      {"by name, any case", &two, "bob", 1, nullptr},
      {"by SID", &two, "s-1-5-21-1-1-1-1001", 0, nullptr},
      {"unknown name", &two, "Carol", -1, "no user profile named Carol; the installation has Alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(ChooseProfile(*c.profiles, c.user, &error), c.expected);
    if (c.errorPart) EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    else EXPECT_EQ(error, "");
  }
  OfflineTree tree;
  tree.AddStandard();
  // A second profile makes the empty user name ambiguous, so opening must fail and name both
  // candidates. This SOFTWARE has no profile list, hence the names without SIDs.
  tree.AddHive("NTUSER.DAT", "Users/second/NTUSER.DAT");
  std::string error;
  EXPECT_FALSE(talvor::machine::OpenOfflineInstallation(tree.Root(), "", &error));
  EXPECT_NE(error.find("second, vibranium"), std::string::npos) << error;
  EXPECT_TRUE(talvor::machine::OpenOfflineInstallation(tree.Root(), "second", &error));
}

TEST(OfflineProfiles, PlatformFactsComeFromTheHives) {
  OfflineTree tree;
  tree.AddStandard();
  // Two bytes are enough, since the test only checks that a Windows path reaches this file and
  // returns its content.
  tree.AddFile("Windows/System32/notepad.exe", "MZ");
  AddMachineFacts(tree);
  std::string error;
  auto platform = talvor::machine::OpenOfflineInstallation(tree.Root(), "", &error);
  ASSERT_TRUE(platform) << error;
  ISystemInfo& sys = platform->System();
  OsVersion version = sys.GetVersion();
  EXPECT_EQ(version.platformId, kPlatformNt);
  EXPECT_EQ(version.major, 6u);
  EXPECT_EQ(version.minor, 1u);
  EXPECT_EQ(version.build, 7601u);
  EXPECT_EQ(version.servicePack, "Service Pack 1");
  EXPECT_EQ(sys.GetComputerName(), "WKS-WIN732BITA");
  EXPECT_EQ(sys.GetUserName(), "vibranium");
  EXPECT_EQ(sys.GetWindowsDirectory(), "C:\\Windows");
  EXPECT_EQ(sys.GetSystemDirectory(), "C:\\Windows\\System32");
  // Session Manager\Environment, expanded as Windows expands it.
  EXPECT_EQ(sys.ExpandEnvironmentStrings("%ComSpec%|%PROCESSOR_ARCHITECTURE%|%NoSuch%"),
            "C:\\Windows\\system32\\cmd.exe|x86|%NoSuch%");
  // Variable names are matched in any letter case.
  std::string value;
  ASSERT_TRUE(sys.GetEnvironmentVariable("userprofile", &value));
  EXPECT_EQ(value, "C:\\Users\\vibranium");
  // Follows from the ProgramData value added to the profile list key, with %SystemDrive% expanded
  // to C:.
  ASSERT_TRUE(sys.GetEnvironmentVariable("ALLUSERSPROFILE", &value));
  EXPECT_EQ(value, "C:\\ProgramData");
  // The user's shell folders.
  struct Folder {
    uint32_t csidl;
    const char* path;
  } folders[] = {
      {kCsidlAppData, "C:\\Users\\vibranium\\AppData\\Roaming"},
      {kCsidlStartup, "C:\\Users\\vibranium\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {kCsidlDesktopDirectory, "C:\\Users\\vibranium\\Desktop"},
      {kCsidlCommonStartup, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {kCsidlProgramFiles, "C:\\Program Files"},
      {kCsidlProfile, "C:\\Users\\vibranium"},
  };
  // User folders must lie below the chosen profile and common ones below C:\ProgramData, so a
  // mix-up of the two shows in the path.
  for (const Folder& f : folders) {
    std::string path;
    EXPECT_TRUE(sys.GetSpecialFolder(f.csidl, false, &path)) << f.csidl;
    EXPECT_EQ(path, f.path);
  }
  // Drive C: is the mounted folder; live state is empty.
  std::string bytes;
  // Zero means success. Drive letter, folders and file name are all spelled differently from the
  // tree, so each part must be matched without regard to case.
  EXPECT_EQ(platform->Files().ReadFile("c:\\windows\\system32\\NOTEPAD.EXE", &bytes), 0);
  EXPECT_EQ(bytes, "MZ");
  // The parent steps must not lead out of the mounted folder to the host's own file.
  EXPECT_NE(platform->Files().ReadFile("C:\\..\\..\\etc\\passwd", &bytes), 0);
  EXPECT_EQ(sys.GetMemoryStatus().totalPhysical, 0u);
  // Programs of the installation cannot be run here, so the call has to report failure.
  EXPECT_FALSE(sys.RunHidden("C:\\Windows\\system32\\cmd.exe", 100));
  // Installed, it is the machine the engine sees.
  auto previous = Install(std::move(platform));
  // The platform was handed over by the move, so from here on it is reached through Get().
  EXPECT_TRUE(KeyExists(Get().Registry(), kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services"));
  EXPECT_EQ(Get().System().GetUserName(), "vibranium");
  // The installed platform is shared by the whole process; putting the former one back keeps later
  // tests from running against this tree.
  Install(std::move(previous));
}

}  // namespace
