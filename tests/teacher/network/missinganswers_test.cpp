// The record of answers the console does not have: what each event does to
// it, what survives a console started again, and that a store that fails
// never turns a student normal.
#include "teacher/network/missinganswers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "teacher/database/database.h"
#include "teacher/network/netparts.h"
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

// A reception cut off records the package refused, and the machine, which
// still holds it, names it held at the hand-in: one package missing, in the
// session's count and in the student's, until it arrives.
TEST(MissingAnswers, APackageRefusedAndNamedHeldCountsOnce) {
  StoreData data;
  auto record = std::make_unique<MissingAnswers>(std::make_unique<FakeStore>(data));
  record->Refused("9001", "E1", kUid, Package("12"));
  record->Reported("9001", "E1", Listing({{Kind::kPackage, Package("12")}, {Kind::kRecording, "13"}}));
  record->Reported("9001", "E1", Listing({{Kind::kPackage, Package("12")}}));
  EXPECT_EQ(record->MissingPackages("E1"), 1);
  EXPECT_EQ(record->Count("E1", kUid), 2);
  record = std::make_unique<MissingAnswers>(std::make_unique<FakeStore>(data));
  EXPECT_EQ(record->MissingPackages("E1"), 1);
  EXPECT_EQ(record->Count("E1", kUid), 2);
  EXPECT_TRUE(record->Arrived("E1", kUid, Package("12"), nullptr));
  EXPECT_EQ(record->MissingPackages("E1"), 0);
  EXPECT_EQ(record->Count("E1", kUid), 1);
}

