// The record of answers the console does not have: what each event does to
// it, what survives a console started again, and that a store that fails
// never turns a student normal.
#include "teacher/network/missinganswers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "teacher/database/database.h"
#include "tests/support/tempdir.h"

namespace {

using classroom::AnswerGap;
using classroom::GapKind;
using classroom::MissingAnswers;
using Kind = proto::UnsentAnswersMsg::Kind;

// A store that outlives the record that uses it, as the database outlives a
// console; each operation can be made to fail.
struct StoreData {
  std::map<std::string, std::set<AnswerGap>> sessions;
  bool addFails = false, removeFails = false, readFails = false;
};

class FakeStore : public classroom::AnswerGapStore {
 public:
  explicit FakeStore(StoreData& data) : data_(data) {}
  bool Add(const std::string&, const std::string& examNo, const AnswerGap& gap) override {
    if (data_.addFails) return false;
    data_.sessions[examNo].insert(gap);
    return true;
  }
  bool Remove(const std::string& examNo, const AnswerGap& gap) override {
    if (data_.removeFails) return false;
    data_.sessions[examNo].erase(gap);
    return true;
  }
  std::optional<std::vector<AnswerGap>> Session(const std::string& examNo) override {
    if (data_.readFails) return std::nullopt;
    const auto& held = data_.sessions[examNo];
    return std::vector<AnswerGap>(held.begin(), held.end());
  }

