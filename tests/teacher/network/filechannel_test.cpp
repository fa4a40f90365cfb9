// The file channel: packages to the students, answer packages from them, and
// the routing of a received package.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "protocol/filechannel.h"
#include "teacher/foundation/tool.h"
#include "teacher/network/filechannel.h"
#include "teacher/network/heldhandins.h"
#include "teacher/network/missinganswers.h"
#include "teacher/network/progressfloor.h"
#include "teacher/network/response.h"
#include "teacher/network/restoredhandins.h"
#include "teacher/network/scoringanswers.h"
#include "teacher/network/trainrounds.h"
#include "tests/support/loglines.h"
#include "tests/teacher/network/support/fixture.h"
#include "tests/teacher/network/support/uploads.h"

namespace {

using namespace nettest;
namespace fs = std::filesystem;

const std::string kExamNo = "20261213093000";

std::string PackageName(int32_t uid, int32_t model) {
  return "9001_" + kExamNo + "_8801_" + std::to_string(uid) + "_" + std::to_string(model) + ".zip";
}

std::string Download(int port, int32_t type, int32_t uid) {
  int fd = Open(port + 1);
  Bytes head = Header(type, uid);
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string got = ReadToEnd(fd);
  close(fd);
  return got;
}

// True when the console closes fd within ms, having sent nothing.
bool ClosedAtOnce(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char byte;
  return recv(fd, &byte, 1, 0) <= 0;
}

// Every file written under folder but the database (with its journal files)
// and the logs.
std::vector<std::string> WrittenFiles(const std::string& folder) {
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file() && e.path().filename().string().rfind("vudaze.db", 0) != 0 &&
        e.path().string().find("/logs/") == std::string::npos) {
      written.push_back(e.path().string());
    }
  }
  return written;
}

// The names of the files in folder (none when there is no folder).
std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What the disk does with the temporary file of the next receptions: takes
// and keeps its bytes, refuses them for want of room, or swallows them.
// (or its folder is deleted under it, as the end of scoring deletes a
// student's packages).
enum class Disk { kFine, kFull, kSwallows, kFolderGone };
std::atomic<Disk> g_disk{Disk::kFine};
void DiskAsSet(ReceptionStep step, const std::string& path) {
  if (step != ReceptionStep::kOpensPartial) return;
  if (g_disk == Disk::kFull) fs::create_symlink("/dev/full", path);
  if (g_disk == Disk::kSwallows) fs::create_symlink("/dev/null", path);
  if (g_disk == Disk::kFolderGone) fs::remove_all(fs::path(path).parent_path());
}

void SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// A transfer keeps its connection while it moves as a slow link still
// moves it, and loses it when it only trickles. Each link below delivers a
// package in segments at its rate, after its first bytes took their time;
// the watch sees each segment when it arrives, and a gap between two
// segments as long as the stall window is a receive that timed out.
//
// A sixteen-kilobit line behind a queue of seconds that drops delivers in
// spurts with holes between them: TCP's retransmission time-out on it
// grows to about twenty seconds (its round trip swings with the queue), and
// a segment sent again and lost again waits twice as long once more. The
// holes below are those of such links, as a receiver on them sees them.
TEST(FileTransferFloor, ASlowLinkPassesAndATrickleIsCut) {
  using classroom::ProgressWatch;
  struct Hole {
    double afterS;  // of moving, since the last hole
    double lastsS;
  };
  struct Link {
    const char* what;
    double firstAfterS;  // until the first bytes arrive
    double bytesPerS;    // then, on average
    int64_t segment;     // bytes arriving at once
    double pauseEveryS;  // a deep buffer lets them through in bursts: a pause
    double pauseS;       //   of this long every so often (0: none)
    int64_t size;
    bool passes;
    std::vector<Hole> holes = {};  // one after the other, then none
  };
  std::vector<Link> links = {
      {"16 kbit, its first bytes after 2 s", 2, 1900, 1448, 0, 0, 74 * 1024, true},
      {"16 kbit in bursts", 1, 2400, 1448, 6, 3, 74 * 1024, true},
      {"a small package at a hundred bytes a second", 0, 100, 100, 0, 0, 1000, true},
      {"a byte every nine seconds", 0, 1.0 / 9, 1, 0, 0, 74 * 1024, false},
      {"a quarter kilobyte a second", 0, 256, 256, 0, 0, 74 * 1024, false},
  };
  // 16 kbit through a 3 s queue that drops.
  struct Lossy {
    const char* what;
    int64_t size;
    std::vector<Hole> holes;
  };
  const Lossy lossy[] = {
      {"a time-out's hole", 66 * 1024, {{5, 6}, {8, 19}, {9, 9}}},
      {"a time-out and its back-off", 66 * 1024, {{6, 11}, {4, 19}, {3, 60}}},
      {"a large package, a back-off in every window",
       1024 * 1024,
       {{20, 60}, {40, 60}, {40, 60}, {40, 60}, {40, 60}, {40, 60}, {40, 60}, {40, 60}}},
  };
  for (const Lossy& l : lossy) links.push_back({l.what, 1, 2000, 1448, 0, 0, l.size, true, l.holes});
  const double stallS = std::chrono::duration<double>(classroom::kStallWindow).count();
  for (const Link& link : links) {
    SCOPED_TRACE(link.what);
    const auto start = ProgressWatch::Clock::time_point{} + 1h;
    ProgressWatch watch(link.size, classroom::kFloorWindow, start);
    double t = link.firstAfterS, sincePause = 0, sinceHole = 0;
    size_t hole = 0;
    int64_t left = link.size;
    bool cut = false;
    while (left > 0 && !cut) {
      const int64_t n = std::min(link.segment, left);
      const double dt = static_cast<double>(n) / link.bytesPerS;
      double gap = dt;
      sincePause += dt;
      sinceHole += dt;
      if (link.pauseS > 0 && sincePause >= link.pauseEveryS) {
        gap += link.pauseS;
        sincePause = 0;
      }
      if (hole < link.holes.size() && sinceHole >= link.holes[hole].afterS) {
        gap += link.holes[hole++].lastsS;
        sinceHole = 0;
      }
      t += gap;
      cut = gap >= stallS || !watch.Moved(n, start + std::chrono::duration_cast<ProgressWatch::Clock::duration>(
                                                         std::chrono::duration<double>(t)));
      left -= n;
    }
    EXPECT_EQ(!cut, link.passes);
    // A trickle is freed within two floor windows.
    if (cut) {
      EXPECT_LE(t, 2 * std::chrono::duration<double>(classroom::kFloorWindow).count());
    }
  }
}

class ClassroomFileChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    net_.AddStudent(7001);
    StudentData entry;
    entry.uidStr = "7001";
    entry.tokenStr = "st7001token";
    stuMap.Put(7001, entry);
    student_ = net_.ConnectAs(7001);
    student_->Send(Header(TcpStuPing, 7001));
    ASSERT_TRUE(student_->Expect(TcpStuPing));
    net_.sink.Clear();
  }
  void TearDown() override {
    SetReceptionHook(nullptr);
    SetTransferBounds(classroom::TransferBounds{});
    g_disk = Disk::kFine;
  }
  std::string UploadDir() { return net_.dir.path() + "/upload/9001/" + kExamNo; }

  NetServer net_;
  std::unique_ptr<Student> student_;
  TempDir scratch_;
};

TEST_F(ClassroomFileChannel, PackagesGoToTheStudents) {
  std::string exam(20000, '\0');
  for (size_t i = 0; i < exam.size(); ++i) exam[i] = static_cast<char>(i * 7);
  WriteFile(net_.dir.path() + "/download/9001.zip", exam);
  WriteFile(net_.dir.path() + "/update/student.zip", "update package");
  LoadExamPackage();
  LoadUpdatePackage();

  std::string got = Download(net_.port, TcpFileDownload, 7001);
  ASSERT_EQ(got.size(), 220 + exam.size());
  auto head = proto::DownloadMsg::Decode(reinterpret_cast<const uint8_t*>(got.data()), 220);
  EXPECT_EQ(head->file_size, 20000);
  EXPECT_EQ(head->file_name, "");
  EXPECT_EQ(got.substr(220), exam);
  EXPECT_EQ(net_.sink.WaitFor(WM_LISTWND_CB, StuDownloadStartCb)->value, 7001);
  EXPECT_EQ(net_.sink.WaitFor(WM_LISTWND_CB, StuDownloadEndCb)->value, 7001);

  got = Download(net_.port, TcpFileUpdate, 7001);
  EXPECT_EQ(got.substr(220), "update package");
}

TEST_F(ClassroomFileChannel, NoPackageLogsTheStudentOutAndAnUnknownRequestIsClosed) {
  EXPECT_EQ(Download(net_.port, TcpFileDownload, 7001), "");
  EXPECT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuDownloadStartCb));
  EXPECT_EQ(net_.sink.WaitFor(WM_LISTWND_CB, StuLogoutCb)->value, 7001);
  net_.sink.Clear();
  EXPECT_EQ(Download(net_.port, TcpStuMultiLogin, 7001), "");
  std::this_thread::sleep_for(200ms);
  for (WPARAM cb : {StuDownloadStartCb, StuDownloadEndCb, StuLogoutCb, StuUploadAnsStartCb, StuUploadAnsErrCb}) {
    EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, cb), 0) << cb;
  }
}

