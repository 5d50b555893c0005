/*
 * Checks how the fields of a parsed record become named members and how an expected file is
 * compared with an entry's file. The readers fail when the name is empty or absent, and a missing
 * later field is read as an empty string. An empty expected file makes no demand in
 * ExpectedFileMatches.
 */
#include "library/name_records.h"

#include <gtest/gtest.h>

namespace talvor {
namespace {

TEST(NameRecords, FieldsByPositionWithTheExpectedFileLast) {
  RunLibraryRecord run;
  ASSERT_TRUE(ReadRunLibraryRecord({"ctfmon.exe", "input", "0", "%WinSystem%\\ctfmon.exe", "later"}, &run));
  EXPECT_EQ(run.description, "input");
  EXPECT_EQ(run.level, "0");
  EXPECT_EQ(run.expectedFile, "%WinSystem%\\ctfmon.exe");
  // Records of today's three fields expect no file.
  ASSERT_TRUE(ReadRunLibraryRecord({"old", "described"}, &run));
  // The same run object held "0" and a path before, so this also shows that old values are
  // cleared.
  EXPECT_EQ(run.level, "");
  EXPECT_EQ(run.expectedFile, "");
  EXPECT_FALSE(ReadRunLibraryRecord({"", "no name", "0"}, &run));
  EXPECT_FALSE(ReadRunLibraryRecord({}, &run));

  ServiceLibraryRecord service;
  ASSERT_TRUE(ReadServiceLibraryRecord({"RpcSs", "%System%\\svchost.exe", "rpc", "0", "%WinSystem%\\svchost.exe"},
                                       &service));
  EXPECT_EQ(service.path, "%System%\\svchost.exe");
  EXPECT_EQ(service.description, "rpc");
  EXPECT_EQ(service.level, "0");
  EXPECT_EQ(service.expectedFile, "%WinSystem%\\svchost.exe");
  ASSERT_TRUE(ReadServiceLibraryRecord({"Old", "%System%\\old.exe", "old", "0"}, &service));
  EXPECT_EQ(service.expectedFile, "");
}

TEST(NameRecords, AnExpectedFileNeverMatchesAnEntryWithoutFile) {
  EXPECT_TRUE(ExpectedFileMatches("", ""));
  EXPECT_TRUE(ExpectedFileMatches("", "C:\\any.exe"));
  EXPECT_FALSE(ExpectedFileMatches("C:\\a.exe", ""));
  EXPECT_FALSE(ExpectedFileMatches("*\\a.exe", ""));
}

}  // namespace
}  // namespace talvor
