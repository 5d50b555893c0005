// The upload: the machine text of a described machine, the form, the key
// and number, and the exchange with servers the test starts on 127.0.0.1.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/engine.h"
#include "library/base64.h"
#include "library/md5.h"
#include "platform/machine/machine_builder.h"
#include "report/machine_report.h"
#include "talvor/talvor.h"
#include "tests/support/http_test_server.h"

namespace talvor {
namespace {

using platform::kHkeyLocalMachine;
using testing::TestHttpServer;
using testing::TestServerOptions;

constexpr char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Splits at CRLF and keeps empty lines, since blocks are separated by them. A final CRLF adds no
// extra line: "a\r\n\r\nb\r\n" gives "a", "" and "b". A last line without CRLF is kept too.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Splits at "&" and then at the first "=", so the "=" padding of a Base64 value stays in the
// value. Nothing is percent-decoded. For a field without "=", npos + 1 wraps to 0 and the whole
// field becomes its own value.
std::map<std::string, std::string> FormFields(const std::string& body) {
  std::map<std::string, std::string> fields;
  std::stringstream stream(body);
  std::string field;
  while (std::getline(stream, field, '&')) {
    const size_t equals = field.find('=');
    fields[field.substr(0, equals)] = field.substr(equals + 1);
  }
  return fields;
}

// Lower-case hex, computed apart from the report code so that keys can be checked against it. Each
// snprintf writes two digits and a terminator that the next one overwrites; the last terminator
// lands at index 32, hence 33 bytes.
std::string Md5Hex(const std::string& text) {
  uint8_t digest[16];
  Md5(text.data(), text.size(), digest);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// Holds the described machine that the composing and posting tests share. The constructor
// describes the system, memory, software and URL cache; a test adds the user's details or more
// items before it opens the machine.
class UploadTest : public ::testing::Test {
 protected:
  UploadTest() {
    m_builder.String(kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName",
                     "Microsoft Windows XP");
    m_builder.String(kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CSDVersion",
                     "Service Pack 3");
    m_builder.String(kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer", "Version", "8.0.6001.18702");
    m_builder.String(kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer", "Build", "86001");
    // 2147483648 is 2 * 2^30 and 1610612736 is 1.5 * 2^30, which the header shows as 2.00GB and
    // 1.50GB.
    m_builder.Json("/memory", {{"totalPhysical", 2147483648ull}, {"availablePhysical", 1610612736ull}});
    m_builder.String(kHkeyLocalMachine, std::string(kUninstall) + "\\7-Zip", "DisplayName", "7-Zip 9.20");
    m_builder.String(kHkeyLocalMachine, std::string(kUninstall) + "\\7-Zip", "DisplayVersion", "9.20");
    m_builder.String(kHkeyLocalMachine, std::string(kUninstall) + "\\7-Zip", "Publisher", "Igor Pavlov");
    m_builder.Key(kHkeyLocalMachine, std::string(kUninstall) + "\\KB123456");  // no name: no line
    m_builder.String(kHkeyLocalMachine, std::string(kUninstall) + "\\QQ", "DisplayName", "腾讯QQ");
    // One program and one cabinet, so the history block has lines of two kinds. They appear just
    // when the user's details ask for them.
    m_builder.Json("/urlCache", {{{"url", "http://dl.example/setup.exe"}}, {{"url", "http://dl.example/a.cab"}}});
  }
  // Has to be called before the machine is opened. The loop over the URL key calls it once per
  // case and relies on the new text taking the place of the old.
  void UserDetails(const std::string& ini) { m_builder.EngineFile("userrpt.ini", ini); }
  // Opens the machine for this one text and closes it on return, so a test may change the builder
  // and call it again.
  std::string MachineText() {
    machine::ScopedPlatform platform(m_builder.Open());
    EngLoad(nullptr, 0);  // no items of an earlier test in this process
    return ComposeMachineText(Engine());
  }
  // The header lines up to FormVersion, which do not depend on the items.
  static std::vector<std::string> HeaderOf(const std::vector<std::string>& lines) {
    std::vector<std::string> header;
    for (const auto& line : lines) {
      if (line.rfind("C3 - ", 0) == 0) continue;  // the engine folder's own files
      header.push_back(line);
      if (line == "FormVersion: 1.2") break;
    }
    return header;
  }
  machine::MachineBuilder m_builder;
};

TEST_F(UploadTest, WithoutItemsTheTextHoldsHeaderSoftwareAndUser) {
  // Each key tries one reading rule: spaces around a value are trimmed (QQ), an empty value gives
  // no line (MSN), and enclosing quotes are dropped (MAIL).
  UserDetails("[EXINFO]\r\nstatus=slow and popups\r\nQQ = 12345 \r\nMSN=\r\nMAIL=\"a@b.example\"\r\nTEL=555\r\n");
  const std::vector<std::string> lines = Lines(MachineText());
  const std::vector<std::string> header = {"C0 - OS:Microsoft Windows XP Service Pack 3",
                                           "C1 - IE:8.0.6001.18702 Build:86001 ",
                                           "C2 - MEM: ALL:2.00GB - FREE:1.50GB", "FormVersion: 1.2"};
  EXPECT_EQ(HeaderOf(lines), header);
  // After the header: the empty module and driver block, then software and user.
  std::vector<std::string> rest(lines.begin() + (std::find(lines.begin(), lines.end(), "FormVersion: 1.2") - lines.begin()) + 1,
                                lines.end());
  // The two empty strings are the module and driver block with nothing in it. An entry without
  // version and publisher keeps its separators, so the columns of a software line stay in place.
  const std::vector<std::string> expected = {"",
                                             "",
                                             "U1 - SOFTE:7-Zip 9.20|9.20|Igor Pavlov|",
                                             "U1 - SOFTE:腾讯QQ|||",
                                             "U2 - STATUS:slow and popups",
                                             "U2 - QQ:12345",
                                             "U2 - MAIL:a@b.example",
                                             "U2 - TEL:555"};
  EXPECT_EQ(rest, expected);
}

TEST_F(UploadTest, TheUrlKeyBeginningWithOneAddsTheHistoryBlock) {
  // The value's first character decides: 1 and 10 switch the block on, 0, yes and an empty value
  // don't. Section and key match in any letter case, and a 1 under another key or section has no
  // effect.
  const struct {
    const char* ini;
    bool history;
  } cases[] = {{"[EXINFO]\r\nURL=1\r\n", true},  {"[EXINFO]\r\nURL=10\r\n", true},
               {"[exinfo]\r\nurl=1\r\n", true},  {"[EXINFO]\r\nURL=0\r\n", false},
               {"[EXINFO]\r\nURL=yes\r\n", false}, {"[EXINFO]\r\nURL=\r\n", false},
               {"[EXINFO]\r\nTEL=1\r\n", false}, {"[OTHER]\r\nURL=1\r\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    UserDetails(c.ini);
    const std::string text = MachineText();
    const bool hasBlock = text.find("O43 - EXE:http://dl.example/setup.exe\r\nO43 - CAB:http://dl.example/a.cab\r\n") !=
                          std::string::npos;
    EXPECT_EQ(hasBlock, c.history);
    // Looks for the bare prefix, so that a partial block would be noticed as well.
    if (!c.history) EXPECT_EQ(text.find("O43"), std::string::npos);
  }
}

TEST_F(UploadTest, AHistoryBlockTooLargeForItsRoomIsLeftOut) {
  nlohmann::json many = nlohmann::json::array();
  const std::string path(200, 'p');
  // Each address is over 200 characters long, so 200 of them outgrow the room for the block while
  // every single line would still fit.
  for (int i = 0; i < 200; ++i) many.push_back({{"url", "http://dl.example/" + path + std::to_string(i) + ".exe"}});
  m_builder.Json("/urlCache", many);  // about 44000 bytes of O43 lines
  UserDetails("[EXINFO]\r\nURL=1\r\nTEL=555\r\n");
  const std::string text = MachineText();
  EXPECT_EQ(text.find("O43"), std::string::npos);
  // The block is dropped as a whole and the text goes on: the user's lines, which come later, must
  // still be there.
  EXPECT_NE(text.find("U2 - TEL:555\r\n"), std::string::npos);
}

TEST(UploadAddress, SchemesAndHosts) {
  // A given scheme may be in any letter case and is written back in lower case; a missing one
  // becomes https. The ports 0, 99999 and 8o are refused, as are an empty host, a single slash, a
  // space and an empty address.
  const struct {
    const char* given;
    const char* url;  // null: refused
  } cases[] = {
      {"https://r.example/report.php", "https://r.example/report.php"},
      {"http://r.example:8080/report.php", "http://r.example:8080/report.php"},
      {"HTTP://r.example/", "http://r.example/"},
      {"r.example/report.php", "https://r.example/report.php"},  // never plain HTTP by default
      {"r.example:81", "https://r.example:81"},
      {"ftp://r.example/report.php", nullptr},
      {"file:///etc/passwd", nullptr},
      {"http:/r.example/", nullptr},
      {"https:///report.php", nullptr},
      {"https://r.example:99999/report.php", nullptr},  // a port the client cannot use
      {"r.example:0/report.php", nullptr},
      {"http://r.example:8o/", nullptr},
      {"", nullptr},
      {"http://r.example/a b", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::string url, error;
    const bool ok = UploadAddress(c.given, &url, &error);
    // The error text is printed here if a good address is refused. For a refused address it must
    // not be empty, which is checked below.
    EXPECT_EQ(ok, c.url != nullptr) << error;
    if (c.url) EXPECT_EQ(url, c.url);
    else EXPECT_FALSE(error.empty());
  }
}

TEST(UploadForm, FieldsKeyAndNumber) {
  const std::string form = ComposeUploadForm("C0 - OS:x \r\n", "https://r.example/report.php", "201206013600000");
  // The 12 bytes of the text give exactly 16 Base64 characters, so no padding appears. The key is
  // the MD5 of "0", the address and the number joined without separators.
  EXPECT_EQ(form, "report=QzAgLSBPUzp4IA0K&key=" + Md5Hex("0https://r.example/report.php201206013600000") +
                      "&number=201206013600000&u=0");
  // At most 200 characters go into the key.
  const std::string longUrl = "https://r.example/" + std::string(300, 'a');
  // The leading 0 counts towards the 200. Here the input is 1 + 318 + 1 = 320 characters long, so
  // the cut falls inside the address and the number no longer affects the key.
  EXPECT_EQ(UploadKey(longUrl, "1"), Md5Hex(("0" + longUrl + "1").substr(0, 200)));
  // An empty text still sends its field, with nothing between "report=" and "&key=".
  EXPECT_EQ(ComposeUploadForm("", "https://r.example/", "1").rfind("report=&key=", 0), 0u);
}

// Adds the exchange to the machine of UploadTest. Post leaves the text it expects and the reason
// of a failure in the members, for the test to check afterwards.
class UploadExchange : public UploadTest {
 protected:
  // Posts the machine's report to the server; the result and the requests.
  int Post(const TestHttpServer& server, unsigned timeout = 5) {
    machine::ScopedPlatform platform(m_builder.Open());
    EngLoad(nullptr, 0);  // no items of an earlier test in this process
    // Composed on the same open machine just before posting, so it can be compared with what the
    // server received.
    m_expectedText = ComposeMachineText(Engine());
    return PostMachineReport(Engine(), server.Url("/report.php").c_str(), &m_why, timeout);
  }
  std::string m_expectedText;
  std::string m_why;
};

TEST_F(UploadExchange, TheServerReceivesTheFormOverHttpAndHttps) {
  UserDetails("[EXINFO]\r\nMAIL=a@b.example\r\n");
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    TestServerOptions options;
    options.tls = tls;
    // A new server in each round, so the single request counted below belongs to this transport.
    TestHttpServer server(options);
    ASSERT_TRUE(server.Running());
    EXPECT_EQ(Post(server), 1) << m_why;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/report.php");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    auto fields = FormFields(requests[0].body);
    ASSERT_EQ(fields.size(), 4u);
    // The fields map loses the order of the fields, so the position of report is checked on the
    // raw body.
    EXPECT_EQ(requests[0].body.rfind("report=", 0), 0u);
    std::string text;
    ASSERT_TRUE(Base64Decode(fields["report"], &text));
    // Spelled out in full, because comparing with m_expectedText alone would accept a mistake made
    // by the composing code in both texts.
    const std::vector<std::string> expected = {"C0 - OS:Microsoft Windows XP Service Pack 3",
                                               "C1 - IE:8.0.6001.18702 Build:86001 ",
                                               "C2 - MEM: ALL:2.00GB - FREE:1.50GB",
                                               "FormVersion: 1.2",
                                               "",
                                               "",
                                               "U1 - SOFTE:7-Zip 9.20|9.20|Igor Pavlov|",
                                               "U1 - SOFTE:腾讯QQ|||",
                                               "U2 - MAIL:a@b.example"};
    EXPECT_EQ(Lines(text), expected);
    EXPECT_EQ(text, m_expectedText);
    // The machine's clock: 2012-06-01 02:00 UTC, tick count 3600000.
    EXPECT_EQ(fields["number"], "201206013600000");
    // The server's address is known only at run time, so the key is worked out again from the
    // address actually used.
    EXPECT_EQ(fields["key"], Md5Hex("0" + server.Url("/report.php") + "201206013600000"));
    EXPECT_EQ(fields["u"], "0");
  }
}

TEST_F(UploadExchange, FailuresOfTheServerAreNoUpload) {
  // Four ways to fail: an error status, a connection closed early, no answer at all and a
  // redirect. Each must give 0 and a reason.
  TestServerOptions status500;
  status500.mode = "status";
  status500.status = 500;
  TestServerOptions closeEarly;
  closeEarly.mode = "close";
  TestServerOptions hang;
  hang.mode = "hang";
  TestServerOptions redirect;
  redirect.mode = "redirect";
  redirect.location = "/elsewhere";
  const std::pair<const char*, TestServerOptions> cases[] = {
      {"500", status500}, {"closes early", closeEarly}, {"never answers", hang}, {"redirect", redirect}};
  for (const auto& [name, options] : cases) {
    SCOPED_TRACE(name);
    TestHttpServer server(options);
    ASSERT_TRUE(server.Running());
    // The shorter timeout keeps the case that never answers from holding up the run.
    EXPECT_EQ(Post(server, 2), 0);
    EXPECT_FALSE(m_why.empty());
    // Exactly one request in each case rules out both a second try and a visit to /elsewhere.
    EXPECT_EQ(server.Requests().size(), 1u) << "sent once, never to the redirect's target";
  }
}

TEST_F(UploadExchange, TheFormExportWritesOnlyWhenItFits) {
  machine::ScopedPlatform platform(m_builder.Open());
  // With no buffer the call returns the size it needs, terminator included. The form is composed
  // but not sent.
  const uint32_t needed = EngGetPostForm("http://127.0.0.1:9/report.php", nullptr, 0);
  ASSERT_GT(needed, 1u);
  // Filled with x so that an untouched buffer can be told from a written one.
  std::vector<char> buffer(needed, 'x');
  // One byte short: the answer is still the size needed, and the buffer must stay as it was
  // instead of receiving a cut form.
  EXPECT_EQ(EngGetPostForm("http://127.0.0.1:9/report.php", buffer.data(), needed - 1), needed);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(EngGetPostForm("http://127.0.0.1:9/report.php", buffer.data(), needed), needed);
  EXPECT_EQ(std::strlen(buffer.data()) + 1, needed);
  EXPECT_EQ(std::string(buffer.data()).rfind("report=", 0), 0u);
  // A refused address gives 0, which can't be mistaken for a size, as a composed form needs more
  // than one byte.
  EXPECT_EQ(EngGetPostForm("ftp://127.0.0.1/", buffer.data(), needed), 0u);
  EXPECT_EQ(EngPostTo("ftp://127.0.0.1/"), 0);
}

}  // namespace
}  // namespace talvor

namespace talvor {
namespace {

TEST_F(UploadTest, EachItemGivesTheLineOfItsModuleBeforeTheModuleBlock) {
  m_builder.String(platform::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Updater",
                   "C:\\Program Files\\Up\\up.exe");
  m_builder.File("C:\\Program Files\\Up\\up.exe", "MZ");
  machine::ScopedPlatform platform(m_builder.Open());
  // Loads just the module for Run entries, so the item lines come from it alone.
  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_RUN), 0);
  const std::vector<std::string> lines = Lines(ComposeMachineText(Engine()));
  const auto formVersion = std::find(lines.begin(), lines.end(), "FormVersion: 1.2");
  ASSERT_NE(formVersion, lines.end());
  // Guards the accesses to formVersion[1] and formVersion[2] below, which would otherwise run past
  // the end if lines were missing.
  ASSERT_GE(lines.end() - formVersion, 4);
  // The line gives the name, the data, the file path and the registry key. Just this beginning is
  // compared; what follows the last separator is left open.
  EXPECT_EQ(formVersion[1].rfind("O4 - AUTORUN:Updater|C:\\Program Files\\Up\\up.exe|C:\\Program Files\\Up\\up.exe|"
                                 "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run|",
                                 0),
            0u)
      << formVersion[1];
  EXPECT_EQ(formVersion[2], "");  // the module block follows
}

}  // namespace
}  // namespace talvor