TEST_F(ClassroomFileChannel, AnEmptyPackageOrAFolderInItsPlaceLogsTheStudentOut) {
  const std::string path = net_.dir.path() + "/download/9001.zip";
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "empty file");
    fs::remove_all(path);
    if (folder) {
      fs::create_directories(path);
    } else {
      WriteFile(path, "");
    }
    LoadExamPackage();
    EXPECT_EQ(ExamPackageLength(), 0u);
    net_.sink.Clear();
    EXPECT_EQ(Download(net_.port, TcpFileDownload, 7001), "");
    EXPECT_EQ(net_.sink.WaitFor(WM_LISTWND_CB, StuLogoutCb)->value, 7001);
  }
}

// The exam room loads the package again each time it enters the exam; a
// student in the middle of a download still gets the whole package it began.
TEST_F(ClassroomFileChannel, ADownloadKeepsItsPackageWhenThePackageIsLoadedAgain) {
  const std::string path = net_.dir.path() + "/download/9001.zip";
  std::string first(4 << 20, '\0');
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>(i * 13 + (i >> 12));
  WriteFile(path, first);
  LoadExamPackage();

  // A small receive buffer keeps the console's send going until we read.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int small = 16384;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(net_.port + 1));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Bytes head = Header(TcpFileDownload, 7001);
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  char start[4096];
  ASSERT_EQ(recv(fd, start, sizeof start, MSG_WAITALL), static_cast<ssize_t>(sizeof start));

  // A new package arrives the way downloads store files: written beside, renamed over.
  WriteFile(path + ".part", "the next package");
  fs::rename(path + ".part", path);
  LoadExamPackage();
  EXPECT_EQ(ExamPackageLength(), 16u);

  std::string got(start, sizeof start);
  got += ReadToEnd(fd);
  close(fd);
  ASSERT_EQ(got.size(), 220 + first.size());
  EXPECT_TRUE(got.substr(220) == first);
  EXPECT_EQ(Download(net_.port, TcpFileDownload, 7001).substr(220), "the next package");
}

TEST_F(ClassroomFileChannel, AnswerPackageIsStoredCountedAndHandedToTheExamRoom) {
  std::string name = PackageName(7001, 12);
  Upload(net_.port, 7001, name, "first answer");
  // The student hears that the package is stored.
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  auto added = net_.sink.WaitFor(WM_LISTWND_CB, AddUploadCb);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->uid, 7001);
  EXPECT_EQ(added->text, name);
  EXPECT_EQ(net_.sink.WaitFor(WM_LISTWND_CB, StuUploadAnsStartCb)->text, name);
  EXPECT_EQ(ReadFile(UploadDir() + "/" + name), "first answer");
  EXPECT_EQ(CDatabase::GetInstance()->GetStudentRecord("9001", "7001").uploadNum, 1);
  EXPECT_EQ(stuMap.Get(7001)->ansTotal, 1);
  EXPECT_EQ(stuMap.Get(7001)->tokenStr, "st7001token");

  // The same package again replaces the file and counts the upload, but not
  // the answered total.
  Upload(net_.port, 7001, name, "second answer");
  ASSERT_TRUE(
      net_.sink.WaitFor(WM_LISTWND_CB, AddUploadCb, testsupport::kPatienceMs, [](const Post&) { return true; }));
  testsupport::WaitUntil([] { return CDatabase::GetInstance()->GetStudentRecord("9001", "7001").uploadNum >= 2; });
  EXPECT_EQ(ReadFile(UploadDir() + "/" + name), "second answer");
  EXPECT_EQ(CDatabase::GetInstance()->GetStudentRecord("9001", "7001").uploadNum, 2);
  EXPECT_EQ(stuMap.Get(7001)->ansTotal, 1);
}

// A restored session asks every student for all of his packages again: one
// the console holds as it was is confirmed, but stored, counted, recorded
// and uploaded only once. Changed content under the same name is a new
// answer and goes the whole way again.
TEST_F(ClassroomFileChannel, APackageSentAgainAsItWasIsConfirmedButHandedOnOnce) {
  const std::string name = PackageName(7001, 12);
  Upload(net_.port, 7001, name, "spoken answer");
  ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  ASSERT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, AddUploadCb));
  net_.sink.Clear();

  Upload(net_.port, 7001, name, "spoken answer");
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckError, 200));
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0);
  EXPECT_EQ(CDatabase::GetInstance()->GetStudentRecord("9001", "7001").uploadNum, 1);
  EXPECT_EQ(ReadFile(UploadDir() + "/" + name), "spoken answer");
  EXPECT_EQ(FileNames(UploadDir()), std::vector<std::string>{name});

  // One byte more: not the package the console holds.
  Upload(net_.port, 7001, name, "spoken answer!");
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, AddUploadCb));
  EXPECT_EQ(ReadFile(UploadDir() + "/" + name), "spoken answer!");
  EXPECT_EQ(CDatabase::GetInstance()->GetStudentRecord("9001", "7001").uploadNum, 2);
}

// A package the teacher brought in by hand lies in its place, counted
// nowhere. When the student's client returns and sends it again, the copy is
// dropped without moving his row to uploading (nothing would end that: his
// hand-in counts no upload); a package of new bytes under the name is an
// upload like any other.
TEST_F(ClassroomFileChannel, APackageHeldAlreadyMovesTheRowOnlyWhenItProvesNew) {
  const std::string name = PackageName(7001, 12);
  fs::create_directories(UploadDir());
  WriteFile(UploadDir() + "/" + name, "imported answer");

  Upload(net_.port, 7001, name, "imported answer");
  ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuUploadAnsStartCb), 0);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0);
  EXPECT_EQ(CDatabase::GetInstance()->GetStudentRecord("9001", "7001").uploadNum, 0);

  Upload(net_.port, 7001, name, "a newer answer");
  ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  auto start = net_.sink.WaitFor(WM_LISTWND_CB, StuUploadAnsStartCb);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->uid, 7001);
  EXPECT_EQ(start->text, name);
  EXPECT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, AddUploadCb));
  EXPECT_EQ(ReadFile(UploadDir() + "/" + name), "a newer answer");
}

// The exam room writes the student's row from the copy it holds, read
// before the packages came, and several packages of one student arrive at
// once: every package received stays counted, in the row and in the map.
TEST_F(ClassroomFileChannel, EveryPackageOfAStudentStaysCounted) {
  CDatabase* db = CDatabase::GetInstance();
  const StudentData roomCopy = db->GetStudentRecord("9001", "7001");
  auto counted = [db] { return db->GetStudentRecord("9001", "7001").uploadNum; };
  Upload(net_.port, 7001, PackageName(7001, 12), "first answer");
  ASSERT_EQ(counted(), 1);
  ASSERT_TRUE(db->UpdateStudentRecord("9001", 1, roomCopy));

  constexpr int kAtOnce = 5;
  std::vector<std::thread> senders;
  for (int i = 0; i < kAtOnce; ++i) {
    senders.emplace_back([this, i] { Upload(net_.port, 7001, PackageName(7001, 13 + i), std::string(4096, 'a')); });
  }
  for (std::thread& t : senders) t.join();
  ASSERT_TRUE(db->UpdateStudentRecord("9001", 1, roomCopy));
  EXPECT_EQ(counted(), 1 + kAtOnce);
  EXPECT_EQ(stuMap.Get(7001)->uploadNum, 1 + kAtOnce);
  EXPECT_EQ(stuMap.Get(7001)->ansTotal, 1 + kAtOnce);
}

TEST_F(ClassroomFileChannel, TruncatedUploadIsRefusedAndKeepsTheEarlierPackage) {
  std::string name = PackageName(7001, 12);
  Upload(net_.port, 7001, name, "complete answer");
  ASSERT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, AddUploadCb));
  ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  net_.sink.Clear();

  classroom::TheMissingAnswers().Clear();
  Upload(net_.port, 7001, name, std::string(1000, 'x'), 500);
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError));
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckSuccess, 200));
  EXPECT_EQ(net_.sink.WaitFor(WM_LISTWND_CB, StuUploadAnsErrCb)->value, 7001);
  // The student sends it again; a broken transfer is no fault of the disk,
  // and the package in its place is no missing answer.
  EXPECT_FALSE(HasMissingAnswers(7001));
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AnswerStoreFailedCb), 0);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0);
  EXPECT_EQ(ReadFile(UploadDir() + "/" + name), "complete answer");
  EXPECT_EQ(FileNames(UploadDir()), std::vector<std::string>{name});

  // Broken before any package of the name is in place: it is missing.
  const std::string other = PackageName(7001, 13);
  Upload(net_.port, 7001, other, std::string(1000, 'x'), 500);
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError));
  EXPECT_TRUE(testsupport::WaitUntil([] { return HasMissingAnswers(7001); }));
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AnswerStoreFailedCb), 0);
  EXPECT_EQ(FileNames(UploadDir()), std::vector<std::string>{name});
  EXPECT_EQ(CDatabase::GetInstance()->GetStudentRecord("9001", "7001").uploadNum, 1);
}

