/*
 * Writes an exam's exports to the desktop on background threads: an upload kit, a zip of the
 * answer packages, a zip of the logs, or one of two workbooks. ExportThreads::Start moves a
 * snapshot into a new thread, so the work does not read the window's own data; RunExport picks the
 * export by type, and ExportAndReport posts the result to the window. Packages and upload counts
 * come from the database, and the reports first store the snapshot's students there and read them
 * back. The owner of ExportThreads waits for running exports when it is destroyed.
 */
#include "teacher/examroom/examexport.h"

#include <glog/logging.h>

#include <exception>
#include <filesystem>
#include <thread>

#include "platform/win/payload.h"
#include "platform/xlsx/xlsx.h"
#include "protocol/examstate.h"
#include "protocol/statusword.h"
#include "teacher/database/database.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"
#include "teacher/uploadwnds/uploadkit.h"
#include "base/zip.h"
#include "teacher/foundation/logging.h"

namespace {

constexpr int32_t kSubmitted = 5;     // stuSt: answers submitted
constexpr int32_t kDisqualified = 2;  // handleSt

// The fields are the callback code, its number, the written path and a notice for the teacher. A
// failure leaves path and notice empty, so the window gets a plain message.
ExportResult Failed() { return {OutZipErrCb, 0, {}, {}}; }
ExportResult Done(std::string path) { return {OutZipOkCb, 0, std::move(path), {}}; }

ExportResult ExportKit(const ExportSnapshot& s) {
  UploadKitRequest request;
  request.parent = s.desktop;
  request.programDir = s.programDir;
  request.examId = s.examId;
  request.examName = s.examName;
  // true limits the records to packages not yet uploaded, which are the ones the kit is for.
  request.records = CDatabase::GetInstance()->GetUploadRecords(s.examId, true);
  const UploadKitResult kit = WriteUploadKit(request);
  if (!kit.ok) return Failed();
  // The number tells the window whether the kit lists anything: 0 for no package, 1 for one or
  // more.
  return {OutErrUploadZipOkCb, kit.listed.empty() ? 0 : 1, kit.folder, {}};
}

bool IsRegularFile(const std::string& path) {
  // With an error code the check does not throw; a path that cannot be examined counts as no file
  // and ends up among the absent packages.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// At most the first ten names, then how many there are in all.
std::string JoinNames(const std::vector<std::string>& names) {
  // Twelve names give the first ten and then the total of 12, which counts the shown names too.
  constexpr size_t kShown = 10;
  std::string text;
  for (size_t i = 0; i < names.size() && i < kShown; ++i) text += (text.empty() ? "" : ", ") + names[i];
  if (names.size() > kShown) text += " 等共" + std::to_string(names.size()) + "个";
  return text;
}

// A package scored in a training is deleted once its student has the result,
// while its record stays (as uploaded): the zip holds the packages that are
// still there. A package not uploaded whose file is gone is lost to the
// teacher unless told: the result names it, and an exam with nothing left
// to zip says so instead of failing.
ExportResult ZipAllPackages(const ExportSnapshot& s) {
  std::vector<std::string> files;
  std::vector<std::string> scored;
  std::vector<std::string> missing;
  // false asks for the uploaded records as well, since the two kinds are told apart below by
  // status.
  for (const UploadData& r : CDatabase::GetInstance()->GetUploadRecords(s.examId, false)) {
    // The names become parts of a path, so one that is not plain fails the whole export before
    // anything is zipped.
    if (!IsPlainFileName(r.exam_no) || !IsPlainFileName(r.file_name)) {
      LOG(ERROR) << "上传记录的文件名不合法，不导出 examNo=" << r.exam_no << ", file=" << r.file_name;
      return Failed();
    }
    const std::string path =
        SessionUploadFolder(s.programDir, std::to_string(r.exam_id), r.exam_no) + "/" + r.file_name;
    if (IsRegularFile(path)) {
      files.push_back(path);
    } else {
      (r.status == 1 ? scored : missing).push_back(r.file_name);
    }
  }
  if (!scored.empty()) LOG(INFO) << "已评分的答案包已删除，未导出: " << JoinNames(scored);
  if (!missing.empty()) LOG(ERROR) << "答案包文件不存在，未导出: " << JoinNames(missing);
  const std::string lacking = missing.empty() ? "" : "以下未上传的答案包文件不存在，未导出：" + JoinNames(missing);
  if (files.empty()) {
    LOG(ERROR) << "没有可导出的答案包 examId=" << s.examId;
    // The empty path marks a success that wrote nothing: ExportAndReport passes it on as false
    // beside the notice.
    ExportResult none = Done("");
    none.notice = missing.empty() ? "没有可导出的答案包：已评分的答案包已删除" : "没有可导出的答案包；" + lacking;
    return none;
  }
  const std::string zip = s.desktop + "/全部答案包(" + s.examId + ").zip";
  if (!ZipFolder(zip, files, ConsoleZipLog())) return Failed();
  ExportResult done = Done(zip);
  // Packages that were scored and deleted do not lead to a notice here, as only missing ones are
  // worth telling.
  if (!missing.empty()) done.notice = "已导出到桌面；" + lacking;
  return done;
}

ExportResult ZipLogs(const ExportSnapshot& s) {
  // The folder itself is passed here, not a list of files as for the packages.
  const std::string zip = s.desktop + "/日志包(" + s.examId + ").zip";
  return ZipFolder(zip, {s.programDir + "/logs"}, ConsoleZipLog()) ? Done(zip) : Failed();
}

// The reports read the students back from the database, so the window's
// records are written there first.
void StoreStudents(const ExportSnapshot& s) {
  for (const StudentData& student : s.students)
    CDatabase::GetInstance()->UpdateStudentRecord(s.examId, s.examNum, student);
}

ExportResult ExamReport(const ExportSnapshot& s) {
  // This must come before GetStudentRecords, or the report would show the students as last stored
  // and not as the window has them.
  StoreStudents(s);
  const std::string name = "考试报告(" + s.examId + ")";
  const auto students = CDatabase::GetInstance()->GetStudentRecords(s.examId, false);
  if (!exportExamReport(s.desktop, name, MakeReportHead(s), students)) return Failed();
  return Done(s.desktop + "/" + name + ".xlsx");
}

ExportResult DataCheckReport(const ExportSnapshot& s) {
  StoreStudents(s);
  CDatabase* db = CDatabase::GetInstance();
  // first is the number uploaded and second the total, the order in which exportDataCheckReport
  // takes them.
  const UploadCount count = db->GetUploadCount(s.examId);
  std::map<int32_t, StudentData> byUid;
  for (StudentData& student : db->GetStudentRecords(s.examId, false)) {
    // The key is read before the move, which may empty uidStr. When a uid occurs in several
    // records, the last one read stays.
    const int32_t uid = StringToInt(student.uidStr);
    byUid[uid] = std::move(student);
  }
  const std::string name = "数据检查报告(" + s.examId + ")";
  if (!exportDataCheckReport(s.desktop, name, MakeReportHead(s), count.first, count.second,
                             db->GetUploadRecords(s.examId, true), byUid))
    return Failed();
  return Done(s.desktop + "/" + name + ".xlsx");
}

// ---- workbooks ----------------------------------------------------------------

struct ReportStyles {
  // Numbers given out by AddStyle of one book; they are meant for cells of that same book.
  int title, header, info, reason, plain;
};

ReportStyles AddStyles(xlsx::Book& book) {
  ReportStyles st{};
  st.title = book.AddStyle({.bold = true, .fontSize = 14, .centred = true});
  st.header = book.AddStyle({.bold = true, .centred = true});
  st.info = book.AddStyle({});
  st.reason = book.AddStyle({.colour = 0xFF0000, .hasColour = true});
  st.plain = book.AddStyle({});
  return st;
}

// The three totals of row 6 to 8 and the texts of rows 10 and 11 differ
// between the two reports; the rest of the head is the same.
struct ReportTexts {
  std::string title;
  std::string totals[3];
  std::string listTitle;
  std::string lastColumn;
};

// Rows and columns count from 0. The head fills rows 0 to 11 in columns 0 to 3, and both reports
// start their lists at row 12; a row added here means moving that start as well.
void WriteHead(xlsx::Book& book, const ReportStyles& st, const ReportHead& head, const ReportTexts& t) {
  for (int col = 0; col < 4; ++col) book.SetColumnWidth(col, 30);
  book.MergeText(0, 0, 3, t.title, st.title);
  book.MergeText(1, 0, 3, "考试ID：" + head.examId, st.info);
  book.MergeText(2, 0, 3, "考试名：" + head.examName, st.info);
  book.MergeText(3, 0, 3, "学校名：" + head.schoolName, st.info);
  book.MergeText(4, 0, 3, "场次数：" + std::to_string(head.sessions), st.info);
  book.MergeText(5, 0, 3, "", st.info);
  for (int i = 0; i < 3; ++i) book.MergeText(6 + i, 0, 3, t.totals[i], st.info);
  book.MergeText(9, 0, 3, "", st.info);
  book.MergeText(10, 0, 3, t.listTitle, st.title);
  const std::string columns[4] = {"班级", "Vudaze号", "姓名", t.lastColumn};
  for (int col = 0; col < 4; ++col) book.WriteText(11, col, columns[col], st.header);
}

bool SaveBook(xlsx::Book& book, const std::string& path) {
  // path serves the log only, because the book was given its file when it was constructed.
  if (book.Save()) return true;
  LOG(ERROR) << "保存报告失败 path=" << path;
  return false;
}

}  // namespace

ReportHead MakeReportHead(const ExportSnapshot& s) {
  // A session counts once it has ended: with examNum 3 the head shows 3 sessions for an ended exam
  // and 2 in any other state.
  return {s.examId, s.examName, s.schoolName,
          ExamStateOf(s.examStatus) == ExamState::kEnded ? s.examNum : s.examNum - 1};
}

bool exportExamReport(const std::string& folder, const std::string& name, const ReportHead& head,
                      const std::vector<StudentData>& students) {
  const std::string path = folder + "/" + name + ".xlsx";
  xlsx::Book book(path, "Sheet1");
  // A book that could not be set up is given up before any cell is written.
  if (!book.ok()) return false;
  const ReportStyles st = AddStyles(book);
  // Pointers into students, which the caller keeps alive for the whole call.
  std::vector<const StudentData*> abnormal;
  for (const StudentData& s : students)
    if (s.stuSt != kSubmitted) abnormal.push_back(&s);
  const size_t total = students.size();
  WriteHead(book, st, head,
            {name,
             {"考试学生总数：" + std::to_string(total), "考试成功人数：" + std::to_string(total - abnormal.size()),
              "异常学生人数：" + std::to_string(abnormal.size())},
             "异常学生列表",
             "异常原因"});
  int row = 12;
  for (const StudentData* s : abnormal) {
    book.WriteText(row, 0, s->classNameStr, st.plain);
    book.WriteText(row, 1, s->unameStr, st.plain);
    book.WriteText(row, 2, s->realNameStr, st.plain);
    // A disqualified student gets the wording of the shared status map; everyone else on the list
    // is given as absent from the exam. A map without that entry would throw, which ends the
    // export as failed in ExportAndReport.
    book.WriteText(row, 3, s->handleSt == kDisqualified ? HandleStatusMap.at(kDisqualified) : "缺考", st.reason);
    ++row;
  }
  return SaveBook(book, path);
}

// The totals come from uploaded and total, not from the length of pending: 40 packages with 37
// uploaded show 3 failed. The rows below follow pending, in its order.
bool exportDataCheckReport(const std::string& folder, const std::string& name, const ReportHead& head, int32_t uploaded,
                           int32_t total, const std::vector<UploadData>& pending,
                           const std::map<int32_t, StudentData>& students) {
  const std::string path = folder + "/" + name + ".xlsx";
  xlsx::Book book(path, "Sheet1");
  if (!book.ok()) return false;
  const ReportStyles st = AddStyles(book);
  WriteHead(book, st, head,
            {name,
             {"答案包总数：" + std::to_string(total), "上传成功数：" + std::to_string(uploaded),
              "上传失败数：" + std::to_string(total - uploaded)},
             "上传失败列表",
             "答案包名"});
  int row = 12;
  for (const UploadData& r : pending) {
    const auto it = students.find(r.uid);
    // A package whose uid is not in the map still gets its row, with blank student columns and its
    // file name. none has to be declared before s, which may refer to it until the row is written.
    const StudentData none;
    const StudentData& s = it == students.end() ? none : it->second;
    book.WriteText(row, 0, s.classNameStr, st.plain);
    book.WriteText(row, 1, s.unameStr, st.plain);
    book.WriteText(row, 2, s.realNameStr, st.plain);
    book.WriteText(row, 3, r.file_name, st.plain);
    ++row;
  }
  return SaveBook(book, path);
}

ExportResult RunExport(const ExportSnapshot& s) {
  if (s.examId.empty()) {
    // The window showed its mask for this export: the failure removes it.
    LOG(ERROR) << "OutPutZip failed, g_examIdStr is null and type = " << s.type;
    return Failed();
  }
  // A desktop folder that was never made (a new account) is made now.
  if (!CreateDirs(s.desktop)) {
    LOG(ERROR) << "OutPutZip: no desktop folder " << s.desktop;
    return Failed();
  }
  switch (s.type) {
    case 0:
      return ExportKit(s);
    case 1:
      return ZipAllPackages(s);
    case 2:
      return ZipLogs(s);
    case 3:
      return ExamReport(s);
    case 4:
      return DataCheckReport(s);
    // An unknown type still returns a failure, so that the window is answered and its mask
    // removed.
    default:
      LOG(ERROR) << "OutPutZip: unknown export type " << s.type;
      return Failed();
  }
}

namespace {

// The export thread's body: whatever goes wrong, the window gets its one
// result, which takes its mask away.
void ExportAndReport(HWND target, const ExportSnapshot& snapshot, std::atomic<bool>* done) {
  ExportResult result;
  // An exception that left a thread's function would end the whole process, so it is turned into a
  // failed result here.
  try {
    result = RunExport(snapshot);
  } catch (const std::exception& e) {
    LOG(ERROR) << "OutPutZip type=" << snapshot.type << " failed: " << e.what();
    result = Failed();
  }
  if (!result.path.empty()) LOG(INFO) << "OutPutZip type=" << snapshot.type << " wrote " << result.path;
  // A notice needs the payload form, which carries a text and whether a path was written; lParam
  // is sent only with the plain message.
  if (!result.notice.empty()) {
    PostPayload(target, WM_LISTWND_CB, static_cast<WPARAM>(result.cb),
                std::make_unique<ExportNotice>(ExportNotice{!result.path.empty(), result.notice}));
  } else {
    ::PostMessage(target, WM_LISTWND_CB, static_cast<WPARAM>(result.cb), static_cast<LPARAM>(result.lParam));
  }
  // Set last, after the result is posted: ForgetFinished joins a thread once it reads true, and an
  // earlier store could make the caller of Start wait for work still going on.
  done->store(true);
}

}  // namespace

ExportThreads::~ExportThreads() {
  if (!running_.empty()) LOG(INFO) << "waiting for " << running_.size() << " exports";
  // A jthread also requests a stop, but the export's function takes no stop token, so each export
  // runs to its end and the destructor waits that long.
  running_.clear();  // each jthread joins as it goes
}

void ExportThreads::ForgetFinished() {
  // Erasing an entry joins its thread, which is brief because done is the last thing the thread
  // sets.
  std::erase_if(running_, [](const Running& r) { return r.done->load(); });
}

// Neither this nor ForgetFinished takes a lock on running_, so calls must not overlap; keep them
// on one thread.
void ExportThreads::Start(HWND target, ExportSnapshot snapshot) {
  // Finished threads are dropped here, at the next start, so they do not pile up over many
  // exports.
  ForgetFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared by the thread and the list entry, so it outlives whichever lets go first.
  // The lambda copies done before the next statement moves it into the list.
  std::jthread thread(
      [target, snapshot = std::move(snapshot), done] { ExportAndReport(target, snapshot, done.get()); });
  running_.push_back({std::move(done), std::move(thread)});
}
