// Record texts: records of a scan share the texts they repeat, so one
// record's texts must outlive any other record, and every record keeps the
// text it was given whatever is set or dropped after it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/hijack_record.h"

namespace talvor {
namespace {

TEST(RecordTexts, ARecordKeepsItsTextsWhenRecordsSharingThemAreGone) {
  std::vector<HIJACK_INFO*> records;
  for (int i = 0; i < 3; ++i) {
    HIJACK_INFO* record = CreateRecord();
    SetText(record->keyPath, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    SetText(record->name, "Entry" + std::to_string(i));
    records.push_back(record);
  }
  DestroyRecord(records[0]);
  SetText(records[1]->keyPath, "another key");
  // Enough other texts to push the shared one out of every recent slot.
  HIJACK_INFO* churn = CreateRecord();
  for (int i = 0; i < 5000; ++i) SetTextF(churn->data, "text %d", i);
  DestroyRecord(churn);
  EXPECT_STREQ(Text(records[2]->keyPath), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_STREQ(Text(records[1]->keyPath), "another key");
  EXPECT_STREQ(Text(records[2]->name), "Entry2");
  DestroyRecord(records[1]);
  DestroyRecord(records[2]);
}

TEST(RecordTexts, SettingAFieldToItsOwnOrASharedTextKeepsIt) {
  HIJACK_INFO* a = CreateRecord();
  HIJACK_INFO* b = CreateRecord();
  SetText(a->description, "shared");
  SetText(b->description, Text(a->description));
  SetText(a->description, Text(a->description));
  SetText(b->details[3], Text(b->description));
  SetText(a->description, "");
  EXPECT_STREQ(Text(a->description), "");
  EXPECT_STREQ(Text(b->description), "shared");
  EXPECT_STREQ(Text(b->details[3]), "shared");
  DestroyRecord(a);
  EXPECT_STREQ(Text(b->details[3]), "shared");
  DestroyRecord(b);
}

TEST(RecordTexts, RecordsMadeOnAThreadThatEndedKeepTheirTexts) {
  std::vector<HIJACK_INFO*> records(2);
  std::thread maker([&records] {
    for (HIJACK_INFO*& record : records) {
      record = CreateRecord();
      InitRecord(2, record, "O4");
      SetText(record->repairMethod, "delete");
    }
  });
  maker.join();
  SetText(records[0]->repairMethod, "delete");  // the same text, set on this thread
  for (HIJACK_INFO* record : records) {
    EXPECT_STREQ(Text(record->groupCode), "O4");
    EXPECT_STREQ(Text(record->repairMethod), "delete");
  }
  DestroyRecord(records[1]);
  EXPECT_STREQ(Text(records[0]->groupCode), "O4");
  DestroyRecord(records[0]);
}

TEST(RecordTexts, TextsOfEveryLengthInTheSameSlotsStayApart) {
  // Texts that are prefixes of each other, long and short, meet in the
  // recent slots; each record keeps exactly its own.
  std::vector<HIJACK_INFO*> records;
  const std::string longest(600, 'k');
  for (size_t length = 0; length <= longest.size(); length += 3) {
    for (size_t from : {size_t{0}, longest.size()}) {
      HIJACK_INFO* record = CreateRecord();
      SetText(record->keyPath, longest.substr(0, from ? longest.size() - length : length));
      records.push_back(record);
    }
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t length = i / 2 * 3;
    EXPECT_EQ(std::string(Text(records[i]->keyPath)), i % 2 ? longest.substr(0, longest.size() - length) : longest.substr(0, length));
  }
  for (HIJACK_INFO* record : records) DestroyRecord(record);
}

}  // namespace
}  // namespace talvor