// A package the console cannot write (a full disk refuses the bytes) is
// refused, the teacher is told once however many packages fail, and the
// student counts as missing it until it arrives whole.
TEST_F(ClassroomFileChannel, APackageThatCannotBeWrittenIsMissingUntilItArrives) {
  classroom::TheMissingAnswers().Clear();
  const std::vector<std::string> names = {PackageName(7001, 12), PackageName(7001, 13)};
  SetReceptionHook(DiskAsSet);
  g_disk = Disk::kFull;
  for (const std::string& name : names) {
    Upload(net_.port, 7001, name, "spoken answer " + name);
    EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError)) << name;
    EXPECT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuUploadAnsErrCb)) << name;
  }
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckSuccess, 200));
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AnswerStoreFailedCb), 1);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0);
  EXPECT_EQ(classroom::TheMissingAnswers().Count(kExamNo, 7001), 2);

  EXPECT_TRUE(FileNames(UploadDir()).empty());

  // The disk has room again: each package that arrives is no longer missing.
  g_disk = Disk::kFine;
  Upload(net_.port, 7001, names[0], "spoken answer");
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_EQ(net_.sink.WaitFor(WM_LISTWND_CB, AnswerArrivedCb)->value, 7001);
  EXPECT_TRUE(HasMissingAnswers(7001));
  Upload(net_.port, 7001, names[1], "spoken answer");
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_TRUE(testsupport::WaitUntil([] { return !HasMissingAnswers(7001); }));
  EXPECT_EQ(ReadFile(UploadDir() + "/" + names[1]), "spoken answer");

  // A later failure is told again.
  g_disk = Disk::kFull;
  Upload(net_.port, 7001, names[0], "again");
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return net_.sink.Count(WM_LISTWND_CB, AnswerStoreFailedCb) == 2; }));
  classroom::TheMissingAnswers().Clear();
}

// The received bytes went nowhere (as a failing disk may take writes and
// keep nothing): what lies in the package's place after the move is not
// the package, so it is refused and the student still owes it.
TEST_F(ClassroomFileChannel, APackageWhoseBytesDidNotLandIsRefusedAfterTheMove) {
  classroom::TheMissingAnswers().Clear();
  const std::string name = PackageName(7001, 12);
  SetReceptionHook(DiskAsSet);
  g_disk = Disk::kSwallows;
  Upload(net_.port, 7001, name, "spoken answer");
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError));
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckSuccess, 200));
  EXPECT_TRUE(HasMissingAnswers(7001));
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0);
  EXPECT_EQ(CDatabase::GetInstance()->GetStudentRecord("9001", "7001").uploadNum, 0);
  EXPECT_EQ(fs::symlink_status(UploadDir() + "/" + name).type(), fs::file_type::not_found);
  classroom::TheMissingAnswers().Clear();
}

// A reception whose folder was deleted under it failed for no fault of the
// disk: the teacher is not told of one; the student owes the package.
TEST_F(ClassroomFileChannel, AReceptionWhoseFolderWentAwayIsNoDiskFailure) {
  classroom::TheMissingAnswers().Clear();
  const std::string name = PackageName(7001, 12);
  SetReceptionHook(DiskAsSet);
  g_disk = Disk::kFolderGone;
  Upload(net_.port, 7001, name, "spoken answer");
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError));
  EXPECT_TRUE(testsupport::WaitUntil([] { return HasMissingAnswers(7001); }));
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AnswerStoreFailedCb), 0);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0);

  g_disk = Disk::kFine;
  Upload(net_.port, 7001, name, "spoken answer");
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_TRUE(testsupport::WaitUntil([] { return !HasMissingAnswers(7001); }));
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AnswerStoreFailedCb), 0);
  classroom::TheMissingAnswers().Clear();
}

// The student gave up waiting for the console's word on a package the
// console stored: his hand-in names it held, and the word reaches him only
// after it (he never sends the package again). The console holds it whole,
// so nothing of his answers is missing, at that hand-in or a repeat of it.
// A package named held that the console does not hold is missing.
TEST_F(ClassroomFileChannel, APackageNamedHeldAfterTheConsoleStoredItIsNotMissing) {
  classroom::TheMissingAnswers().Clear();
  const std::string stored = PackageName(7001, 12);
  Upload(net_.port, 7001, stored, "spoken answer");
  ASSERT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, AddUploadCb));
  auto handIn = [this](const std::string& name) {
    proto::UnsentAnswersMsg held;
    held.uid = 7001;
    held.count = 1;
    held.entries = {{proto::UnsentAnswersMsg::Kind::kPackage, name}};
    net_.sink.Clear();
    student_->Send(held.Encode());
    return net_.sink.WaitFor(WM_LISTWND_CB, StuAnswersUnsentCb).has_value();
  };
  for (const char* when : {"hand-in", "its repeat"}) {
    ASSERT_TRUE(handIn(stored)) << when;
    EXPECT_FALSE(HasMissingAnswers(7001)) << when;
    EXPECT_EQ(classroom::TheMissingAnswers().MissingPackages(kExamNo), 0) << when;
  }
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));

  ASSERT_TRUE(handIn(PackageName(7001, 13)));
  EXPECT_TRUE(HasMissingAnswers(7001));
  classroom::TheMissingAnswers().Clear();
}

// Sends the request and header of an upload of bytes under name, and the
// first `sent` of its bytes; the connection is left to the test.
int BeginUpload(int port, const std::string& name, const std::string& bytes, size_t sent) {
  const int fd = Open(port + 1);
  proto::DownloadMsg msg;
  msg.file_size = static_cast<int32_t>(bytes.size());
  msg.file_name = name;
  const Bytes head = Concat({Header(TcpFileUploadAns, 7001), msg.Encode()});
  SendAll(fd, head.data(), head.size());
  SendAll(fd, bytes.data(), sent);
  return fd;
}

// A slow link: the student's transfer of a package is still arriving (it
// gave up on it, or a run of it killed in mid-transfer left it going) when
// a newer one of the same name begins. The newer one takes its place at
// once and is stored and answered in time; the older one stores nothing and
// says nothing, so the student's one word is the newer one's.
TEST_F(ClassroomFileChannel, ANewerTransferTakesThePlaceOfOneStillArriving) {
  classroom::TheMissingAnswers().Clear();
  testsupport::LogLines log;
  const std::string name = PackageName(7001, 12);
  const std::string first(100000, 'a'), second(60000, 'b');
  const int held = BeginUpload(net_.port, name, first, first.size() / 2);
  ASSERT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuUploadAnsStartCb));
  net_.sink.Clear();
  Upload(net_.port, 7001, name, second);
  // The older transfer's connection was ended by the console.
  EXPECT_TRUE(ClosedAtOnce(held, 5000));
  close(held);

  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckSuccess, 200));
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckError, 200));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return net_.sink.Count(WM_LISTWND_CB, AddUploadCb) == 1; }));
  EXPECT_TRUE(ReadFile(UploadDir() + "/" + name) == second) << "not the newer transfer's bytes whole";
  EXPECT_EQ(FileNames(UploadDir()), std::vector<std::string>{name});
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuUploadAnsErrCb), 0);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AnswerStoreFailedCb), 0);
  EXPECT_FALSE(HasMissingAnswers(7001));
  EXPECT_EQ(CDatabase::GetInstance()->GetStudentRecord("9001", "7001").uploadNum, 1);
  // The older one's end says why.
  EXPECT_TRUE(log.Saw("答案包由更新的传输接替, 本次接收结束: name=" + name));
}

// Every reception that ends without its package says why in the console's
// log, beside the line it always wrote, and the student is told it failed.
// The windows are shortened so that a stall or a trickle shows at once: a
// floor window of nothing judges the first bytes that arrive.
TEST_F(ClassroomFileChannel, EveryCutOfAReceptionLogsWhy) {
  enum class Peer { kCloses, kResets, kFallsSilent, kTrickles, kDiskFull, kClosesInHeader };
  struct Case {
    const char* what;
    Peer peer;
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"the student closes", Peer::kCloses, "接收文件流失败", "原因: 对方关闭了连接"},
      {"the student resets", Peer::kResets, "接收文件流失败", "原因: 对方重置了连接"},
      {"the student falls silent", Peer::kFallsSilent, "接收文件流失败", "原因: 传输停滞"},
      {"the student trickles", Peer::kTrickles, "接收文件流失败", "原因: 传输过慢"},
      {"the disk is full", Peer::kDiskFull, "接收文件流失败", "原因: 写入磁盘失败"},
      {"the student closes in the header", Peer::kClosesInHeader, "接收文件大小失败 DownloadMsg",
       "原因: 对方关闭了连接"},
  };
  const std::string bytes(1000, 'x');
  int model = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::LogLines log;
    const std::string name = PackageName(7001, ++model);
    classroom::TransferBounds bounds;
    if (c.peer == Peer::kFallsSilent) bounds.stall = 3s;
    if (c.peer == Peer::kTrickles) bounds.floorWindow = 0ms;
    SetTransferBounds(bounds);
    SetReceptionHook(DiskAsSet);
    g_disk = c.peer == Peer::kDiskFull ? Disk::kFull : Disk::kFine;
    if (c.peer == Peer::kDiskFull) {
      Upload(net_.port, 7001, name, bytes);
    } else if (c.peer == Peer::kClosesInHeader) {
      const int fd = Open(net_.port + 1);
      const Bytes request = Header(TcpFileUploadAns, 7001);
      SendAll(fd, request.data(), request.size());
      SendAll(fd, bytes.data(), proto::DownloadMsg::kSize / 2);
      close(fd);
    } else {
      const int fd = BeginUpload(net_.port, name, bytes, bytes.size() / 2);
      if (c.peer == Peer::kResets) {
        const linger drop{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
      }
      if (c.peer == Peer::kFallsSilent || c.peer == Peer::kTrickles) {
        EXPECT_TRUE(ClosedAtOnce(fd, testsupport::kPatienceMs)) << "the console never ended the transfer";
      }
      close(fd);
    }
    EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError));
    const auto saysWhy = [&] {
      for (const std::string& line : log.Lines()) {
        if (line.find(c.line) != std::string::npos && line.find(c.reason) != std::string::npos) return true;
      }
      return false;
    };
    EXPECT_TRUE(testsupport::WaitUntil(saysWhy)) << "no line says " << c.line << " " << c.reason;
    EXPECT_FALSE(FileExists(UploadDir() + "/" + name));
  }
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0);
}

