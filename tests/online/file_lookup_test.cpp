// The online file-result lookup against servers the test starts on
// 127.0.0.1, and how the single-entry queries use it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/level_queries.h"
#include "engine/settings.h"
#include "library/md5.h"
#include "online/file_lookup.h"
#include "platform/machine/builtin_helpers.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/platform.h"
#include "scanners/startup/run_module.h"
#include "scanners/system/srv_module.h"
#include "system/file_facts.h"
#include "tests/startup/run_test_support.h"
#include "tests/offline/offline_tree.h"
#include "tests/support/http_test_server.h"
#include "tests/system/test_platform.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using testing::TestHttpServer;
using testing::TestServerOptions;

const char kFile[] = "C:\\tools\\probe.exe";
const char kFileBytes[] = "MZ probe";

// TALVOR_LOOKUP_URL for one test.
class ScopedLookupUrl {
 public:
  explicit ScopedLookupUrl(const std::string& url) {
    if (const char* old = std::getenv("TALVOR_LOOKUP_URL")) m_old = old, m_had = true;
    setenv("TALVOR_LOOKUP_URL", url.c_str(), 1);
  }
  ~ScopedLookupUrl() {
    if (m_had) setenv("TALVOR_LOOKUP_URL", m_old.c_str(), 1);
    else unsetenv("TALVOR_LOOKUP_URL");
  }

 private:
  std::string m_old;
  bool m_had = false;
};

TestServerOptions Answer(const std::string& body, int status = 0) {
  TestServerOptions options;
  options.tls = true;
  options.body = body;
  options.status = status;
  return options;
}

class FileLookupTest : public ::testing::Test {
 protected:
  // The built machine; its lookups ask from this host.
  std::unique_ptr<ScopedPlatform> Online() { return std::make_unique<ScopedPlatform>(builder.Open()); }
  testing::SettingsGuard settings;
  MachineBuilder builder;
};

struct AnswerCase {
  const char* body;
  int status;
  int result;
  uint32_t level;  // 77: untouched
};