// The machine names a package held when it has no word of the console on
// it, whatever the console did with it. Each order of the package's arrival
// and the names, as the console sees them: a name of a package it holds
// (stored before the name came, at an earlier hand-in or by an earlier
// console) is no gap and settles what an earlier name of it left; a name of
// one it does not hold waits for the package. A training's name is of the
// student's current round: a package of that name stored before he trained
// again, or one that a console started again cannot place in a round, is
// not it. A training takes a package out of its place once its results are
// posted: one posted in his current round is held all the same, also by a
// console started again, and one taken out for any other reason is not.
TEST(MissingAnswers, APackageNamedHeldIsSettledByWhatTheConsoleHolds) {
  struct Case {
    const char* order;
    bool training;
    // "stored <item>", "placed <item>" (in its place, its arrival not
    // told), "scored <item>" (its results posted, and taken out of its
    // place), "removed <item>" (taken out, its results not posted), "held
    // <item>", "restart", "trains again" and "another trains again"
    std::vector<std::string> events;
    std::vector<AnswerGap> left;
  };
  const AnswerGap held12{kUid, GapKind::kHeld, Package("12")};
  const AnswerGap held13{kUid, GapKind::kHeld, Package("13")};
  const std::vector<Case> cases = {
      {"the package stored, then named held", false, {"stored 12", "held 12"}, {}},
      {"named held, then the package stored", false, {"held 12", "stored 12"}, {}},
      {"named held at each hand-in of a package stored", false, {"stored 12", "held 12", "held 12", "held 12"}, {}},
      {"named held by a console started again after it stored it", false, {"stored 12", "restart", "held 12"}, {}},
      {"named held, restarted, then the package held here", false, {"held 12", "restart", "placed 12", "held 12"}, {}},
      {"another package of the student stored", false, {"stored 13", "held 12"}, {held12}},
      {"named held and never sent", false, {"held 12", "held 13"}, {held12, held13}},
      {"an exam's student trains no round", false, {"stored 12", "trains again", "held 12"}, {}},
      {"a training: stored in his round, then named held", true, {"stored 12", "held 12", "held 12"}, {}},
      {"a training: named held, then stored", true, {"held 12", "stored 12", "held 12"}, {}},
      {"a training: the last round's package in place", true, {"stored 12", "trains again", "held 12"}, {held12}},
      {"a training: the new round's package then stored",
       true,
       {"stored 12", "trains again", "held 12", "stored 12", "held 12"},
       {}},
      {"a training: stored again in the new round", true, {"stored 12", "trains again", "stored 12", "held 12"}, {}},
      {"a training: another student trains again", true, {"stored 12", "another trains again", "held 12"}, {}},
      {"a training: a console started again cannot tell the round",
       true,
       {"stored 12", "restart", "held 12"},
       {held12}},
      {"a training: the package comes again to the console started again",
       true,
       {"stored 12", "restart", "held 12", "stored 12", "held 12"},
       {}},
      {"a training: in place, its arrival not told", true, {"placed 12", "held 12"}, {held12}},
      {"a training: stored, named held, scored and taken out, named held again",
       true,
       {"stored 12", "held 12", "scored 12", "held 12"},
       {}},
      {"a training: scored and taken out before it is named held", true, {"stored 12", "scored 12", "held 12"}, {}},
      {"a training: scored, then named held to a console started again",
       true,
       {"stored 12", "scored 12", "restart", "held 12"},
       {}},
      {"a training: scored in the last round", true, {"stored 12", "scored 12", "trains again", "held 12"}, {held12}},
      {"a training: taken out unscored", true, {"stored 12", "removed 12", "held 12"}, {held12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    StoreData data;
    std::set<std::string> placed;  // the console's upload folder
    auto holds = [&placed](const std::string& examId, const std::string& examNo, int32_t uid,
                           const std::string& name) {
      return examId == "9001" && examNo == "E1" && uid == kUid && placed.count(name) != 0;
    };
    auto inRounds = [&c] { return c.training; };
    // Results posted in the student's current round, as the scoring record
    // and the upload rows tell them (they outlive a console started again).
    std::set<std::string> posted;
    auto postedNow = [&posted](const std::string& examId, const std::string& examNo, int32_t uid,
                               const std::string& name) {
      return examId == "9001" && examNo == "E1" && uid == kUid && posted.count(name) != 0;
    };
    auto console = [&] {
      return std::make_unique<MissingAnswers>(std::make_unique<FakeStore>(data), holds, inRounds, postedNow);
    };
    auto record = console();
    for (const std::string& event : c.events) {
      const std::string item = event.substr(event.find(' ') + 1);
      if (event.rfind("stored", 0) == 0) {
        placed.insert(Package(item));
        record->Arrived("E1", kUid, Package(item), nullptr);
      } else if (event.rfind("placed", 0) == 0) {
        placed.insert(Package(item));
      } else if (event.rfind("scored", 0) == 0) {
        posted.insert(Package(item));
        placed.erase(Package(item));
      } else if (event.rfind("removed", 0) == 0) {
        placed.erase(Package(item));
      } else if (event.rfind("held", 0) == 0) {
        record->Reported("9001", "E1", Listing({{Kind::kPackage, Package(item)}}));
      } else if (event == "trains again") {
        posted.clear();
        record->TrainsAgain(kUid);
      } else if (event == "another trains again") {
        record->TrainsAgain(kUid + 1);
      } else {
        record = console();
      }
    }
    EXPECT_EQ(record->Gaps("E1", kUid), c.left);
    EXPECT_EQ(record->MissingPackages("E1"), static_cast<int32_t>(c.left.size()));
    EXPECT_EQ(console()->Gaps("E1", kUid), c.left);
  }
}

// Only a package named held is looked for: a recording or an item the
// machine could not write is missing whatever packages the console holds.
TEST(MissingAnswers, UnwrittenAnswersAreMissingWhateverTheConsoleHolds) {
  MissingAnswers record(nullptr, [](const std::string&, const std::string&, int32_t, const std::string&) {
    return true;
  });
  record.Reported("9001", "E1", Listing({{Kind::kRecording, "13"}, {Kind::kItem, "14"}, {Kind::kPackage, Package("15")}}));
  EXPECT_EQ(record.Gaps("E1", kUid),
            (std::vector<AnswerGap>{{kUid, GapKind::kRecording, "13"}, {kUid, GapKind::kItem, "14"}}));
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

// What the console takes as a package it holds: the student's package of the
// session in its place in that session's upload folder, nothing else.
TEST(MissingAnswers, TheUploadFolderHoldsOnlyThePackageInItsPlace) {
  testsupport::TempDir folder;
  const std::string before = classroom::ProgramFolder();
  classroom::SetProgramFolder(folder.path());
  const std::string place = folder.path() + "/upload/9001/E1/";
  std::filesystem::create_directories(place + Package("13"));
  std::ofstream(place + Package("12")) << "PK";
  std::ofstream(place + "9001_E1_0_8_12.zip") << "PK";
  std::filesystem::create_directories(folder.path() + "/upload/9001/E2");
  std::ofstream(folder.path() + "/upload/9001/E2/9001_E2_0_7_12.zip") << "PK";
  struct Case {
    const char* what;
    std::string examNo;
    int32_t uid;
    std::string name;
    bool held;
  };
  const std::vector<Case> cases = {
      {"the package in its place", "E1", kUid, Package("12"), true},
      {"a package not received", "E1", kUid, Package("14"), false},
      {"a folder under the package's name", "E1", kUid, Package("13"), false},
      {"another student's package, named by this one", "E1", kUid, "9001_E1_0_8_12.zip", false},
      {"the package named by another student", "E1", 8, Package("12"), false},
      {"another session's package", "E1", kUid, "9001_E2_0_7_12.zip", false},
      {"a name that leaves the folder", "E1", kUid, "../E2/9001_E2_0_7_12.zip", false},
      {"no package name", "E1", kUid, "answers.zip", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classroom::UploadFolderHolds("9001", c.examNo, c.uid, c.name), c.held) << c.what;
  }
  classroom::SetProgramFolder(before);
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