// Holds the first reception that reaches a step until the test lets it go,
// and counts the steps of all of them.
struct StepGate {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<ReceptionStep> holdAt;
  std::string heldPath;
  bool holding = false;
  bool open = false;
  std::map<ReceptionStep, int> reached;

  void Reach(ReceptionStep step, const std::string& path) {
    std::unique_lock<std::mutex> l(lock);
    ++reached[step];
    changed.notify_all();
    if (holdAt != step || open || holding) return;
    holding = true;
    heldPath = path;
    changed.notify_all();
    changed.wait(l, [this] { return open; });
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, 30s, done);
  }
  bool WaitHeld() {
    return WaitFor([this] { return holding; });
  }
  int Reached(ReceptionStep step) {
    std::lock_guard<std::mutex> l(lock);
    return reached[step];
  }
  void Open() {
    std::lock_guard<std::mutex> l(lock);
    open = true;
    changed.notify_all();
  }
};
StepGate* g_gate = nullptr;
void ReachGate(ReceptionStep step, const std::string& path) {
  if (g_gate) g_gate->Reach(step, path);
}

class HeldReception : public ClassroomFileChannel {
 protected:
  void HoldFirstAt(ReceptionStep step) {
    gate_.holdAt = step;
    g_gate = &gate_;
    SetReceptionHook(ReachGate);
  }
  void TearDown() override {
    gate_.Open();
    for (std::thread& t : uploads_) t.join();
    SetReceptionHook(nullptr);
    g_gate = nullptr;
    SetEarlierReceptionWait(10s);
    ClassroomFileChannel::TearDown();
  }
  void UploadAside(const std::string& name, const std::string& bytes) {
    uploads_.emplace_back([this, name, bytes] { Upload(net_.port, 7001, name, bytes); });
  }
  StepGate gate_;
  std::vector<std::thread> uploads_;
};

// An earlier reception has its bytes whole and hands the package on when a
// newer one of the name begins: the newer one waits for it, and only its
// word goes to the student (it is the one the student waits for).
TEST_F(HeldReception, ANewerTransferWaitsForOneHandingOnAndOnlyItsWordGoes) {
  const std::string name = PackageName(7001, 12);
  HoldFirstAt(ReceptionStep::kMovesPartial);
  UploadAside(name, "first answer");
  ASSERT_TRUE(gate_.WaitHeld());
  UploadAside(name, "second answer");
  ASSERT_TRUE(gate_.WaitFor([this] { return gate_.reached[ReceptionStep::kWaitsForEarlier] > 0; }));
  EXPECT_EQ(gate_.Reached(ReceptionStep::kOpensPartial), 1);
  gate_.Open();

  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return net_.sink.Count(WM_LISTWND_CB, AddUploadCb) == 2; }));
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckSuccess, 300));
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckError, 100));
  EXPECT_EQ(ReadFile(UploadDir() + "/" + name), "second answer");
  EXPECT_EQ(FileNames(UploadDir()), std::vector<std::string>{name});
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuUploadAnsErrCb), 0);
}

// The earlier reception is still handing on when the newer one's wait ends:
// the newer one is refused in time (the student sends it again), nothing of
// it is written, and the earlier one ends as it would have.
TEST_F(HeldReception, ANewerTransferIsRefusedWhenTheEarlierOneHandsOnPastTheBound) {
  classroom::TheMissingAnswers().Clear();
  SetEarlierReceptionWait(50ms);
  const std::string name = PackageName(7001, 12);
  HoldFirstAt(ReceptionStep::kMovesPartial);
  UploadAside(name, "first answer");
  ASSERT_TRUE(gate_.WaitHeld());
  UploadAside(name, "second answer");
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError));
  EXPECT_EQ(gate_.Reached(ReceptionStep::kOpensPartial), 1);
  EXPECT_FALSE(HasMissingAnswers(7001));
  gate_.Open();

  EXPECT_TRUE(testsupport::WaitUntil([&] { return net_.sink.Count(WM_LISTWND_CB, AddUploadCb) == 1; }));
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckSuccess, 300));
  EXPECT_EQ(ReadFile(UploadDir() + "/" + name), "first answer");
  EXPECT_EQ(FileNames(UploadDir()), std::vector<std::string>{name});
  EXPECT_FALSE(HasMissingAnswers(7001));
}

// An older transfer reaches the package's place only after a newer one of
// the name was stored: it is not stored over it, and says nothing.
TEST_F(HeldReception, AnOlderTransferThatComesLateStoresNothing) {
  const std::string name = PackageName(7001, 12);
  HoldFirstAt(ReceptionStep::kReachesPlace);
  UploadAside(name, "older answer");
  ASSERT_TRUE(gate_.WaitHeld());
  Upload(net_.port, 7001, name, "newer answer");
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  gate_.Open();
  for (std::thread& t : uploads_) t.join();
  uploads_.clear();

  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckSuccess, 300));
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckError, 100));
  EXPECT_EQ(ReadFile(UploadDir() + "/" + name), "newer answer");
  EXPECT_EQ(FileNames(UploadDir()), std::vector<std::string>{name});
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 1);
  EXPECT_EQ(CDatabase::GetInstance()->GetStudentRecord("9001", "7001").uploadNum, 1);
}

// The temporary file went away before it was moved into place (the
// student's folder was deleted meanwhile): no fault of the disk, so the
// teacher is not told of a full one; the student owes the package.
TEST_F(HeldReception, ATemporaryFileGoneAtTheMoveIsNoDiskFailure) {
  classroom::TheMissingAnswers().Clear();
  const std::string name = PackageName(7001, 12);
  HoldFirstAt(ReceptionStep::kMovesPartial);
  UploadAside(name, "spoken answer");
  ASSERT_TRUE(gate_.WaitHeld());
  ASSERT_TRUE(fs::remove(gate_.heldPath));
  gate_.Open();
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError));
  EXPECT_TRUE(testsupport::WaitUntil([] { return HasMissingAnswers(7001); }));
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AnswerStoreFailedCb), 0);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0);
  classroom::TheMissingAnswers().Clear();
}

// Temporary files a console killed in mid-reception left are removed when
// the file channel starts; a file of a reception of this run, one that may
// be a running reception's (of a second console on the machine), and
// anything else in the upload folder stay.
TEST_F(HeldReception, StaleTemporaryFilesOfAnEarlierRunAreRemoved) {
  const std::string root = net_.dir.path() + "/upload";
  const std::string session = UploadDir();
  ASSERT_TRUE(CreateDirs(session + "/" + PackageName(7001, 13).substr(0, PackageName(7001, 13).size() - 4)));
  const auto old = fs::file_time_type::clock::now() - 1h;
  struct Leftover {
    std::string name;
    bool old;
    bool stays;
  };
  const std::string package = PackageName(7001, 13);
  const Leftover leftovers[] = {
      {package + ".1765000000000000000-3.part", true, false},
      {package + ".1765000000000000000-4.part", false, true},  // written a moment ago
      {package, true, true},
      {"notes.part", true, true},
      {package + ".part", true, true},
      {package.substr(0, package.size() - 4) + "/x.zip.1765000000000000000-5.part", true, true},
  };
  for (const Leftover& l : leftovers) {
    WriteFile(session + "/" + l.name, "bytes");
    if (l.old) fs::last_write_time(session + "/" + l.name, old);
  }
  // A reception of this run, its file untouched for as long.
  HoldFirstAt(ReceptionStep::kMovesPartial);
  UploadAside(PackageName(7001, 12), "spoken answer");
  ASSERT_TRUE(gate_.WaitHeld());
  fs::last_write_time(gate_.heldPath, old);

  RemoveStalePartials(root);
  for (const Leftover& l : leftovers) EXPECT_EQ(FileExists(session + "/" + l.name), l.stays) << l.name;
  EXPECT_TRUE(FileExists(gate_.heldPath));
  gate_.Open();
  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_EQ(ReadFile(UploadDir() + "/" + PackageName(7001, 12)), "spoken answer");
}