 private:
  StoreData& data_;
};

constexpr int32_t kUid = 7;

proto::UnsentAnswersMsg Listing(std::vector<proto::UnsentAnswersMsg::Entry> entries) {
  proto::UnsentAnswersMsg m;
  m.uid = kUid;
  m.count = static_cast<int32_t>(entries.size());
  m.entries = std::move(entries);
  return m;
}

std::string Package(const std::string& item) { return "9001_E1_0_7_" + item + ".zip"; }

// One student's answers through a session: each event, and what the
// record then holds of him, also in a console started again over the same
// store. Only the answers themselves settle a gap: a package of the item
// settles the item, a recording only a package that carries one.
TEST(MissingAnswers, EachEventChangesTheRecordOnlyAsTheAnswersDo) {
  StoreData data;
  auto record = std::make_unique<MissingAnswers>(std::make_unique<FakeStore>(data));
  auto arrives = [&](const std::string& item, bool withRecording) {
    return record->Arrived("E1", kUid, Package(item), [withRecording] { return withRecording; });
  };
  struct Step {
    const char* event;
    std::function<void()> act;
    std::vector<AnswerGap> held;
  };
  const AnswerGap refused12{kUid, GapKind::kPackage, Package("12")};
  const AnswerGap recording13{kUid, GapKind::kRecording, "13"};
  const AnswerGap item14{kUid, GapKind::kItem, "14"};
  const AnswerGap unnamed{kUid, GapKind::kUnnamed, ""};
  const AnswerGap held15{kUid, GapKind::kHeld, Package("15")};
  const std::vector<Step> steps = {
      {"refused package", [&] { record->Refused("9001", "E1", kUid, Package("12")); }, {refused12}},
      {"report of unsaved items",
       [&] {
         record->Reported("9001", "E1", Listing({{Kind::kRecording, "13"}, {Kind::kItem, "14"}}));
       },
       {refused12, recording13, item14}},
      {"another session's refusal",
       [&] { record->Refused("9001", "E0", kUid, "9001_E0_0_7_12.zip"); },
       {refused12, recording13, item14}},
      {"an unrelated package", [&] { EXPECT_FALSE(arrives("11", true)); }, {refused12, recording13, item14}},
      {"the refused package", [&] { EXPECT_TRUE(arrives("12", false)); }, {recording13, item14}},
      {"item 13 without its recording", [&] { EXPECT_FALSE(arrives("13", false)); }, {recording13, item14}},
      {"console started again",
       [&] { record = std::make_unique<MissingAnswers>(std::make_unique<FakeStore>(data)); },
       {recording13, item14}},
      {"item 14", [&] { EXPECT_TRUE(arrives("14", false)); }, {recording13}},
      {"item 13 with a recording", [&] { EXPECT_TRUE(arrives("13", true)); }, {}},
      {"a report of a package the machine holds unsent",
       [&] {
         record->Reported("9001", "E1", Listing({{Kind::kPackage, Package("15")}}));
       },
       {held15}},
      {"console started again",
       [&] { record = std::make_unique<MissingAnswers>(std::make_unique<FakeStore>(data)); },
       {held15}},
      {"the held package", [&] { EXPECT_TRUE(arrives("15", false)); }, {}},
      {"a report that only counts",
       [&] {
         record->Reported("9001", "E1", proto::UnsentAnswersMsg{kUid, 2, {}});
       },
       {unnamed}},
      {"every package again",
       [&] {
         for (const char* item : {"11", "12", "13", "14"}) arrives(item, true);
       },
       {unnamed}},
      {"console started again",
       [&] { record = std::make_unique<MissingAnswers>(std::make_unique<FakeStore>(data)); },
       {unnamed}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.event);
    step.act();
    EXPECT_EQ(record->Gaps("E1", kUid), step.held);
    EXPECT_TRUE(record->Gaps("E1", kUid + 1).empty());
  }
  EXPECT_EQ(record->Gaps("E0", kUid).size(), 1u);
}

TEST(MissingAnswers, MissingPackagesCountsPackagesOfTheSessionOnly) {
  MissingAnswers record;
  record.Refused("9001", "E1", 7, "9001_E1_0_7_12.zip");
  record.Refused("9001", "E1", 8, "9001_E1_0_8_12.zip");
  record.Refused("9001", "E0", 7, "9001_E0_0_7_12.zip");
  record.Reported("9001", "E1", Listing({{Kind::kRecording, "13"}, {Kind::kPackage, "9001_E1_0_7_14.zip"}}));
  EXPECT_EQ(record.MissingPackages("E1"), 3);
  EXPECT_FALSE(record.NoPackageMissing("E1"));
  record.Arrived("E1", 8, "9001_E1_0_8_12.zip", nullptr);
  EXPECT_EQ(record.MissingPackages("E1"), 2);
}

// A write that fails is no settled gap: an added gap is held all the same,
// a removal that failed keeps it (in this console and the next), and a
// store that cannot be read leaves every student of the session missing
// answers until it can.
TEST(MissingAnswers, AFailingStoreNeverTurnsAStudentNormal) {
  StoreData data;
  MissingAnswers record(std::make_unique<FakeStore>(data));
  data.addFails = true;
  record.Refused("9001", "E1", kUid, Package("12"));
  EXPECT_EQ(record.Count("E1", kUid), 1);

  data.addFails = false;
  record.Refused("9001", "E1", kUid, Package("13"));
  data.removeFails = true;
  EXPECT_FALSE(record.Arrived("E1", kUid, Package("13"), nullptr));
  EXPECT_EQ(record.Count("E1", kUid), 2);
  MissingAnswers restarted(std::make_unique<FakeStore>(data));
  EXPECT_EQ(restarted.Count("E1", kUid), 1);

  data.readFails = true;
  MissingAnswers unreadable(std::make_unique<FakeStore>(data));
  EXPECT_GT(unreadable.Count("E1", kUid + 1), 0);
  EXPECT_FALSE(unreadable.Arrived("E1", kUid, Package("13"), nullptr));
  data.readFails = false;
  EXPECT_EQ(unreadable.Count("E1", kUid + 1), 0);
  EXPECT_EQ(unreadable.Count("E1", kUid), 1);
}

// The record in the console's database: a console started again over the
// same file knows what the last one was missing, before anyone sends again,
// a package the machine said it holds unsent included.
TEST(MissingAnswers, TheDatabaseKeepsTheRecordForAConsoleStartedAgain) {
  testsupport::TempDir folder;
  CDatabase* db = CDatabase::GetInstance();
  ASSERT_TRUE(db->Open(folder.path()));
  {
    MissingAnswers record(classroom::DatabaseGapStore());
    record.Refused("9001", "E1", kUid, Package("12"));
    record.Reported("9001", "E1", Listing({{Kind::kRecording, "13"}, {Kind::kPackage, Package("14")}}));
  }
  db->Close();
  ASSERT_TRUE(db->Open(folder.path()));
  MissingAnswers restarted(classroom::DatabaseGapStore());
  EXPECT_EQ(restarted.Gaps("E1", kUid),
            (std::vector<AnswerGap>{{kUid, GapKind::kPackage, Package("12")},
                                    {kUid, GapKind::kRecording, "13"},
                                    {kUid, GapKind::kHeld, Package("14")}}));
  EXPECT_EQ(restarted.MissingPackages("E1"), 2);
  EXPECT_TRUE(restarted.Arrived("E1", kUid, Package("12"), nullptr));
  EXPECT_TRUE(restarted.Arrived("E1", kUid, Package("14"), nullptr));
  db->Close();
  ASSERT_TRUE(db->Open(folder.path()));
  EXPECT_EQ(MissingAnswers(classroom::DatabaseGapStore()).Count("E1", kUid), 1);
  db->Close();
}

}  // namespace
