#include <gtest/gtest.h>

#include "tests/teacher/database/db_fixture.h"

namespace {

using DbSeats = DbTest;

SeatData Seat(int seatNo, const std::string& mac, int paperNo = 0) {
  SeatData s;
  s.seat_no = seatNo;
  s.paper_no = paperNo;
  s.ip_addr = "10.0.0." + std::to_string(seatNo);
  s.mac_addr = mac;
  return s;
}

std::vector<int> SeatNos(const std::vector<SeatData>& seats) {
  std::vector<int> nos;
  for (const SeatData& s : seats) nos.push_back(s.seat_no);
  return nos;
}

TEST_F(DbSeats, PlanIsDealtPapersAndCopiedOverTheWorkingTableByMac) {
  const char* macs[] = {"m1", "m2", "m3", "m4", "m5", "m6"};
  for (int i = 0; i < 6; ++i) {
    SeatData planned = Seat(10 + i, macs[i], 3);
    planned.ip_addr = "192.168.1." + std::to_string(i);
    ASSERT_TRUE(db.InsertSeatRecordSource(planned));
  }
  // Working rows: five known machines with other values and one stranger.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(db.InsertSeatReocrd(Seat(i + 1, macs[i], 2)));
  ASSERT_TRUE(db.InsertSeatReocrd(Seat(99, "stranger", 2)));

  db.ResetSeatRecordSource();
  std::vector<int> papers;
  {
    CSqliteStatement q = side.Compile("select paper_no from seat_record_source order by id;");
    while (q.Step()) papers.push_back(q.GetInt(0));
  }
  EXPECT_EQ(papers, (std::vector<int>{0, 1, 2, 3, 0, 1}));

  db.UpdateSource();
  std::vector<SeatData> working = db.GetSeatRecords();
  ASSERT_EQ(working.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(working[i].mac_addr, macs[i]);
    EXPECT_EQ(working[i].seat_no, 10 + i);
    EXPECT_EQ(working[i].paper_no, i % 4);
    EXPECT_EQ(working[i].ip_addr, "192.168.1." + std::to_string(i));
  }
  EXPECT_EQ(working[5].seat_no, 99);  // not in the plan: kept
  EXPECT_EQ(working[5].paper_no, 2);
  EXPECT_EQ(db.GetSeatRecordCount(), 6);
}

TEST_F(DbSeats, CopyingOneSeatLeavesTheOthers) {
  ASSERT_TRUE(db.InsertSeatRecordSource(Seat(1, "m1", 1)));
  ASSERT_TRUE(db.InsertSeatRecordSource(Seat(2, "m2", 2)));
  ASSERT_TRUE(db.InsertSeatReocrd(Seat(5, "m1", 0)));
  ASSERT_TRUE(db.InsertSeatReocrd(Seat(6, "m2", 0)));
  db.UpdateSourceBySeatNo(2);
  EXPECT_EQ(SeatNos(db.GetSeatRecords()), (std::vector<int>{5, 2}));
  EXPECT_EQ(db.GetPaperNoBySeatNo(2), 2);
  EXPECT_EQ(db.GetPaperNoBySeatNo(5), 0);
}

TEST_F(DbSeats, SeatNumbersAreNeverGivenTwice) {
  ASSERT_TRUE(db.InsertSeatReocrd(Seat(1, "m1")));
  ASSERT_TRUE(db.InsertSeatReocrd(Seat(2, "m2")));
  EXPECT_FALSE(db.InsertSeatReocrd(Seat(1, "m3")));
  EXPECT_FALSE(db.UpdateSeatNo("m2", 1));
  EXPECT_EQ(SeatNos(db.GetSeatRecords()), (std::vector<int>{1, 2}));
  EXPECT_TRUE(db.UpdateSeatNo("m2", 7));
  EXPECT_EQ(SeatNos(db.GetSeatRecords()), (std::vector<int>{1, 7}));

  ASSERT_TRUE(db.InsertSeatRecordSource(Seat(1, "m1")));
  ASSERT_TRUE(db.InsertSeatRecordSource(Seat(2, "m2")));
  EXPECT_FALSE(db.InsertSeatRecordSource(Seat(2, "m9")));
  EXPECT_FALSE(db.UpdateSeatNoSource("m1", 2));
  EXPECT_TRUE(db.UpdateSeatNoSource("m1", 3));
  EXPECT_EQ(Scalar("select seat_no from seat_record_source where mac_addr = 'm1';"), 3);
  // seat_record has its own numbers: 3 is free there only in the plan
  EXPECT_TRUE(db.GetSeatCountBySeatNo(7));
  EXPECT_FALSE(db.GetSeatSourceCountBySeatNo(7));
}

TEST_F(DbSeats, LookupsByMacAndSeat) {
  ASSERT_TRUE(db.InsertSeatReocrd(Seat(4, "aa:bb:cc:dd:ee:01", 2)));
  ASSERT_TRUE(db.InsertSeatReocrd(Seat(9, "it's-mine", 1)));
  ASSERT_TRUE(db.UpdatePaperNo(4, 3));

  struct Case {
    const char* mac;
    int seat;
  };
  const Case cases[] = {
      {"aa:bb:cc:dd:ee:01", 4}, {"AA:BB:CC:DD:EE:01", 0},  // compared exactly
      {"aa:bb:cc:dd:ee:02", 0}, {"it's-mine", 9},         {"x' or '1'='1", 0}, {"%", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(db.SeatNoByMac(c.mac), c.seat) << c.mac;
  EXPECT_EQ(db.GetPaperNoBySeatNo(4), 3);
  EXPECT_EQ(db.GetPaperNoBySeatNo(5), 0);
}

TEST_F(DbSeats, ClassLevelMacLookupUsesTheProcessObject) {
  TempFolder other;
  ASSERT_TRUE(CDatabase::GetInstance()->Open(other.Path()));
  ASSERT_TRUE(CDatabase::GetInstance()->InsertSeatReocrd(Seat(3, "m3")));
  EXPECT_EQ(CDatabase::GetSeatNoByMac("m3"), 3);
  EXPECT_EQ(CDatabase::GetSeatNoByMac("m4"), 0);
  CDatabase::GetInstance()->Close();
}

TEST_F(DbSeats, DeletesTouchOneTableOnly) {
  for (int i = 0; i < 2; ++i) {
    side.Exec("insert into seat_record (seat_no, mac_addr) values (1, 'a'), (1, 'b'), (2, 'c');");
    side.Exec("insert into seat_record_source (seat_no, mac_addr) values (1, 'a'), (2, 'c');");
  }
  db.DeleteSeatRecord(1);
  EXPECT_EQ(SeatNos(db.GetSeatRecordsOrdered()), (std::vector<int>{2, 2}));
  EXPECT_EQ(Scalar("select count(*) from seat_record_source where seat_no = 1;"), 2);
  db.DeleteSeatRecordSource(2);
  EXPECT_EQ(Scalar("select count(*) from seat_record_source;"), 2);
  EXPECT_EQ(Scalar("select count(*) from seat_record;"), 2);
}

TEST_F(DbSeats, OrderedListSortsBySeatNumber) {
  for (int no : {5, 2, 9, 1}) ASSERT_TRUE(db.InsertSeatReocrd(Seat(no, "m" + std::to_string(no))));
  EXPECT_EQ(SeatNos(db.GetSeatRecords()), (std::vector<int>{5, 2, 9, 1}));
  EXPECT_EQ(SeatNos(db.GetSeatRecordsOrdered()), (std::vector<int>{1, 2, 5, 9}));
}

}  // namespace

namespace {

using DbSeatChanges = DbTest;

// The seat numbers of both tables, ordered by row.
std::pair<std::vector<int>, std::vector<int>> BothTables(CSqliteDb& side) {
  std::pair<std::vector<int>, std::vector<int>> out;
  for (auto [table, list] : {std::pair{"seat_record", &out.first}, std::pair{"seat_record_source", &out.second}}) {
    CSqliteStatement q = side.Compile(std::string("select seat_no from ") + table + " order by id;");
    while (q.Step()) list->push_back(q.GetInt(0));
  }
  return out;
}

TEST_F(DbSeatChanges, RenumberingChangesBothTablesOrNeither) {
  ASSERT_TRUE(db.InsertSeatReocrd(Seat(5, "m5")));
  ASSERT_TRUE(db.InsertSeatRecordSource(Seat(5, "m5")));
  ASSERT_TRUE(db.InsertSeatReocrd(Seat(6, "m6")));
  ASSERT_TRUE(db.InsertSeatRecordSource(Seat(6, "m6")));
  // Seat 40 exists only in the plan: taking it must leave the working table too.
  ASSERT_TRUE(db.InsertSeatRecordSource(Seat(40, "m40")));

  EXPECT_TRUE(db.RenumberSeat("m5", 12));
  EXPECT_EQ(BothTables(side).first, (std::vector<int>{12, 6}));
  EXPECT_EQ(BothTables(side).second, (std::vector<int>{12, 6, 40}));

  EXPECT_FALSE(db.RenumberSeat("m6", 12));  // taken in both
  EXPECT_FALSE(db.RenumberSeat("m6", 40));  // taken in the plan only
  EXPECT_EQ(BothTables(side).first, (std::vector<int>{12, 6}));
  EXPECT_EQ(BothTables(side).second, (std::vector<int>{12, 6, 40}));

  // A failure inside the second update rolls the first one back.
  side.Exec(
      "create trigger fail_source before update on seat_record_source "
      "begin select raise(abort, 'refused by test'); end;");
  EXPECT_FALSE(db.RenumberSeat("m6", 7));
  EXPECT_EQ(BothTables(side).first, (std::vector<int>{12, 6}));
  EXPECT_EQ(BothTables(side).second, (std::vector<int>{12, 6, 40}));
}

TEST_F(DbSeatChanges, DeletingRemovesTheSeatFromBothTablesOrNeither) {
  for (int no : {3, 4}) {
    ASSERT_TRUE(db.InsertSeatReocrd(Seat(no, "m" + std::to_string(no))));
    ASSERT_TRUE(db.InsertSeatRecordSource(Seat(no, "m" + std::to_string(no))));
  }
  EXPECT_TRUE(db.DeleteSeat(3));
  EXPECT_EQ(BothTables(side).first, (std::vector<int>{4}));
  EXPECT_EQ(BothTables(side).second, (std::vector<int>{4}));

  side.Exec(
      "create trigger fail_source before delete on seat_record_source "
      "begin select raise(abort, 'refused by test'); end;");
  EXPECT_FALSE(db.DeleteSeat(4));
  EXPECT_EQ(BothTables(side).first, (std::vector<int>{4}));
  EXPECT_EQ(BothTables(side).second, (std::vector<int>{4}));
}

}  // namespace