// What the test above leaves to the removal itself, the start of the file
// channel does: a temporary file of an earlier run is gone once the channel
// runs, and what is no such file stays.
TEST(FileChannelStart, StaleTemporaryFilesOfAnEarlierRunAreRemovedAtTheStart) {
  NetServer net(false);
  const std::string session = net.dir.path() + "/upload/9001/" + kExamNo;
  const std::string package = PackageName(7001, 13);
  const std::string stale = session + "/" + package + ".1765000000000000000-3.part";
  const std::vector<std::string> kept = {session + "/" + package, session + "/" + package + ".part",
                                         session + "/" + package + ".1765000000000000000-4.part"};
  const auto old = fs::file_time_type::clock::now() - 1h;
  for (const std::string& path : kept) WriteFile(path, "bytes");
  WriteFile(stale, "bytes");
  for (const std::string& path : {stale, kept[0], kept[1]}) fs::last_write_time(path, old);
  net.Start();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !FileExists(stale); })) << "the channel started and left it";
  for (const std::string& path : kept) EXPECT_TRUE(FileExists(path)) << path;
}

// An upload's request comes with the package's header; the console waits
// a stall window for that header, not the floor window a moving package
// gets. A header that trickles in, each byte well within the receive's own
// time-out, is cut at its first bytes after the stall window, and nothing
// of the package is taken though the rest follows.
TEST_F(ClassroomFileChannel, AnUploadHeaderStillArrivingAfterTheStallWindowIsCut) {
  // A stall window of ten seconds leaves the trickle below room on a busy
  // machine without the channel's own minute and a half.
  const classroom::TransferBounds bounds{std::chrono::seconds(10), classroom::kFloorWindow};
  SetTransferBounds(bounds);
  const std::string name = PackageName(7001, 12);
  const std::string package = "spoken answer";
  proto::DownloadMsg msg;
  msg.file_size = static_cast<int32_t>(package.size());
  msg.file_name = name;
  const Bytes head = Concat({Header(TcpFileUploadAns, 7001), msg.Encode()});
  const auto gap = bounds.stall * 6 / 10;
  const int fd = Open(net_.port + 1);
  SendAll(fd, head.data(), head.size() - 3);
  for (size_t i = head.size() - 3; i < head.size() - 1; ++i) {
    std::this_thread::sleep_for(gap);
    SendAll(fd, &head[i], 1);
  }
  // The byte after the stall window was received on its own: the rest comes
  // once the console closed the transfer, or a gap later.
  ClosedAtOnce(fd, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()));
  const Bytes rest = Concat({Bytes(head.end() - 1, head.end()), Bytes(package.begin(), package.end())});
  send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(ClosedAtOnce(fd, testsupport::kPatienceMs)) << "the transfer was never ended";
  close(fd);
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckSuccess, 1000)) << "the package of a late header was taken";
  EXPECT_FALSE(FileExists(UploadDir() + "/" + name));
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0);
}

TEST_F(ClassroomFileChannel, HostileFileNamesAreRefusedAndNothingIsWritten) {
  const std::string names[] = {"../../evil.zip",       "sub/" + PackageName(7001, 12),
                               "/tmp/evil.zip",        "9001_" + kExamNo + "_8801_7001_12.sh",
                               "9001_..__7001_12.zip", ""};
  for (const auto& name : names) {
    net_.sink.Clear();
    Upload(net_.port, 7001, name, "payload");
    EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError)) << name;
    EXPECT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuUploadAnsErrCb)) << name;
    EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuUploadAnsStartCb), 0) << name;
  }
  std::vector<std::string> written = WrittenFiles(net_.dir.path());
  EXPECT_TRUE(written.empty()) << written.front();
  EXPECT_FALSE(fs::exists(net_.dir.path() + "/../evil.zip"));
}

TEST_F(ClassroomFileChannel, OnlyPackagesOfTheEnteredExamFromItsOwnStudentsAndOfAPackagesSizeAreTaken) {
  net_.AddStudent(7002);
  struct Case {
    std::string what;
    int32_t uploader;
    std::string name;
    int32_t announced;  // -1: the size of what is sent
    bool examEntered;
  };
  const Case cases[] = {
      {"no exam entered", 7001, PackageName(7001, 12), -1, false},
      {"another exam", 7001, "9002_" + kExamNo + "_8801_7001_12.zip", -1, true},
      {"another student's package", 7001, PackageName(7002, 12), -1, true},
      {"no student of the exam", 7999, "9001_" + kExamNo + "_8801_7999_12.zip", -1, true},
      {"larger than a package can be", 7001, PackageName(7001, 12), 2000000000, true},
  };
  for (const auto& c : cases) {
    net_.sink.Clear();
    g_examIdStr = c.examEntered ? "9001" : "";
    Upload(net_.port, c.uploader, c.name, "payload", -1, c.announced);
    // The uploading machine is told in every case. The exam room hears of
    // a refused package only when the uploader is the student's machine: a
    // machine that speaks for no student of the exam names nobody.
    EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError)) << c.what;
    if (c.uploader == 7001) {
      auto refused = net_.sink.WaitFor(WM_LISTWND_CB, StuUploadAnsErrCb, 30000);
      ASSERT_TRUE(refused) << c.what;
      EXPECT_EQ(refused->value, c.uploader) << c.what;
    } else {
      EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuUploadAnsErrCb), 0) << c.what;
    }
    EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, StuUploadAnsStartCb), 0) << c.what;
    EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0) << c.what;
  }
  std::vector<std::string> written = WrittenFiles(net_.dir.path());
  EXPECT_TRUE(written.empty()) << written.front();
  EXPECT_EQ(CDatabase::GetInstance()->GetStudentRecord("9001", "7001").uploadNum, 0);
}

// What each connection received until the console closed it, all read at
// once as the bytes come, so that no connection waits for another's turn.
std::vector<std::string> ReadAllAtOnce(const std::vector<int>& fds) {
  std::vector<std::string> got(fds.size());
  std::vector<pollfd> open;
  for (int fd : fds) open.push_back({fd, POLLIN, 0});
  std::vector<char> buf(1 << 16);
  // The bound is on silence, not on the whole read: a slow machine (or a
  // sanitizer build) moves the room's packages slowly but steadily.
  auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  size_t left = fds.size();
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(open.data(), open.size(), 1000) <= 0) continue;
    for (size_t i = 0; i < open.size(); ++i) {
      if (open[i].fd < 0 || open[i].revents == 0) continue;
      ssize_t n = recv(open[i].fd, buf.data(), buf.size(), 0);
      if (n > 0) {
        deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
        got[i].append(buf.data(), static_cast<size_t>(n));
      } else {
        open[i].fd = -1;
        --left;
      }
    }
  }
  return got;
}

// More students than any fixed number of transfers, each from a machine of
// its own, all ask for the package, and none reads more than a trickle until
// every transfer has begun (a small receive buffer keeps each transfer going
// until its student reads): every one gets the whole package.
TEST_F(ClassroomFileChannel, EveryStudentOfALargeRoomGetsThePackage) {
  std::string exam(512 << 10, '\0');
  for (size_t i = 0; i < exam.size(); ++i) exam[i] = static_cast<char>(i * 7 + (i >> 10));
  WriteFile(net_.dir.path() + "/download/9001.zip", exam);
  LoadExamPackage();
  RaiseDescriptorLimit();
  constexpr int kStudents = 300;
  const Bytes request = Header(TcpFileDownload, 7001);
  std::vector<int> fds;
  for (int i = 0; i < kStudents; ++i) {
    const std::string ip = "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
    fds.push_back(OpenFrom(ip, net_.port + 1, 16384));
    ASSERT_GE(fds.back(), 0) << ip;
    send(fds.back(), request.data(), request.size(), MSG_NOSIGNAL);
  }
  // While the rest begin, each student takes a trickle, enough to keep its
  // transfer moving on a loaded machine but far too little to finish it.
  std::vector<std::string> got(fds.size());
  auto trickle = [&] {
    char buf[1024];
    for (size_t i = 0; i < fds.size(); ++i) {
      const ssize_t n = recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) got[i].append(buf, static_cast<size_t>(n));
    }
  };
  // A transfer has begun once its student got the first bytes. (These
  // machines speak for no student, so the exam room hears of none of them.)
  auto begun = [&] {
    return static_cast<int>(std::count_if(got.begin(), got.end(), [](const std::string& g) { return !g.empty(); }));
  };
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    trickle();
    return begun() == kStudents;
  })) << begun()
      << " of " << kStudents << " transfers began";
  const std::vector<std::string> rest = ReadAllAtOnce(fds);
  for (size_t i = 0; i < got.size(); ++i) got[i] += rest[i];
  int whole = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    whole +=
        got[i].size() == proto::DownloadMsg::kSize + exam.size() && got[i].substr(proto::DownloadMsg::kSize) == exam;
    close(fds[i]);
  }
  EXPECT_EQ(whole, kStudents);
}

// One machine holds only a few connections: beyond them its connections
// are closed at once, while other machines are served as ever; once it lets
// its connections go, it is served again.
TEST_F(ClassroomFileChannel, OneAddressHoldsOnlyAFewConnections) {
  WriteFile(net_.dir.path() + "/download/9001.zip", "exam package");
  LoadExamPackage();
  const std::string host = "127.0.0.9";
  std::vector<int> held;
  for (size_t i = 0; i < kFileConnectionsPerAddress; ++i) {
    held.push_back(OpenFrom(host, net_.port + 1));
    ASSERT_GE(held.back(), 0);
  }
  int extra = OpenFrom(host, net_.port + 1);
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(ClosedAtOnce(extra, 30000)) << "one address held more than its share";
  close(extra);
  EXPECT_EQ(Download(net_.port, TcpFileDownload, 7001).substr(proto::DownloadMsg::kSize), "exam package");

  for (int fd : held) close(fd);
  std::string got;
  const Bytes request = Header(TcpFileDownload, 7001);
  testsupport::WaitUntil([&] {
    int fd = OpenFrom(host, net_.port + 1);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    got = ReadToEnd(fd);
    close(fd);
    return !got.empty();
  });
  EXPECT_EQ(got.substr(proto::DownloadMsg::kSize), "exam package");
}