TEST_F(FileLookupTest, ReadsTheLevelTheAnswerBeginsWith) {
  builder.File(kFile, kFileBytes);
  auto p = Online();
  const AnswerCase cases[] = {
      {"6", 0, 1, 6},
      {"0\r\n", 0, 1, 0},
      {"9", 0, 1, 3},            // the service's "unknown"
      {"12abc", 0, 1, 12},       // the leading number, whatever follows
      {"abc", 0, 0, 77},
      {"", 0, 0, 77},
      {" 6", 0, 0, 77},
      {"-1", 0, 0, 77},
      {"99999999999", 0, 0, 77},  // no number a level can hold
      {"404 Not Found", 404, 0, 77},  // an error page is no answer, though it begins with digits
      {"5", 500, 0, 77},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(std::string("answer \"") + c.body + "\" with status " + std::to_string(c.status));
    TestHttpServer server(Answer(c.body, c.status));
    ASSERT_TRUE(server.Running());
    ScopedLookupUrl url(server.Url(""));
    uint32_t level = 77;
    EXPECT_EQ(LookupFileOnline(kFile, &level), c.result);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST_F(FileLookupTest, SendsTheDigestAndTheFormEncodedPath) {
  // A blank and a GBK character ("文件"): "+" and one escape per byte.
  const std::string path = "C:\\My Files\\\xCE\xC4\xBC\xFE.exe";
  builder.File(path, kFileBytes);
  auto p = Online();
  TestHttpServer server(Answer("1"));
  ASSERT_TRUE(server.Running());
  ScopedLookupUrl url(server.Url("/"));
  uint32_t level = 77;
  ASSERT_EQ(LookupFileOnline(path.c_str(), &level), 1);
  EXPECT_EQ(level, 1u);

  uint8_t digest[16];
  Md5(kFileBytes, sizeof kFileBytes - 1, digest);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/box_result.html?md5=" + DigestToHex(digest) +
                                  "&mid=&path=C%3A%5CMy+Files%5C%CE%C4%BC%FE%2Eexe&classes=0&fm=1002"
                                  "&CurTime=3600000");
}

TEST_F(FileLookupTest, AServerThatNeverAnswersTimesOut) {
  builder.File(kFile, kFileBytes);
  auto p = Online();
  TestServerOptions options;
  options.mode = "hang";
  TestHttpServer server(options);
  ASSERT_TRUE(server.Running());
  ScopedLookupUrl url(server.Url(""));
  uint32_t level = 77;
  EXPECT_EQ(LookupFileOnline(kFile, &level), 0);
  EXPECT_EQ(level, 77u);
}

TEST_F(FileLookupTest, ReadsOnlyTheStartOfALargeAnswer) {
  builder.File(kFile, kFileBytes);
  auto p = Online();
  TestServerOptions options;
  options.mode = "large";
  options.size = 10 << 20;
  options.tls = true;
  TestHttpServer server(options);
  ASSERT_TRUE(server.Running());
  std::string head;
  ASSERT_TRUE(platform::Get().Network().FetchPageHead(server.Url("/"), kLookupAnswerBytes, 5, &head));
  EXPECT_EQ(head, std::string(kLookupAnswerBytes, 'x'));

  ScopedLookupUrl url(server.Url(""));
  uint32_t level = 77;
  EXPECT_EQ(LookupFileOnline(kFile, &level), 0);  // "xxx..." is no level
  EXPECT_EQ(level, 77u);
}

TEST_F(FileLookupTest, AsksNothingWithoutAFileDigestOrAnAddress) {
  builder.File(kFile, kFileBytes)
      .File("C:\\big.bin", std::string(kMd5LimitStartup, 'b'))  // 20 MiB: no digest
      .File("C:\\empty.exe", "");
  {
    auto p = Online();
    TestHttpServer server(Answer("6"));
    ASSERT_TRUE(server.Running());
    ScopedLookupUrl url(server.Url(""));
    uint32_t level = 77;
    EXPECT_EQ(LookupFileOnline("C:\\big.bin", &level), 0);
    EXPECT_EQ(LookupFileOnline("C:\\empty.exe", &level), 0);
    EXPECT_EQ(LookupFileOnline("C:\\missing.exe", &level), 0);
    EXPECT_EQ(LookupFileOnline(nullptr, &level), 0);
    {
      ScopedLookupUrl notHttp("ftp://127.0.0.1:" + std::to_string(server.Port()));
      EXPECT_EQ(LookupFileOnline(kFile, &level), 0);
    }
    EXPECT_EQ(level, 77u);
    EXPECT_TRUE(server.Requests().empty());
  }
}

// A machine directory describes another computer: whatever its adapters say,
// the lookup's request leaves from this host, which can send it.
TEST_F(FileLookupTest, TheMachinesAdaptersDoNotKeepTheLookupFromAsking) {
  builder.File(kFile, kFileBytes)
      .Json("/adapters", nlohmann::json::array({{{"name", "{LAN}"}, {"gateways", nlohmann::json::array()}}}));
  auto p = Online();
  EXPECT_EQ(IsOnline(), 1);
  TestHttpServer server(Answer("6"));
  ASSERT_TRUE(server.Running());
  ScopedLookupUrl url(server.Url(""));
  uint32_t level = 77;
  EXPECT_EQ(LookupFileOnline(kFile, &level), 1);
  EXPECT_EQ(level, 6u);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// An offline installation has no network of its own; asked about one of its
// files, the lookup asks from this host all the same.
TEST_F(FileLookupTest, AnOfflineInstallationsFileIsLookedUpFromThisHost) {
  offline_test::OfflineTree tree;
  tree.AddStandard();
  tree.AddFile("tools/probe.exe", kFileBytes);
  std::string error;
  auto opened = machine::OpenOfflineInstallation(tree.Root(), "", &error);
  ASSERT_TRUE(opened) << error;
  ScopedPlatform p(std::move(opened));
  TestHttpServer server(Answer("4"));
  ASSERT_TRUE(server.Running());
  ScopedLookupUrl url(server.Url(""));
  uint32_t level = 77;
  EXPECT_EQ(LookupFileOnline(kFile, &level), 1);
  EXPECT_EQ(level, 4u);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(server.Requests()[0].path.find("&path=C%3A%5Ctools%5Cprobe%2Eexe&"), std::string::npos);
}

// A network whose connection state and adapters a test chooses; its page
// fetch counts the requests and always answers "6".
class StatedNetwork final : public platform::INetwork {
 public:
  bool stateRead = false;
  uint32_t flags = 0;
  long adaptersError = platform::kErrorSuccess;
  std::vector<std::string> gateways;
  int fetches = 0;

  bool TcpTable(std::vector<platform::TcpRow>* rows) override {
    rows->clear();
    return true;
  }
  bool UdpTable(std::vector<platform::UdpRow>* rows) override {
    rows->clear();
    return true;
  }
  bool GetConnectedState(uint32_t* state) override {
    *state = flags;
    return stateRead;
  }
  long GetAdapterGateways(std::vector<std::string>* list) override {
    *list = adaptersError == platform::kErrorSuccess ? gateways : std::vector<std::string>{};
    return adaptersError;
  }
  bool FetchPageHead(const std::string&, size_t, unsigned, std::string* head) override {
    ++fetches;
    *head = "6";
    return true;
  }
};

class StatedNetworkPlatform final : public testing::TestPlatform {
 public:
  using TestPlatform::TestPlatform;
  platform::INetwork& Network() override { return network; }
  StatedNetwork network;
};

struct OnlineCase {
  bool stateRead;
  uint32_t flags;
  long adaptersError;
  std::vector<std::string> gateways;
  int online;
  const char* why;
};

TEST(IsOnline, TheConnectionStateThenTheAdaptersGateways) {
  const OnlineCase cases[] = {
      {true, 1, 0, {}, 1, "a modem connection"},
      {true, 2, 0, {}, 1, "a LAN connection"},
      {true, 4, 0, {}, 1, "a proxy"},
      {true, 0x20 | 0x10, 0, {}, 0, "offline, with remote access installed: no connection flag"},
      {true, 0x20, 0, {"", "192.168.1.1"}, 1, "no connection flag, but an adapter has a gateway"},
      {false, 7, 0, {}, 0, "the flags of a failed call are not read"},
      {false, 0, 0, {"", "10.0.0.1"}, 1, "a later adapter's gateway counts"},
      {false, 0, 0, {"", ""}, 0, "adapters without a gateway"},
      {false, 0, 0, {}, 0, "no adapters"},
      {false, 0, 232, {"10.0.0.1"}, 0, "the adapters cannot be listed"},
  };
  MachineBuilder builder;
  builder.File(kFile, kFileBytes);
  for (const OnlineCase& c : cases) {
    SCOPED_TRACE(c.why);
    auto owned = std::make_unique<StatedNetworkPlatform>(builder.Open());
    StatedNetwork& network = owned->network;
    network.stateRead = c.stateRead;
    network.flags = c.flags;
    network.adaptersError = c.adaptersError;
    network.gateways = c.gateways;
    ScopedPlatform p(std::move(owned));
    EXPECT_EQ(IsOnline(), c.online);
    // Offline, the lookup sends nothing and leaves the level alone.
    uint32_t level = 77;
    EXPECT_EQ(LookupFileOnline(kFile, &level), c.online);
    EXPECT_EQ(level, c.online ? 6u : 77u);
    EXPECT_EQ(network.fetches, c.online);
  }
}

TEST(LookupAddress, TheSettingMustBeAnHttpAddress) {
  {
    ScopedLookupUrl url("https://lookup.example/base/");
    EXPECT_EQ(LookupServiceAddress(), "https://lookup.example/base");
    EXPECT_EQ(LookupRequestAddress(std::string(32, 'a'), "C:\\a b", 7),
              "https://lookup.example/base/box_result.html?md5=" + std::string(32, 'a') +
                  "&mid=&path=C%3A%5Ca+b&classes=0&fm=1002&CurTime=7");
  }
  for (const char* refused : {"ftp://lookup.example", "lookup.example", "https://a b.example",
                              "https://a.example/\r\nX: y"}) {
    ScopedLookupUrl url(refused);
    EXPECT_EQ(LookupServiceAddress(), "") << refused;
    EXPECT_EQ(LookupRequestAddress(std::string(32, 'a'), "C:\\a", 1), "") << refused;
  }
  unsetenv("TALVOR_LOOKUP_URL");
  EXPECT_EQ(LookupServiceAddress().rfind("https://", 0), 0u);  // the build's default is HTTPS
}

TEST(LookupAddress, TheEncodedPathStopsBeforeAPieceThatDoesNotFit) {
  EXPECT_EQ(FormEncodePath("Az09 _-"), "Az09+%5F%2D");
  EXPECT_EQ(FormEncodePath(std::string(1022, 'a') + "\xFF").size(), 1022u);
  EXPECT_EQ(FormEncodePath(std::string(400, '\xFF')), [] {
    std::string escapes;
    for (int i = 0; i < 341; ++i) escapes += "%FF";
    return escapes;
  }());
}

// The queries ask the lookup only in a cloud query mode, and an answer of
// "unknown" lets them go on to the library.
TEST_F(FileLookupTest, TheQueriesLookOnlineOnlyInACloudQueryMode) {
  builder.File(kFile, kFileBytes).EngineFile("LibRun.dat", testing::LibRunImage("{probe},{工具},{1}\r\n"));
  auto p = Online();
  CRunModule run;
  uint32_t level = 77;
  {
    TestHttpServer server(Answer("5"));
    ScopedLookupUrl url(server.Url(""));
    EXPECT_EQ(RunLevelQuery(run, "probe", &level, kFile), 1);
    EXPECT_EQ(level, 1u);  // the library's level: the default mode stays local
    EXPECT_TRUE(server.Requests().empty());

    Settings().scanQueryMode = QUERY_BOTH;
    EXPECT_EQ(RunLevelQuery(run, "probe", &level, kFile), 1);
    EXPECT_EQ(level, 5u);
    EXPECT_EQ(server.Requests().size(), 1u);
    CSrvModule srv;
    EXPECT_EQ(ServerLevelQuery(srv, "probe", kFile, &level), 1);
    EXPECT_EQ(level, 5u);
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(RunLevelQuery(run, "probe", &level, nullptr), 1);  // no file: nothing to look up
    EXPECT_EQ(server.Requests().size(), 2u);
  }
  for (const char* unknown : {"3", "9"}) {
    TestHttpServer server(Answer(unknown));
    ScopedLookupUrl url(server.Url(""));
    Settings().scanQueryMode = QUERY_CLOUD;
    EXPECT_EQ(RunLevelQuery(run, "probe", &level, kFile), 1) << unknown;
    EXPECT_EQ(level, 1u) << unknown;
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// The trust library of the next test: the suite's own signature on own.exe,
// the general trust on trusted.exe.
uint32_t CheckTrust(const char* path) { return std::string(path) == "C:\\trusted.exe"; }
uint32_t ValidateSign(const char* path) { return std::string(path) == "C:\\own.exe"; }
void* TrustEntry(const char* name) {
  const std::string entry = name;
  if (entry == "CheckFileTrustA" || entry == "CheckFileTrustW") return reinterpret_cast<void*>(&CheckTrust);
  if (entry == "ValidateKovoResourceSignA") return reinterpret_cast<void*>(&ValidateSign);
  return nullptr;
}

// The suite's signature answers before the lookup is asked; the lookup
// answers before the general trust check, which has its turn when the
// service does not know the file.
TEST_F(FileLookupTest, TheLookupComesBetweenTheTwoTrustChecks) {
  builder.File("C:\\own.exe", "MZ own").File("C:\\trusted.exe", "MZ trusted").EngineFile("Kovoverify.dll", "stand-in");
  auto p = Online();
  const machine::BuiltinGetProc previous = machine::FindBuiltinHelper("kovoverify.dll");
  machine::RegisterBuiltinHelper("kovoverify.dll", &TrustEntry);
  Settings().scanQueryMode = QUERY_BOTH;
  CRunModule run;
  CSrvModule srv;
  uint32_t level = 77;
  {
    TestHttpServer server(Answer("5"));
    ScopedLookupUrl url(server.Url(""));
    EXPECT_EQ(RunLevelQuery(run, "x", &level, "C:\\own.exe"), 1);
    EXPECT_EQ(level, 1u);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(RunLevelQuery(run, "x", &level, "C:\\trusted.exe"), 1);
    EXPECT_EQ(level, 5u);
    EXPECT_EQ(ServerLevelQuery(srv, "x", "C:\\trusted.exe", &level), 1);
    EXPECT_EQ(level, 5u);
    EXPECT_EQ(server.Requests().size(), 2u);
  }
  {
    TestHttpServer server(Answer("9"));
    ScopedLookupUrl url(server.Url(""));
    EXPECT_EQ(RunLevelQuery(run, "x", &level, "C:\\trusted.exe"), 1);
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
  if (previous) machine::RegisterBuiltinHelper("kovoverify.dll", previous);
}

}  // namespace
}  // namespace talvor