class ClassroomInstantScoring : public ClassroomFileChannel {
 protected:
  void SetUp() override {
    ClassroomFileChannel::SetUp();
    g_examType = 3;
    g_examMode = 1;
    g_examStatus = 3;  // the training runs
    g_modeType = "11";
    m_instantEvaluateMap.Set({{kExamNo, true}});
  }
  // The ends of answering of 7001 queued for the scoring process.
  static size_t EndsQueued() {
    size_t n = 0;
    for (const EvaluateQueueItem& e : EvaluateQueueSnapshot()) n += e.stuFinish && e.job.uid == 7001 ? 1 : 0;
    return n;
  }
  // A message on the command channel is handled once the pong behind it came.
  bool Tell(const Bytes& msg) {
    student_->Send(msg);
    student_->Send(Header(TcpStuPing, 7001));
    return student_->Expect(TcpStuPing).has_value();
  }
  // 7001's machine reports answers of his that the console does not have.
  static Bytes Unsent(std::vector<proto::UnsentAnswersMsg::Entry> entries) {
    proto::UnsentAnswersMsg m;
    m.uid = 7001;
    m.count = static_cast<int32_t>(entries.size());
    m.entries = std::move(entries);
    return m.Encode();
  }
};

// A training scored at once: a package is unpacked and queued for scoring
// under its name. A second transfer of it (a restored console asks for every
// package again) waits until the first has handed it on, so the two never
// unpack into the same folder; it is taken for the same answer, and its word
// is the one that goes.
class HeldInstantScoring : public HeldReception {
 protected:
  void SetUp() override {
    HeldReception::SetUp();
    g_examType = 3;
    g_examMode = 1;
    g_modeType = "11";
    m_instantEvaluateMap.Set({{kExamNo, true}});
  }
};

TEST_F(HeldInstantScoring, ThePackagesNameIsHeldUntilItIsHandedOn) {
  ClearEvaluateJobs();
  const std::string name = PackageName(7001, 12);
  const std::string package = Zip(scratch_, "12.txt", R"([{"first_type":1,"model_type":"3"}])");
  HoldFirstAt(ReceptionStep::kHandsOn);
  UploadAside(name, package);
  ASSERT_TRUE(gate_.WaitHeld());
  UploadAside(name, package);
  ASSERT_TRUE(gate_.WaitFor([this] {
    return gate_.reached[ReceptionStep::kWaitsForEarlier] > 0 || gate_.reached[ReceptionStep::kOpensPartial] > 1;
  }));
  EXPECT_EQ(gate_.Reached(ReceptionStep::kWaitsForEarlier), 1);
  EXPECT_EQ(gate_.Reached(ReceptionStep::kOpensPartial), 1);
  gate_.Open();

  EXPECT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return gate_.Reached(ReceptionStep::kOpensPartial) == 2; }));
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckSuccess, 300));
  EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckError, 100));
  EXPECT_EQ(EvaluateQueueSnapshot().size(), 1u);
}

TEST_F(ClassroomInstantScoring, ItemFilesBecomeScoringJobs) {
  struct Case {
    std::string item;
    bool received;
    int32_t jobType;
  };
  const Case cases[] = {
      {R"([{"first_type":"2","model_type":"4"}])", true, EvaluateListenJob},
      {R"([{"first_type":1,"model_type":"3"},{"first_type":2}])", true, EvaluateSpeakJob},
      {R"([{"first_type":3,"model_type":"4"}])", true, 0},
      {R"([])", false, 0},
      {R"([{"first_type":1,"model_type":3}])", false, 0},
  };
  int32_t model = 12;
  for (const auto& c : cases) {
    ClearEvaluateJobs();
    net_.sink.Clear();
    std::string name = PackageName(7001, model);
    Upload(net_.port, 7001, name, Zip(scratch_, std::to_string(model) + ".txt", c.item));
    if (c.received) {
      ASSERT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuUploadAnsStartCb)) << c.item;
      testsupport::WaitUntil([&] { return FileExists(UploadDir() + "/" + name.substr(0, name.size() - 4)); });
      if (c.jobType != 0) testsupport::WaitUntil([] { return !EvaluateQueueSnapshot().empty(); });
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(student_->ExpectNone(TcpStuAnsCheckError, 100)) << c.item;
    } else {
      EXPECT_TRUE(student_->Expect(TcpStuAnsCheckError)) << c.item;
    }
    auto queue = EvaluateQueueSnapshot();
    if (c.jobType == 0) {
      EXPECT_TRUE(queue.empty()) << c.item;
    } else {
      ASSERT_EQ(queue.size(), 1u) << c.item;
      const proto::EvaluateJob& job = queue[0].job;
      EXPECT_EQ(job.type, c.jobType);
      EXPECT_EQ(job.exam_id, 9001);
      EXPECT_EQ(job.exam_no, kExamNo);
      EXPECT_EQ(job.content_id, 8801);
      EXPECT_EQ(job.uid, 7001);
      EXPECT_EQ(job.model_id, model);
    }
    EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0) << c.item;
    ++model;
  }
  auto uploads = CDatabase::GetInstance()->GetUploadRecords("9001", false);
  EXPECT_EQ(uploads.size(), 3u);
}

// A training's package that comes again (a restored console asks every
// student for all of his) is scored and counted once: not again when its
// answer's results are posted (its package deleted since, by this console
// or by the one before a restart, as the upload row says) or its answer is
// being scored; once more when the scoring it went to went down with the
// console; as a new answer when the student trained again since.
TEST_F(ClassroomInstantScoring, APackageThatComesAgainIsScoredOnlyWhenNoScoreOfItIsHeld) {
  enum class Held { kNothing, kHanded, kPostedHere, kPostedBefore, kLost, kPostedEarlierRound };
  struct Case {
    const char* what;
    int32_t model;
    bool onDisk;
    Held held;
    bool scored;
  };
  const Case cases[] = {
      {"a new answer", 21, false, Held::kNothing, true},
      {"posted in the student's round and deleted since", 22, false, Held::kPostedHere, false},
      {"posted by the console before its restart and deleted since", 23, false, Held::kPostedBefore, false},
      {"held and being scored", 24, true, Held::kHanded, false},
      {"held and posted", 25, true, Held::kPostedHere, false},
      {"held, its scoring lost with the console", 26, true, Held::kLost, true},
      {"posted in a round the student left by training again", 27, false, Held::kPostedEarlierRound, true},
  };
  CDatabase* db = CDatabase::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = PackageName(7001, c.model);
    const std::string bytes = Zip(scratch_, std::to_string(c.model) + ".txt", R"([{"first_type":1,"model_type":"3"}])");
    if (c.onDisk) WriteFile(UploadDir() + "/" + name, bytes);
    UploadData row;
    row.exam_id = 9001;
    row.exam_num = 1;
    row.exam_no = kExamNo;
    row.uid = 7001;
    row.file_name = name;
    row.upload_type = 1;
    if (c.held == Held::kPostedBefore || c.held == Held::kLost) {
      ASSERT_TRUE(db->AddUploadRecordExplain(row));
    }
    if (c.held == Held::kPostedBefore) {
      ASSERT_TRUE(db->UpdateUploadRecord(row));
    }
    g_evaluateLock.Lock();
    if (c.held == Held::kHanded || c.held == Held::kPostedHere || c.held == Held::kPostedEarlierRound)
      HandAnswerToScoring(kExamNo, 7001, c.model, name);
    if (c.held == Held::kPostedHere || c.held == Held::kPostedEarlierRound) PostAnswer(kExamNo, 7001, c.model);
    if (c.held == Held::kPostedEarlierRound) StartScoringRound(7001);
    if (c.held == Held::kLost) StoreLostAnswer(kExamNo, 7001, c.model, name);
    g_evaluateLock.Unlock();
    ClearEvaluateJobs();
    const int32_t counted = stuMap.Get(7001)->ansTotal;

    Upload(net_.port, 7001, name, bytes);
    ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
    auto queue = EvaluateQueueSnapshot();
    ASSERT_EQ(queue.size(), c.scored ? 1u : 0u);
    if (c.scored) {
      EXPECT_EQ(queue[0].job.model_id, c.model);
    }
    const bool newAnswer = c.held == Held::kNothing || c.held == Held::kPostedEarlierRound;
    EXPECT_EQ(stuMap.Get(7001)->ansTotal, counted + (newAnswer ? 1 : 0));
    // A package deleted once its results were posted is not stored again.
    EXPECT_EQ(fs::exists(UploadDir() + "/" + name), c.onDisk || newAnswer);
  }
  // Scored once more, the lost answer is being scored: it is not lost again.
  ClearEvaluateJobs();
  Upload(net_.port, 7001, PackageName(7001, 26), ReadFile(UploadDir() + "/" + PackageName(7001, 26)));
  ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_TRUE(EvaluateQueueSnapshot().empty());
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 0);
  g_evaluateLock.Lock();
  m_scoringRounds.erase(7001);
  m_handledItemMap.erase(kExamNo);
  ForgetHandedAnswers(kExamNo);
  g_evaluateLock.Unlock();
}

// A restored training: the scoring process that held two answers of the
// student went down with the console, and the student may have handed in
// before (his hand-in stored, his end of upload lost with the console).
// His packages come again and their answers go to the new scoring process;
// a student who had handed in gets his end of answering from the console
// once the last of them is queued, behind it, and only once: his hand-in
// told again afterwards sends no second one, unless a new answer of his came
// since that end went out (one still queued goes behind the new answer and
// answers for it). A student still answering, or one who trains again,
// sends his own.
TEST_F(ClassroomInstantScoring, ARestoredHandInGetsItsEndOfAnsweringOnceItsLostAnswersAreScoredAgain) {
  enum class Step { kLost41, kLost42, kNew43, kHandIn, kEndSent, kTrainAgain };
  struct Case {
    const char* what;
    bool handedIn;  // stored as handed in when the console went down
    std::vector<std::pair<Step, size_t>> steps;  // each, then the ends of answering queued
  };
  const Case cases[] = {
      {"handed in; his hand-in told again after his answers",
       true,
       {{Step::kLost41, 0}, {Step::kLost42, 1}, {Step::kHandIn, 1}}},
      {"handed in; a new answer before his hand-in is told again, his end still queued",
       true,
       {{Step::kLost41, 0}, {Step::kLost42, 1}, {Step::kNew43, 1}, {Step::kHandIn, 1}}},
      {"handed in; a new answer after his end went out, then his hand-in told again",
       true,
       {{Step::kLost41, 0}, {Step::kLost42, 1}, {Step::kEndSent, 1}, {Step::kNew43, 1}, {Step::kHandIn, 2}}},
      {"handed in; his hand-in told again before his answers",
       true,
       {{Step::kHandIn, 1}, {Step::kLost41, 1}, {Step::kLost42, 1}}},
      {"still answering", false, {{Step::kLost41, 0}, {Step::kLost42, 0}, {Step::kHandIn, 1}}},
      {"handed in, then trains again", true, {{Step::kTrainAgain, 0}, {Step::kLost41, 0}, {Step::kLost42, 0}}},
      // Without a restore: a client repeats its hand-in on a new connection.
      {"his hand-in told again after his end of answering went out",
       false,
       {{Step::kNew43, 0}, {Step::kHandIn, 1}, {Step::kEndSent, 1}, {Step::kHandIn, 1}}},
  };
  const std::string item = R"([{"first_type":1,"model_type":"3"}])";
  auto endsQueued = [] {
    size_t n = 0;
    for (const EvaluateQueueItem& e : EvaluateQueueSnapshot()) n += e.stuFinish && e.job.uid == 7001 ? 1 : 0;
    return n;
  };
  // A message on the command channel is handled once the pong behind it came.
  auto tell = [this](int32_t type) {
    student_->Send(Header(type, 7001));
    student_->Send(Header(TcpStuPing, 7001));
    return student_->Expect(TcpStuPing);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<int32_t, std::string> bytes;
    g_evaluateLock.Lock();
    for (int32_t model : {41, 42}) {
      const std::string name = PackageName(7001, model);
      bytes[model] = Zip(scratch_, std::to_string(model) + ".txt", item);
      WriteFile(UploadDir() + "/" + name, bytes[model]);
      StoreLostAnswer(kExamNo, 7001, model, name);
    }
    OweAnswerEnds(kExamNo, c.handedIn ? std::vector<int32_t>{7001} : std::vector<int32_t>{});
    g_evaluateLock.Unlock();
    ClearEvaluateJobs();
    for (const auto& [step, ends] : c.steps) {
      switch (step) {
        case Step::kLost41:
        case Step::kLost42: {
          const int32_t model = step == Step::kLost41 ? 41 : 42;
          Upload(net_.port, 7001, PackageName(7001, model), bytes[model]);
          ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
          break;
        }
        case Step::kNew43:
          Upload(net_.port, 7001, PackageName(7001, 43), Zip(scratch_, "43.txt", item));
          ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
          break;
        case Step::kHandIn:
          ASSERT_TRUE(tell(TcpStuPreSubmitAns));
          break;
        case Step::kTrainAgain:
          ASSERT_TRUE(tell(TcpStuRetrain));
          break;
        case Step::kEndSent:
          // As the scoring link records the end of answering it sent.
          g_evaluateLock.Lock();
          NoteAnswersFinished(kExamNo, 7001);
          g_evaluateLock.Unlock();
          break;
      }
      EXPECT_EQ(endsQueued(), ends) << "after step " << static_cast<int>(step);
    }
    ClearEvaluateJobs();
    fs::remove_all(UploadDir());
    g_evaluateLock.Lock();
    ForgetOwedAnswerEnd(7001);
    m_scoringRounds.erase(7001);
    m_handledItemMap.erase(kExamNo);
    ForgetHandedAnswers(kExamNo);
    g_evaluateLock.Unlock();
  }
}

// A training's hand-in that names packages still on the student's machine
// (or that the console could not store) ends his answering only behind the
// last of them: sent at the hand-in, the scoring process would report on
// him without them and nothing would report on them. Told again on a new
// connection it holds still; a retrain lets it go; items that could not be
// written bring nothing to wait for; an exam's hand-in is not held.
TEST_F(ClassroomInstantScoring, AHandInNamingPackagesStillToComeEndsTheAnsweringBehindThem) {
  enum class Step { kHeld51And52, kRefused51, kUnwritten53, kHandIn, kPackage51, kPackage52, kTrainAgain };
  struct Case {
    const char* what;
    bool training;
    std::vector<std::pair<Step, size_t>> steps;  // each, then the ends of answering queued
  };
  const Case cases[] = {
      {"both packages after the hand-in",
       true,
       {{Step::kHeld51And52, 0}, {Step::kHandIn, 0}, {Step::kPackage51, 0}, {Step::kPackage52, 1}}},
      {"the hand-in told again before the packages",
       true,
       {{Step::kHeld51And52, 0}, {Step::kHandIn, 0}, {Step::kHandIn, 0}, {Step::kPackage52, 0},
        {Step::kPackage51, 1}}},
      {"a package the console could not store",
       true,
       {{Step::kRefused51, 0}, {Step::kHandIn, 0}, {Step::kPackage51, 1}}},
      {"trains again before the packages",
       true,
       {{Step::kHeld51And52, 0}, {Step::kHandIn, 0}, {Step::kTrainAgain, 0}, {Step::kPackage51, 0},
        {Step::kPackage52, 0}}},
      {"only items that could not be written", true, {{Step::kUnwritten53, 0}, {Step::kHandIn, 1}}},
      {"an exam", false, {{Step::kHeld51And52, 0}, {Step::kHandIn, 1}, {Step::kPackage51, 1}, {Step::kPackage52, 1}}},
  };
  const std::string item = R"([{"first_type":1,"model_type":"3"}])";
  using Kind = proto::UnsentAnswersMsg::Kind;
  classroom::TheMissingAnswers().Clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_examMode = c.training ? 1 : 0;
    ClearEvaluateJobs();
    for (const auto& [step, ends] : c.steps) {
      switch (step) {
        case Step::kHeld51And52:
          ASSERT_TRUE(Tell(Unsent({{Kind::kPackage, PackageName(7001, 51)}, {Kind::kPackage, PackageName(7001, 52)}})));
          break;
        case Step::kRefused51:
          classroom::TheMissingAnswers().Refused("9001", kExamNo, 7001, PackageName(7001, 51));
          break;
        case Step::kUnwritten53:
          ASSERT_TRUE(Tell(Unsent({{Kind::kItem, "53"}})));
          break;
        case Step::kHandIn:
          ASSERT_TRUE(Tell(Header(TcpStuPreSubmitAns, 7001)));
          break;
        case Step::kPackage51:
        case Step::kPackage52: {
          const int32_t model = step == Step::kPackage51 ? 51 : 52;
          Upload(net_.port, 7001, PackageName(7001, model), Zip(scratch_, std::to_string(model) + ".txt", item));
          ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
          break;
        }
        case Step::kTrainAgain:
          ASSERT_TRUE(Tell(Header(TcpStuRetrain, 7001)));
          break;
      }
      EXPECT_EQ(EndsQueued(), ends) << "after step " << static_cast<int>(step);
    }
    ClearEvaluateJobs();
    fs::remove_all(UploadDir());
    classroom::TheMissingAnswers().Clear();
    CDatabase::GetInstance()->RemoveAnswerGap({"", kExamNo, 7001, static_cast<int32_t>(classroom::GapKind::kItem), "53"});
    g_evaluateLock.Lock();
    TakeHeldAnswerEnds(kExamNo);
    ForgetOwedAnswerEnd(7001);
    m_scoringRounds.erase(7001);
    m_handledItemMap.erase(kExamNo);
    ForgetHandedAnswers(kExamNo);
    g_evaluateLock.Unlock();
    classroom::TheTrainRounds().Clear();
  }
}

// A training leaves a package in its place when its scoring failed, and a
// package's name carries no round. The student trains again and his new
// round's package of that item is named held at his hand-in: the package in
// place is the last round's, so the new one counts missing and his end of
// answering waits for it. It comes, is scored, and his end goes behind its
// job, once: not again when the package is sent again as it was, nor when
// his hand-in is told again.
TEST_F(ClassroomInstantScoring, ARetrainedRoundsPackageNamedHeldIsNotTheLastRoundsInItsPlace) {
  using Kind = proto::UnsentAnswersMsg::Kind;
  const std::string name = PackageName(7001, 61);
  classroom::TheMissingAnswers().Clear();
  ClearEvaluateJobs();
  Upload(net_.port, 7001, name, Zip(scratch_, "61.txt", R"([{"first_type":1,"model_type":"3"}])"));
  ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  ASSERT_TRUE(Tell(Header(TcpStuPreSubmitAns, 7001)));
  ASSERT_EQ(EndsQueued(), 1u);
  ASSERT_TRUE(fs::exists(UploadDir() + "/" + name)) << "the first round's package is not in its place";

  ASSERT_TRUE(Tell(Header(TcpStuRetrain, 7001)));
  ASSERT_TRUE(Tell(Unsent({{Kind::kPackage, name}})));
  ASSERT_TRUE(Tell(Header(TcpStuPreSubmitAns, 7001)));
  EXPECT_EQ(classroom::TheMissingAnswers().MissingPackages(kExamNo), 1);
  EXPECT_EQ(classroom::TheMissingAnswers().Count(kExamNo, 7001), 1);
  EXPECT_EQ(EndsQueued(), 1u) << "his end of answering went ahead of his package";

  const std::string second = Zip(scratch_, "61.txt", R"([{"first_type":1,"model_type":"4"}])");
  Upload(net_.port, 7001, name, second);
  ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_EQ(classroom::TheMissingAnswers().MissingPackages(kExamNo), 0);
  // The item's job of each round (its model type tells them apart), and
  // the end of each.
  auto jobTypes = [] {
    std::vector<int32_t> types;
    for (const EvaluateQueueItem& e : EvaluateQueueSnapshot())
      if (!e.stuFinish && e.job.model_id == 61) types.push_back(e.job.model_type);
    return types;
  };
  EXPECT_EQ(jobTypes(), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(EndsQueued(), 2u);

  // As the scoring link records the end of answering it sent.
  g_evaluateLock.Lock();
  NoteAnswersFinished(kExamNo, 7001);
  g_evaluateLock.Unlock();
  Upload(net_.port, 7001, name, second);
  ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  ASSERT_TRUE(Tell(Header(TcpStuPreSubmitAns, 7001)));
  EXPECT_EQ(jobTypes(), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(EndsQueued(), 2u);

  ClearEvaluateJobs();
  fs::remove_all(UploadDir());
  classroom::TheMissingAnswers().Clear();
  g_evaluateLock.Lock();
  TakeHeldAnswerEnds(kExamNo);
  ForgetOwedAnswerEnd(7001);
  m_scoringRounds.erase(7001);
  m_answeringEnded.erase(kExamNo);
  m_handledItemMap.erase(kExamNo);
  ForgetHandedAnswers(kExamNo);
  g_evaluateLock.Unlock();
  classroom::TheTrainRounds().Clear();
}

// What a file channel of the test's own asks of the scoring link, in order.
std::mutex g_scoringCallsLock;
std::vector<std::string> g_scoringCalls;

void RecordJob(const proto::EvaluateJob& job) {
  std::lock_guard<std::mutex> guard(g_scoringCallsLock);
  g_scoringCalls.push_back("job " + std::to_string(job.model_id));
}

void RecordEnd(int32_t uid, const std::string&) {
  std::lock_guard<std::mutex> guard(g_scoringCallsLock);
  g_scoringCalls.push_back("end " + std::to_string(uid));
}

// The end of answering that a hand-in held for a package goes once the
// package came, queued behind the package's job: the scoring process
// reports on the student only once it has every answer of his. So also for
// a package that comes again whose scoring went down with the console. The
// package is handed straight to a channel whose calls of the scoring link
// are recorded, in the order they were made.
TEST_F(ClassroomInstantScoring, TheEndOfAnsweringAPackageLetsGoIsQueuedBehindItsJob) {
  using Kind = proto::UnsentAnswersMsg::Kind;
  const std::string name = PackageName(7001, 71);
  const std::string bytes = Zip(scratch_, "71.txt", R"([{"first_type":1,"model_type":"3"}])");
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "its scoring lost with the console" : "a new package");
    classroom::TheMissingAnswers().Clear();
    if (lost) {
      WriteFile(UploadDir() + "/" + name, bytes);
      MutexLock guard(g_evaluateLock);
      StoreLostAnswer(kExamNo, 7001, 71, name);
    }
    ASSERT_TRUE(Tell(Unsent({{Kind::kPackage, name}})));
    ASSERT_TRUE(Tell(Header(TcpStuPreSubmitAns, 7001)));
    ASSERT_EQ(EndsQueued(), 0u);
    g_scoringCalls.clear();
    {
      const std::unique_ptr<StudentMessageHandler> handler = MakeStudentMessages();
      classroom::CommandServer commands(*handler);
      classroom::FileChannel files(commands, *handler, {+[] { return false; }, RecordJob, nullptr, RecordEnd});
      int link[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, link), 0);
      proto::DownloadMsg msg;
      msg.file_size = static_cast<int32_t>(bytes.size());
      msg.file_name = name;
      Bytes out = msg.Encode();
      out.insert(out.end(), bytes.begin(), bytes.end());
      SendAll(link[0], out.data(), out.size());
      shutdown(link[0], SHUT_WR);
      EXPECT_TRUE(files.ReceiveAnswers(link[1], 7001));
      close(link[0]);
      close(link[1]);
    }
    EXPECT_EQ(g_scoringCalls, (std::vector<std::string>{"job 71", "end 7001"}));

    fs::remove_all(UploadDir());
    classroom::TheMissingAnswers().Clear();
    MutexLock guard(g_evaluateLock);
    TakeHeldAnswerEnds(kExamNo);
    m_handledItemMap.erase(kExamNo);
    ForgetHandedAnswers(kExamNo);
  }
}

// A recording the machine could not write is settled by a package of its
// item that carries one, also one whose answer was posted and whose package
// the training deleted since: what came is read before it goes.
TEST_F(ClassroomInstantScoring, APostedPackageSentAgainWithItsRecordingSettlesTheRecordingGap) {
  const std::string name = PackageName(7001, 31);
  g_evaluateLock.Lock();
  HandAnswerToScoring(kExamNo, 7001, 31, name);
  PostAnswer(kExamNo, 7001, 31);
  g_evaluateLock.Unlock();
  proto::UnsentAnswersMsg report;
  report.uid = 7001;
  report.count = 1;
  report.entries = {{proto::UnsentAnswersMsg::Kind::kRecording, "31"}};
  classroom::TheMissingAnswers().Reported("9001", kExamNo, report);
  ASSERT_EQ(classroom::TheMissingAnswers().Count(kExamNo, 7001), 1);

  Upload(net_.port, 7001, name, Zip(scratch_, "31_1.wav", "RIFF recording"));
  ASSERT_TRUE(student_->Expect(TcpStuAnsCheckSuccess));
  EXPECT_EQ(classroom::TheMissingAnswers().Count(kExamNo, 7001), 0);
  EXPECT_FALSE(fs::exists(UploadDir() + "/" + name));
  g_evaluateLock.Lock();
  ForgetHandedAnswers(kExamNo);
  g_evaluateLock.Unlock();
}

TEST_F(ClassroomInstantScoring, PackageThatCannotBeExtractedGoesToTheUploadPath) {
  std::string name = PackageName(7001, 12);
  Upload(net_.port, 7001, name, "this is not a zip archive");
  auto added = net_.sink.WaitFor(WM_LISTWND_CB, AddUploadCb);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->text, name);
  EXPECT_TRUE(EvaluateQueueSnapshot().empty());
}

TEST_F(ClassroomInstantScoring, OfflineExamNumberHandsEveryStoredPackageOver) {
  m_instantEvaluateMap.Set({{kExamNo, false}});
  WriteFile(UploadDir() + "/" + PackageName(7001, 11), "earlier");
  WriteFile(UploadDir() + "/" + PackageName(7002, 11), "another student's");
  WriteFile(UploadDir() + "/9001_" + kExamNo + "_7001_11.zip", "four parts");
  Upload(net_.port, 7001, PackageName(7001, 12), "answer");
  testsupport::WaitUntil([&] { return net_.sink.Count(WM_LISTWND_CB, AddUploadCb) >= 2; });
  std::this_thread::sleep_for(100ms);
  std::vector<std::string> posted;
  for (const Post& p : net_.sink.All()) {
    if (p.cb == AddUploadCb) posted.push_back(p.text);
  }
  std::sort(posted.begin(), posted.end());
  EXPECT_EQ(posted, (std::vector<std::string>{PackageName(7001, 11), PackageName(7001, 12)}));

  net_.sink.Clear();
  Upload(net_.port, 7001, PackageName(7001, 13), "next");
  auto one = net_.sink.WaitFor(WM_LISTWND_CB, AddUploadCb);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->text, PackageName(7001, 13));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, AddUploadCb), 1);
}

}  // namespace
