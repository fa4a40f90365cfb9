#include "teacher/database.h"

#include <glog/logging.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace {

const char* const kCreateStudentRecord =
    "create table if not exists student_record ("
    "id integer primary key autoincrement,"
    "exam_id integer,"
    "exam_num integer,"
    "uid integer,"
    "uname varchar(255),"
    "real_name varchar(255),"
    "class_name varchar(255),"
    "paper_name varchar(255),"
    "ip varchar(255),"
    "conn_status integer,"
    "student_status integer,"
    "student_flag integer,"
    "handle_status integer,"
    "tran_status integer,"
    "progress varchar(255),"
    "exam_type integer"
    ");";

const char* const kCreateExamRecord =
    "create table if not exists exam_record ("
    "id integer primary key autoincrement,"
    "exam_id integer,"
    "exam_num integer,"
    "exam_no varchar(255),"
    "exam_status integer,"
    "is_download integer,"
    "finish_num integer,"
    "total_num integer,"
    "exam_type integer"
    ");";

const char* const kCreateUploadRecord =
    "create table if not exists upload_record ("
    "id integer primary key autoincrement,"
    "exam_id integer,"
    "exam_num integer,"
    "exam_no varchar(255),"
    "uid integer,"
    "file_name varchar(255),"
    "upload_dir varchar(255),"
    "upload_type integer,"
    "status integer"
    ");";

const char* const kCreateSeatRecord =
    "create table if not exists seat_record ("
    "id integer primary key autoincrement,"
    "seat_no integer,"
    "paper_no integer,"
    "ip_addr varchar(255),"
    "mac_addr varchar(255)"
    ");";

const char* const kCreateSeatRecordSource =
    "create table if not exists seat_record_source ("
    "id integer primary key autoincrement,"
    "seat_no integer,"
    "paper_no integer,"
    "ip_addr varchar(255),"
    "mac_addr varchar(255)"
    ");";

const char* const kCreateConsultRecord =
    "create table if not exists consult_record ("
    "id integer primary key autoincrement,"
    "exam_id integer,"
    "exam_name varchar(255),"
    "paper_name varchar(255),"
    "is_download integer"
    ");";

const char* const kCreateConsultStudentRecord =
    "create table if not exists consult_student_record ("
    "id integer primary key autoincrement,"
    "exam_id integer,"
    "uid integer,"
    "class_id integer,"
    "uname varchar(255),"
    "real_name varchar(255),"
    "class_name varchar(255),"
    "paper_name varchar(255),"
    "ip varchar(255),"
    "conn_status integer"
    ");";

// Finds a student of an exam without reading the whole table: the batch
// insert looks up every student of its list, the file channel one student
// per received package.
const char* const kCreateStudentIndex =
    "create index if not exists student_record_exam_uid on student_record (exam_id, uid);";

const char* const kCreateUserRecord =
    "create table if not exists user_record ("
    "id integer primary key autoincrement,"
    "user_id integer,"
    "uname varchar(255),"
    "real_name varchar(255),"
    "picture varchar(255)"
    ");";

// A student of a finished answer sheet has this test-progress value.
const int kFinishedAnswering = 5;
const int kExamUnderWay = 3;
const int kMaxUsers = 10;

// Decimal prefix of a text, 0 when it does not start with a number.
int32_t ToInt(const std::string& text)
{
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

std::vector<std::string> SplitIds(const std::string& idList)
{
    std::vector<std::string> ids;
    std::string::size_type start = 0;
    while (true) {
        std::string::size_type comma = idList.find(',', start);
        std::string id = idList.substr(start, comma == std::string::npos ? std::string::npos
                                                                         : comma - start);
        const char* blanks = " \t";
        std::string::size_type first = id.find_first_not_of(blanks);
        std::string::size_type last = id.find_last_not_of(blanks);
        ids.push_back(first == std::string::npos ? std::string()
                                                 : id.substr(first, last - first + 1));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return ids;
}

std::string Placeholders(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += i == 0 ? "?" : ",?";
    return text;
}

StudentData ReadStudent(const CSqliteStatement& row)
{
    StudentData s;
    s.examNumStr = std::to_string(row.GetInt("exam_num"));
    s.uidStr = std::to_string(row.GetInt("uid"));
    s.unameStr = row.GetText("uname");
    s.realNameStr = row.GetText("real_name");
    s.classNameStr = row.GetText("class_name");
    s.paperStr = row.GetText("paper_name");
    s.ipStr = row.GetText("ip");
    s.connSt = row.GetInt("conn_status");
    s.stuSt = row.GetInt("student_status");
    s.flagSt = row.GetInt("student_flag");
    s.handleSt = row.GetInt("handle_status");
    s.tranSt = row.GetInt("tran_status");
    s.progressStr = row.GetText("progress");
    s.seatNo = row.GetInt("seat_no");
    s.uploadNum = row.GetInt("upload_num");
    s.examtype = row.GetInt("exam_type");
    return s;
}

ExamData ReadExam(const CSqliteStatement& row)
{
    ExamData e;
    e.exam_id = row.GetInt("exam_id");
    e.exam_num = row.GetInt("exam_num");
    e.exam_no = row.GetText("exam_no");
    e.exam_status = row.GetInt("exam_status");
    e.is_download = row.GetInt("is_download") != 0;
    e.finish_num = row.GetInt("finish_num");
    e.total_num = row.GetInt("total_num");
    e.exam_type = row.GetInt("exam_type");
    return e;
}

UploadData ReadUpload(const CSqliteStatement& row)
{
    UploadData u;
    u.exam_id = row.GetInt("exam_id");
    u.exam_num = row.GetInt("exam_num");
    u.exam_no = row.GetText("exam_no");
    u.uid = row.GetInt("uid");
    u.file_name = row.GetText("file_name");
    u.upload_dir = row.GetText("upload_dir");
    u.upload_type = row.GetInt("upload_type");
    u.status = row.GetInt("status");
    return u;
}

ConsultStudentData ReadConsultStudent(const CSqliteStatement& row)
{
    ConsultStudentData s;
    s.uid = row.GetInt("uid");
    s.unameStr = row.GetText("uname");
    s.realNameStr = row.GetText("real_name");
    s.classNameStr = row.GetText("class_name");
    s.paperStr = row.GetText("paper_name");
    s.ipStr = row.GetText("ip");
    s.connSt = row.GetInt("conn_status");
    return s;
}

std::string DumpStudent(const std::string& examIdStr, int32_t examNum, const StudentData& s)
{
    std::ostringstream out;
    out << "[examIdStr: " << examIdStr << "] "
        << "[examNum: " << examNum << "] "
        << "[uidStr: " << s.uidStr << "]"
        << "[unameStr: " << s.unameStr << "] "
        << "[realNameStr: " << s.realNameStr << "]"
        << "[classNameStr: " << s.classNameStr << "] "
        << "[paperStr: " << s.paperStr << "] "
        << "[ipStr: " << s.ipStr << "] "
        << "[connSt: " << s.connSt << "] "
        << "[stuSt: " << s.stuSt << "] "
        << "[handleSt: " << s.handleSt << "] "
        << "[tranSt: " << s.tranSt << " ]"
        << "[progressStr: " << s.progressStr << "] "
        << "[seatNo: " << s.seatNo << "] "
        << "[uploadNum: " << s.uploadNum << "] "
        << "[examtype: " << s.examtype << "] ";
    return out.str();
}

std::string DumpConsultStudent(const std::string& examIdStr, const ConsultStudentData& s)
{
    std::ostringstream out;
    out << "[examIdStr: " << examIdStr << "] "
        << "[uid: " << s.uid << "]"
        << "[unameStr: " << s.unameStr << "] "
        << "[realNameStr: " << s.realNameStr << "]"
        << "[classNameStr: " << s.classNameStr << "] "
        << "[paperStr: " << s.paperStr << "] "
        << "[ipStr: " << s.ipStr << "] "
        << "[connSt: " << s.connSt << "] ";
    return out.str();
}

}  // namespace

CDatabase* CDatabase::GetInstance()
{
    static CDatabase instance;
    return &instance;
}

CDatabase::CDatabase() = default;

CDatabase::~CDatabase() = default;

std::unique_lock<std::recursive_mutex> CDatabase::Lock()
{
    return std::unique_lock<std::recursive_mutex>(m_lock);
}

std::string CDatabase::DatabasePath(const std::string& programFolder)
{
    return programFolder + "/database/vudaze.db";
}

bool CDatabase::Open(const std::string& programFolder)
{
    auto lock = Lock();
    m_db.Close();

    const std::string folder = programFolder + "/database";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        LOG(ERROR) << "database folder cannot be created: " << folder;
        return false;
    }

    try {
        m_db.Open(DatabasePath(programFolder));
        m_db.SetBusyTimeout(60000);
        CreateTables();
    } catch (const CSqliteError& e) {
        LOG(ERROR) << "database cannot be opened: " << e.Message();
        m_db.Close();
        return false;
    }
    CreateIndexes();
    UpgradeTables();
    try {
        m_db.Exec("PRAGMA synchronous = OFF;");
        RemoveDuplicateStudents();
    } catch (const CSqliteError& e) {
        // The tables are usable; duplicates are tried again at the next start.
        LOG(ERROR) << "database clean-up failed: " << e.Message();
    }
    return true;
}

void CDatabase::Close()
{
    auto lock = Lock();
    m_db.Close();
}

bool CDatabase::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_db.IsOpen();
}

void CDatabase::CreateTables()
{
    auto lock = Lock();
    for (const char* sql : {kCreateStudentRecord, kCreateExamRecord, kCreateUploadRecord,
                            kCreateSeatRecord, kCreateSeatRecordSource, kCreateConsultRecord,
                            kCreateConsultStudentRecord, kCreateUserRecord})
        m_db.Exec(sql);
}

bool CDatabase::CreateIndexes()
{
    auto lock = Lock();
    try {
        m_db.Exec(kCreateStudentIndex);
    } catch (const CSqliteError& e) {
        LOG(ERROR) << "database index cannot be made: " << e.Message();
        return false;
    }
    return true;
}

bool CDatabase::UpgradeTables()
{
    auto lock = Lock();
    auto tableSql = [this](const char* name) {
        CSqliteStatement q = m_db.Compile(
            "select sql from sqlite_master where type = 'table' and name = ?");
        q.Bind(1, name);
        std::string sql;
        while (q.Step())
            sql = q.GetText("sql");
        return sql;
    };
    try {
        const std::string student = tableSql("student_record");
        if (student.find("seat_no") == std::string::npos) {
            m_db.Exec("alter table student_record add seat_no integer");
            LOG(INFO) << "DB add seat_no success";
        }
        if (student.find("upload_num") == std::string::npos) {
            m_db.Exec("alter table student_record add upload_num integer");
            LOG(INFO) << "DB add upload_num success";
        }
        if (student.find("exam_type") == std::string::npos) {
            m_db.Exec("alter table student_record add exam_type integer");
            LOG(INFO) << "DB add student_record::exam_type success";
        }
        const std::string exam = tableSql("exam_record");
        if (exam.find("exam_type") == std::string::npos) {
            m_db.Exec("alter table exam_record add exam_type integer");
            LOG(INFO) << "DB add exam_record::exam_type success";
        }
    } catch (const CSqliteError& e) {
        LOG(INFO) << "DB add error!error msg: " << e.Message();
        return false;
    }
    return true;
}

// For every exam that holds a student more than once, one row per student
// survives: the row that SQLite's grouping by uid returns.
void CDatabase::RemoveDuplicateStudents()
{
    std::vector<int32_t> examIds;
    {
        CSqliteStatement q = m_db.Compile(
            "select distinct exam_id from (select exam_id, uid, count(*) as num from "
            "student_record group by exam_id, uid having num >1) t;");
        while (q.Step())
            examIds.push_back(q.GetInt("exam_id"));
    }
    if (examIds.empty())
        return;

    CSqliteTransaction tx(m_db);
    for (int32_t examId : examIds) {
        struct Keep {
            int64_t id;
            bool uidNull;
            int64_t uid;
        };
        std::vector<Keep> keep;
        CSqliteStatement q = m_db.Compile(
            "select id, exam_id, uid from student_record where exam_id = ? group by uid;");
        q.Bind(1, examId);
        while (q.Step())
            keep.push_back({q.GetInt64("id"), q.IsNull("uid"), q.GetInt64("uid")});

        CSqliteStatement del = m_db.Compile(
            "delete from student_record where exam_id = ? and uid is ? and id <> ?;");
        for (const Keep& k : keep) {
            del.Bind(1, examId);
            if (k.uidNull)
                del.BindNull(2);
            else
                del.Bind(2, k.uid);
            del.Bind(3, k.id);
            del.Execute();
            del.Reset();
        }
    }
    tx.Commit();
}

int32_t CDatabase::CountOf(CSqliteStatement& query)
{
    int32_t num = 0;
    while (query.Step())
        num = query.GetInt("num");
    return num;
}

// ---------------------------------------------------------------------------
// Exams

bool CDatabase::InsertExamRecord(const ExamData& exam)
{
    auto lock = Lock();
    try {
        LOG(INFO) << "InsertExamRecord begin";
        CSqliteStatement st = m_db.Compile("insert into exam_record values(NULL,?,?,?,?,?,?,?,?);");
        st.Bind(1, exam.exam_id)
            .Bind(2, exam.exam_num)
            .Bind(3, exam.exam_no)
            .Bind(4, exam.exam_status)
            .Bind(5, exam.is_download ? 1 : 0)
            .Bind(6, exam.finish_num)
            .Bind(7, exam.total_num)
            .Bind(8, exam.exam_type);
        st.Execute();
        LOG(INFO) << "InsertExamRecord end";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "InsertExamRecord error! error msg: " << e.Message();
        return false;
    }
}

ExamData CDatabase::GetExamRecord(const std::string& examIdStr)
{
    if (examIdStr.empty())
        return ExamData();
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select * from exam_record where exam_id = ? limit 1;");
    q.Bind(1, examIdStr);
    ExamData exam;
    while (q.Step())
        exam = ReadExam(q);
    return exam;
}

std::vector<ExamData> CDatabase::GetExamRecords(const std::string& idList)
{
    auto lock = Lock();
    const std::vector<std::string> ids = SplitIds(idList);
    CSqliteStatement q = m_db.Compile("select * from exam_record where exam_id in (" +
                                      Placeholders(ids.size()) + ");");
    for (size_t i = 0; i < ids.size(); ++i)
        q.Bind(static_cast<int>(i + 1), ids[i]);
    std::vector<ExamData> exams;
    while (q.Step())
        exams.push_back(ReadExam(q));
    return exams;
}

bool CDatabase::GetExamType(const std::string& examIdStr, int32_t& examType)
{
    if (examIdStr.empty())
        return false;
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select exam_type from exam_record where exam_id = ?;");
    q.Bind(1, examIdStr);
    while (q.Step())
        examType = q.GetInt("exam_type");
    return true;
}

bool CDatabase::UpdateExamRecord(const ExamData& exam)
{
    auto lock = Lock();
    try {
        CSqliteStatement st = m_db.Compile(
            "update exam_record set exam_num = ?,exam_no = ?,exam_status = ?,is_download = ?,"
            "finish_num = ?,total_num = ?, exam_type = ?where exam_id = ? ;");
        st.Bind(1, exam.exam_num)
            .Bind(2, exam.exam_no)
            .Bind(3, exam.exam_status)
            .Bind(4, exam.is_download ? 1 : 0)
            .Bind(5, exam.finish_num)
            .Bind(6, exam.total_num)
            .Bind(7, exam.exam_type)
            .Bind(8, exam.exam_id);
        LOG(INFO) << "exec DML begin";
        st.Execute();
        LOG(INFO) << "exec DML end";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "UpdateExamRecord error! error msg: " << e.Message();
        return false;
    }
}

bool CDatabase::CheckRunningExam(const std::string& savedExamIdStr, int32_t savedExamNum,
                                 int32_t& curExamNum, ExamData& runningExam)
{
    if (savedExamIdStr.empty())
        return false;
    curExamNum = savedExamNum;
    ExamData exam = GetExamRecord(savedExamIdStr);
    if (exam.exam_status != kExamUnderWay)
        return false;
    runningExam = exam;
    return true;
}

// ---------------------------------------------------------------------------
// Students

bool CDatabase::InsertStudentRecords(const std::string& examIdStr, int32_t examNum,
                                     const std::vector<StudentData>& students)
{
    if (students.empty())
        return false;
    auto lock = Lock();
    const StudentData* current = nullptr;
    try {
        CSqliteTransaction tx(m_db);
        CSqliteStatement exists = m_db.Compile(
            "select uid from student_record where exam_id = ? and uid = ? limit 1;");
        CSqliteStatement insert = m_db.Compile(
            "insert into student_record (exam_id, exam_num, uid, uname, real_name, class_name, "
            "paper_name, ip, conn_status, student_status, student_flag, handle_status, "
            "tran_status, progress, seat_no, upload_num, exam_type) "
            "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
        for (const StudentData& s : students) {
            current = &s;
            exists.Bind(1, examIdStr).Bind(2, ToInt(s.uidStr));
            const bool stored = exists.Step() && exists.GetInt("uid") > 0;
            exists.Reset();
            if (stored)
                continue;
            insert.Bind(1, examIdStr)
                .Bind(2, examNum)
                .Bind(3, ToInt(s.uidStr))
                .Bind(4, s.unameStr)
                .Bind(5, s.realNameStr)
                .Bind(6, s.classNameStr)
                .Bind(7, s.paperStr)
                .Bind(8, s.ipStr)
                .Bind(9, s.connSt)
                .Bind(10, s.stuSt)
                .Bind(11, s.flagSt)
                .Bind(12, s.handleSt)
                .Bind(13, s.tranSt)
                .Bind(14, s.progressStr)
                .Bind(15, s.seatNo)
                .Bind(16, s.uploadNum)
                .Bind(17, s.examtype);
            insert.Execute();
            insert.Reset();
        }
        current = nullptr;
        tx.Commit();
        LOG(INFO) << "InsertStudentRecords success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "InsertStudentRecords error";
        LOG(INFO) << "error message: " << e.Message();
        LOG(INFO) << "student item:";
        LOG(INFO) << (current != nullptr ? DumpStudent(examIdStr, examNum, *current) : "");
        return false;
    }
}

StudentData CDatabase::GetStudentRecord(const std::string& examIdStr, const std::string& uidStr)
{
    auto lock = Lock();
    StudentData student;
    try {
        LOG(INFO) << "GetStudentRecord begin";
        CSqliteStatement q = m_db.Compile(
            "select * from student_record where exam_id = ? and uid = ? ;");
        q.Bind(1, examIdStr).Bind(2, uidStr);
        while (q.Step())
            student = ReadStudent(q);
        LOG(INFO) << "GetStudentRecord end";
    } catch (const CSqliteError& e) {
        LOG(INFO) << "GetStudentRecord error! error msg: " << e.Message();
        return StudentData();
    }
    return student;
}

std::vector<StudentData> CDatabase::GetStudentRecords(const std::string& examIdStr,
                                                      bool unfinishedOnly)
{
    auto lock = Lock();
    std::vector<StudentData> students;
    try {
        LOG(INFO) << "GetStudentRecords begin";
        std::string sql = "select * from student_record where exam_id = ?";
        if (unfinishedOnly)
            sql += " and student_status < ? ";
        sql += " order by uname asc;";
        CSqliteStatement q = m_db.Compile(sql);
        q.Bind(1, examIdStr);
        if (unfinishedOnly)
            q.Bind(2, kFinishedAnswering);
        while (q.Step())
            students.push_back(ReadStudent(q));
        LOG(INFO) << "GetStudentRecords end";
    } catch (const CSqliteError& e) {
        LOG(INFO) << "GetStudentRecords Error! error msg：" << e.Message();
        return {};
    }
    return students;
}

bool CDatabase::UpdateStudentRecord(const std::string& examIdStr, int32_t examNum,
                                    const StudentData& s)
{
    if (ToInt(s.uidStr) <= 0)
        return false;
    auto lock = Lock();
    try {
        LOG(INFO) << "UpdateStudentRecord examNum: " << examNum << " item.ipStr:" << s.ipStr
                  << " item.connSt: " << s.connSt << " item.stuSt: " << s.stuSt
                  << " item.handleSt: " << s.handleSt << " item.tranSt: " << s.tranSt
                  << " item.progressStr: " << s.progressStr << " examIdStr: " << examIdStr
                  << " item.uidStr: " << s.uidStr << " item.uploadNum: " << s.uploadNum;
        CSqliteStatement st = m_db.Compile(
            "update student_record set exam_num = ?,ip = ?,conn_status = ?,student_status = ?,"
            "student_flag = ?,handle_status = ?,tran_status = ?,progress = ?,seat_no = ?,"
            "upload_num = ?,paper_name = ?,exam_type = ? where exam_id = ? and uid = ?;");
        LOG(INFO) << "compileStatement end";
        st.Bind(1, examNum)
            .Bind(2, s.ipStr)
            .Bind(3, s.connSt)
            .Bind(4, s.stuSt)
            .Bind(5, s.flagSt)
            .Bind(6, s.handleSt)
            .Bind(7, s.tranSt)
            .Bind(8, s.progressStr)
            .Bind(9, s.seatNo)
            .Bind(10, s.uploadNum)
            .Bind(11, s.paperStr)
            .Bind(12, s.examtype)
            .Bind(13, ToInt(examIdStr))
            .Bind(14, ToInt(s.uidStr));
        LOG(INFO) << "execDML begin";
        st.Execute();
        LOG(INFO) << "execDML end";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "UpdateStudentRecord error! error message: " << e.Message();
        return false;
    }
}

bool CDatabase::UpdateExcpStudentRecord(const std::string& examIdStr, const StudentData& s)
{
    if (ToInt(s.uidStr) <= 0)
        return false;
    auto lock = Lock();
    try {
        LOG(INFO) << " item.ipStr:" << s.ipStr << " item.connSt: " << s.connSt
                  << " item.stuSt: " << s.stuSt << " item.handleSt: " << s.handleSt
                  << " item.tranSt: " << s.tranSt << " item.progressStr: " << s.progressStr
                  << " examIdStr: " << examIdStr << " item.uidStr: " << s.uidStr
                  << " item.uploadNum: " << s.uploadNum << " item.examtype: " << s.examtype;
        CSqliteStatement st = m_db.Compile(
            "update student_record set exam_num = ?,ip = ?,conn_status = ?,student_status = ?,"
            "student_flag = ?,handle_status = ?,tran_status = ?,progress = ?,seat_no = ?,"
            "upload_num = ?,exam_type = ? where exam_id = ? and uid = ?;");
        LOG(INFO) << "compileStatement end";
        st.Bind(1, std::string())
            .Bind(2, s.ipStr)
            .Bind(3, s.connSt)
            .Bind(4, s.stuSt)
            .Bind(5, s.flagSt)
            .Bind(6, s.handleSt)
            .Bind(7, s.tranSt)
            .Bind(8, s.progressStr)
            .Bind(9, s.seatNo)
            .Bind(10, s.uploadNum)
            .Bind(11, s.examtype)
            .Bind(12, ToInt(examIdStr))
            .Bind(13, ToInt(s.uidStr));
        LOG(INFO) << "execDML begin";
        st.Execute();
        LOG(INFO) << "execDML end";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "UpdateExcpStudentRecord error! error message: " << e.Message();
        return false;
    }
}

void CDatabase::UpdateStudentConnStatus(const std::string& examIdStr)
{
    auto lock = Lock();
    CSqliteStatement st =
        m_db.Compile("update student_record set conn_status = ? where exam_id = ?;");
    st.Bind(1, 0).Bind(2, ToInt(examIdStr));
    st.Execute();
}

int32_t CDatabase::GetStudentCount(const std::string& examIdStr)
{
    auto lock = Lock();
    CSqliteStatement q =
        m_db.Compile("select count(*) as num from student_record where exam_id = ?;");
    q.Bind(1, examIdStr);
    return CountOf(q);
}

int32_t CDatabase::GetStudentCountByStatus(const std::string& examIdStr)
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile(
        "select count(*) as num from student_record where exam_id = ? and student_status = ?;");
    q.Bind(1, examIdStr).Bind(2, kFinishedAnswering);
    return CountOf(q);
}

int32_t CDatabase::GetStudentCountByExamNum(const std::string& examIdStr, int32_t curExamNum)
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile(
        "select count(*) as num from student_record where exam_id = ? and exam_num = ? ;");
    q.Bind(1, examIdStr).Bind(2, curExamNum);
    return CountOf(q);
}

int32_t CDatabase::GetStudentCountByExamNumStatus(const std::string& examIdStr,
                                                  int32_t curExamNum)
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile(
        "select count(*) as num from student_record where exam_id = ? and exam_num = ? and "
        "student_status = ?;");
    q.Bind(1, examIdStr).Bind(2, curExamNum).Bind(3, kFinishedAnswering);
    return CountOf(q);
}

std::string CDatabase::GetPaperName(const std::string& examIdStr)
{
    auto lock = Lock();
    CSqliteStatement q =
        m_db.Compile("select paper_name from student_record where exam_id = ?;");
    q.Bind(1, examIdStr);
    std::string paper;
    while (q.Step())
        paper = q.GetText("paper_name");
    return paper;
}

// ---------------------------------------------------------------------------
// Upload records

// The file name is compared whole, ignoring the case of ASCII letters; it is
// never a pattern, since students' file names may hold "_" or "%".
int32_t CDatabase::CountUploads(const UploadData& u)
{
    CSqliteStatement q = m_db.Compile(
        "select count(*) as num from upload_record where exam_id = ? and exam_num = ? and "
        "uid = ? and exam_no = ? and file_name = ? collate nocase;");
    q.Bind(1, u.exam_id).Bind(2, u.exam_num).Bind(3, u.uid).Bind(4, u.exam_no).Bind(5, u.file_name);
    return CountOf(q);
}

bool CDatabase::AddUploadRecordExplain(const UploadData& u)
{
    auto lock = Lock();
    try {
        VLOG(1) << "AddUploadRecordExplain::begin uId=" << u.uid << ", exam_num=" << u.exam_num
                << ", filename=" << u.file_name;
        const int32_t num = CountUploads(u);
        if (num > 0) {
            VLOG(1) << "AddUploadRecordExplain::nNum=" << num << ", uId=" << u.uid
                    << ", exam_num=" << u.exam_num;
            return false;
        }
        bool result = InsertUploadReocrd(u);
        VLOG(1) << "AddUploadRecordExplain::InsertUploadReocrd bRet=" << (result ? 1 : 0)
                << ", uId=" << u.uid << ", exam_num=" << u.exam_num;
        return result;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "AddUploadRecordExplain error! error msg: " << e.Message();
        return false;
    }
}

bool CDatabase::InsertUploadReocrd(const UploadData& u)
{
    auto lock = Lock();
    try {
        if (CountUploads(u) > 0) {
            LOG(INFO) << "InsertUploadReocrd return, uid=" << u.uid << ", exam_num=" << u.exam_num
                      << ", exam_id=" << u.exam_id << ", exam_no=" << u.exam_no
                      << ", uploadDir=" << u.upload_dir;
            return true;
        }
        CSqliteStatement st =
            m_db.Compile("insert into upload_record values(NULL,?,?,?,?,?,?,?,?);");
        st.Bind(1, u.exam_id)
            .Bind(2, u.exam_num)
            .Bind(3, u.exam_no)
            .Bind(4, u.uid)
            .Bind(5, u.file_name)
            .Bind(6, u.upload_dir)
            .Bind(7, u.upload_type)
            .Bind(8, u.status);
        st.Execute();
        LOG(INFO) << "InsertUploadReocrd success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "InsertUploadReocrd error";
        LOG(INFO) << "error message: " << e.Message();
        return false;
    }
}

std::vector<UploadData> CDatabase::GetUploadRecords(const std::string& examIdStr,
                                                    bool notUploadedOnly)
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile(std::string("select * from upload_record where exam_id = ? and ") +
                                      (notUploadedOnly ? "status = 0" : "1 = 1") +
                                      " order by exam_num asc;");
    q.Bind(1, examIdStr);
    std::vector<UploadData> uploads;
    while (q.Step())
        uploads.push_back(ReadUpload(q));
    return uploads;
}

UploadCount CDatabase::GetUploadCount(const std::string& examIdStr)
{
    if (examIdStr.empty())
        return {0, 0};
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile(
        "select count(*) as total, count(case when status = 1 then id end) as finish from "
        "upload_record where exam_id = ?;");
    q.Bind(1, examIdStr);
    UploadCount count{0, 0};
    while (q.Step())
        count = {q.GetInt("finish"), q.GetInt("total")};
    return count;
}

std::vector<UploadRecord> CDatabase::GetUploadStats(const std::string& examIdStr)
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile(
        "select exam_id, exam_num, exam_no, count(distinct(uid)) as stu_num, sum(status) as "
        "upload_num, count(*) as \t\t\tupload_total from upload_record where exam_id = ? "
        "group by exam_no order by exam_no asc;");
    q.Bind(1, examIdStr);
    std::vector<UploadRecord> stats;
    while (q.Step()) {
        UploadRecord r;
        r.exam_id = q.GetInt("exam_id");
        r.exam_num = q.GetInt("exam_num");
        r.exam_no = q.GetText("exam_no");
        r.stu_num = q.GetInt("stu_num");
        r.upload_num = q.GetInt("upload_num");
        r.upload_total = q.GetInt("upload_total");
        stats.push_back(r);
    }
    return stats;
}

bool CDatabase::UpdateUploadRecord(const UploadData& u)
{
    if (u.uid <= 0)
        return false;
    auto lock = Lock();
    try {
        CSqliteStatement st = m_db.Compile(
            "update upload_record set status = 1 where exam_id = ? and exam_num = ? and uid = ? "
            "and file_name = ?;");
        st.Bind(1, u.exam_id).Bind(2, u.exam_num).Bind(3, u.uid).Bind(4, u.file_name);
        st.Execute();
        LOG(INFO) << "UpdateUploadRecord success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "UpdateUploadRecord error! error msg: " << e.Message();
        return false;
    }
}

bool CDatabase::UpdateAllStuLocalUploadRecord(const UploadData& u)
{
    auto lock = Lock();
    try {
        CSqliteStatement st = m_db.Compile(
            "update upload_record set status = 1 where exam_id = ? and exam_num = ? and uid = ? "
            "and exam_no = ?;");
        st.Bind(1, u.exam_id).Bind(2, u.exam_num).Bind(3, u.uid).Bind(4, u.exam_no);
        st.Execute();
        LOG(INFO) << "UpdateAllStuLocalUploadRecord success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "UpdateAllStuLocalUploadRecord error! error msg: " << e.Message();
        return false;
    }
}

bool CDatabase::UpdateUploadRecordByExamIdNo(const std::string& examIdStr,
                                             const std::string& examNoStr,
                                             const std::string& examNumStr)
{
    auto lock = Lock();
    try {
        CSqliteStatement st = m_db.Compile(
            "update upload_record set status = 1 where status = 0 and exam_id = ? and "
            "exam_num = ? and exam_no = ? ;");
        st.Bind(1, ToInt(examIdStr)).Bind(2, ToInt(examNumStr)).Bind(3, examNoStr);
        st.Execute();
        LOG(INFO) << "UpdateUploadRecordByExamIdNo success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "UpdateUploadRecordByExamIdNo error! error msg: " << e.Message();
        return false;
    }
}

bool CDatabase::DeleteAllStuLocalUploadRecord(const UploadData& u)
{
    auto lock = Lock();
    try {
        CSqliteStatement st = m_db.Compile(
            "delete from upload_record where exam_id = ? and exam_num = ? and uid = ? and "
            "exam_no = ?;");
        st.Bind(1, u.exam_id).Bind(2, u.exam_num).Bind(3, u.uid).Bind(4, u.exam_no);
        st.Execute();
        LOG(INFO) << "DeleteAllStuLocalUploadRecord success，uid = " << u.uid
                  << ", examNum = " << u.exam_num << ", examNo = " << u.exam_no;
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "DeleteAllStuLocalUploadRecord error! error msg: " << e.Message();
        return false;
    }
}

// ---------------------------------------------------------------------------
// Seats

bool CDatabase::GetSeatCountBySeatNo(int32_t seatNo)
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select count(*) as num from seat_record where seat_no = ?;");
    q.Bind(1, seatNo);
    return CountOf(q) > 0;
}

bool CDatabase::GetSeatSourceCountBySeatNo(int32_t seatNo)
{
    auto lock = Lock();
    CSqliteStatement q =
        m_db.Compile("select count(*) as num from seat_record_source where seat_no = ?;");
    q.Bind(1, seatNo);
    return CountOf(q) > 0;
}

bool CDatabase::InsertSeatReocrd(const SeatData& seat)
{
    auto lock = Lock();
    if (GetSeatCountBySeatNo(seat.seat_no))
        return false;
    try {
        CSqliteStatement st = m_db.Compile("insert into seat_record values(NULL,?,?,?,?);");
        st.Bind(1, seat.seat_no).Bind(2, seat.paper_no).Bind(3, seat.ip_addr).Bind(4, seat.mac_addr);
        st.Execute();
        LOG(INFO) << "InsertSeatReocrd success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "InsertSeatReocrd error";
        LOG(INFO) << "error message: " << e.Message();
        return false;
    }
}

bool CDatabase::InsertSeatRecordSource(const SeatData& seat)
{
    auto lock = Lock();
    if (GetSeatSourceCountBySeatNo(seat.seat_no))
        return false;
    try {
        CSqliteStatement st =
            m_db.Compile("insert into seat_record_source values(NULL,?,?,?,?);");
        st.Bind(1, seat.seat_no).Bind(2, seat.paper_no).Bind(3, seat.ip_addr).Bind(4, seat.mac_addr);
        st.Execute();
        LOG(INFO) << "InsertSeatReocrd success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "InsertSeatReocrd error";
        LOG(INFO) << "error message: " << e.Message();
        return false;
    }
}

int32_t CDatabase::GetSeatNoByMac(const std::string& macStr)
{
    return GetInstance()->SeatNoByMac(macStr);
}

int32_t CDatabase::SeatNoByMac(const std::string& macStr)
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select seat_no from seat_record where mac_addr = ?;");
    q.Bind(1, macStr);
    int32_t seatNo = 0;
    while (q.Step())
        seatNo = q.GetInt("seat_no");
    return seatNo;
}

int32_t CDatabase::GetPaperNoBySeatNo(int32_t seatNo)
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select paper_no from seat_record where seat_no = ?;");
    q.Bind(1, seatNo);
    int32_t paperNo = 0;
    while (q.Step())
        paperNo = q.GetInt("paper_no");
    return paperNo;
}

int32_t CDatabase::GetSeatRecordCount()
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select * from seat_record");
    int32_t rows = 0;
    while (q.Step())
        ++rows;
    return rows;
}

std::vector<SeatData> CDatabase::ReadSeats(CSqliteStatement& query)
{
    std::vector<SeatData> seats;
    while (query.Step()) {
        SeatData seat;
        seat.seat_no = query.GetInt("seat_no");
        seat.paper_no = query.GetInt("paper_no");
        seat.ip_addr = query.GetText("ip_addr");
        seat.mac_addr = query.GetText("mac_addr");
        seats.push_back(seat);
    }
    return seats;
}

std::vector<SeatData> CDatabase::GetSeatRecords()
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select * from seat_record;");
    return ReadSeats(q);
}

std::vector<SeatData> CDatabase::GetSeatRecordsOrdered()
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select * from seat_record order by seat_no asc;");
    return ReadSeats(q);
}

bool CDatabase::UpdateSeatNo(const std::string& macStr, int32_t seatNo)
{
    auto lock = Lock();
    if (GetSeatCountBySeatNo(seatNo))
        return false;
    try {
        CSqliteStatement st = m_db.Compile("update seat_record set seat_no = ? where mac_addr = ?;");
        st.Bind(1, seatNo).Bind(2, macStr);
        st.Execute();
        LOG(INFO) << "UpdateSeatNo success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "UpdateSeatNo error";
        LOG(INFO) << "error message: " << e.Message();
        return false;
    }
}

bool CDatabase::UpdateSeatNoSource(const std::string& macStr, int32_t seatNo)
{
    auto lock = Lock();
    if (GetSeatSourceCountBySeatNo(seatNo))
        return false;
    try {
        CSqliteStatement st =
            m_db.Compile("update seat_record_source set seat_no = ? where mac_addr = ?;");
        st.Bind(1, seatNo).Bind(2, macStr);
        st.Execute();
        LOG(INFO) << "UpdateSeatNo success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "UpdateSeatNo error";
        LOG(INFO) << "error message: " << e.Message();
        return false;
    }
}

bool CDatabase::UpdatePaperNo(int32_t seatNo, int32_t paperNo)
{
    auto lock = Lock();
    try {
        CSqliteStatement st = m_db.Compile("update seat_record set paper_no = ? where seat_no = ?;");
        st.Bind(1, paperNo).Bind(2, seatNo);
        st.Execute();
        LOG(INFO) << "UpdatePaperNo success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "UpdatePaperNo error";
        LOG(INFO) << "error message: " << e.Message();
        return false;
    }
}

void CDatabase::DeleteSeatRecord(int32_t seatNo)
{
    auto lock = Lock();
    CSqliteStatement st = m_db.Compile("delete from seat_record where seat_no = ? ;");
    st.Bind(1, seatNo);
    st.Execute();
}

void CDatabase::DeleteSeatRecordSource(int32_t seatNo)
{
    auto lock = Lock();
    CSqliteStatement st = m_db.Compile("delete from seat_record_source where seat_no = ? ;");
    st.Bind(1, seatNo);
    st.Execute();
}

bool CDatabase::RenumberSeat(const std::string& macStr, int32_t seatNo)
{
    auto lock = Lock();
    try {
        if (GetSeatCountBySeatNo(seatNo) || GetSeatSourceCountBySeatNo(seatNo))
            return false;
        CSqliteTransaction tx(m_db);
        for (const char* sql : {"update seat_record set seat_no = ? where mac_addr = ?;",
                                "update seat_record_source set seat_no = ? where mac_addr = ?;"}) {
            CSqliteStatement st = m_db.Compile(sql);
            st.Bind(1, seatNo).Bind(2, macStr);
            st.Execute();
        }
        tx.Commit();
        LOG(INFO) << "RenumberSeat success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "RenumberSeat error";
        LOG(INFO) << "error message: " << e.Message();
        return false;
    }
}

bool CDatabase::DeleteSeat(int32_t seatNo)
{
    auto lock = Lock();
    try {
        CSqliteTransaction tx(m_db);
        for (const char* sql : {"delete from seat_record where seat_no = ? ;",
                                "delete from seat_record_source where seat_no = ? ;"}) {
            CSqliteStatement st = m_db.Compile(sql);
            st.Bind(1, seatNo);
            st.Execute();
        }
        tx.Commit();
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "DeleteSeat error";
        LOG(INFO) << "error message: " << e.Message();
        return false;
    }
}

void CDatabase::ResetSeatRecordSource()
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select * from seat_record_source;");
    const std::vector<SeatData> plan = ReadSeats(q);
    int i = 0;
    for (const SeatData& seat : plan) {
        try {
            CSqliteStatement st =
                m_db.Compile("update seat_record_source set paper_no = ? where mac_addr = ?;");
            st.Bind(1, i % 4).Bind(2, seat.mac_addr);
            st.Execute();
            LOG(INFO) << "UpdateSource success";
        } catch (const CSqliteError& e) {
            LOG(INFO) << "ResetSeatRecordSource error";
            LOG(INFO) << "error message: " << e.Message();
        }
        ++i;
    }
}

void CDatabase::CopySeatsToWorkingTable(const std::vector<SeatData>& plan)
{
    for (const SeatData& seat : plan) {
        try {
            CSqliteStatement st = m_db.Compile(
                "update seat_record set seat_no = ? ,paper_no = ? ,ip_addr = ? where mac_addr = ?;");
            st.Bind(1, seat.seat_no).Bind(2, seat.paper_no).Bind(3, seat.ip_addr).Bind(4, seat.mac_addr);
            st.Execute();
            LOG(INFO) << "UpdateSource success";
        } catch (const CSqliteError& e) {
            LOG(INFO) << "UpdateSource error";
            LOG(INFO) << "error message: " << e.Message();
        }
    }
}

void CDatabase::UpdateSource()
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select * from seat_record_source;");
    CopySeatsToWorkingTable(ReadSeats(q));
}

void CDatabase::UpdateSourceBySeatNo(int32_t seatNo)
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select * from seat_record_source where seat_no = ?;");
    q.Bind(1, seatNo);
    CopySeatsToWorkingTable(ReadSeats(q));
}

// ---------------------------------------------------------------------------
// Review

bool CDatabase::InsertConsultRecord(const ConsultData& c)
{
    auto lock = Lock();
    try {
        LOG(INFO) << "InsertConsultRecord begin";
        CSqliteStatement st = m_db.Compile("insert into consult_record values(NULL,?,?,?,?);");
        st.Bind(1, c.exam_id).Bind(2, c.exam_name).Bind(3, c.paper_name).Bind(4, c.is_download);
        st.Execute();
        LOG(INFO) << "InsertConsultRecord end";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "InsertConsultRecord error! error msg: " << e.Message();
        return false;
    }
}

// exam_id is left at 0: the callers know the exam they asked for.
ConsultData CDatabase::GetConsultRecord(const std::string& examIdStr)
{
    auto lock = Lock();
    ConsultData consult;
    try {
        LOG(INFO) << "GetConsultRecord begin";
        CSqliteStatement q = m_db.Compile("select * from consult_record where exam_id = ? ;");
        q.Bind(1, examIdStr);
        while (q.Step()) {
            consult.exam_name = q.GetText("exam_name");
            consult.paper_name = q.GetText("paper_name");
            consult.is_download = q.GetInt("is_download");
        }
        LOG(INFO) << "GetConsultRecord end";
    } catch (const CSqliteError& e) {
        LOG(INFO) << "GetConsultRecord error! error msg: " << e.Message();
        return ConsultData();
    }
    return consult;
}

bool CDatabase::InsertConsulStudentRecords(const std::string& examIdStr,
                                           const std::vector<ConsultStudentData>& students)
{
    if (students.empty())
        return false;
    auto lock = Lock();
    const ConsultStudentData* current = nullptr;
    try {
        CSqliteTransaction tx(m_db);
        CSqliteStatement exists = m_db.Compile(
            "select uid from consult_student_record where exam_id = ? and uid = ? limit 1;");
        CSqliteStatement insert = m_db.Compile(
            "insert into consult_student_record values(NULL,?,?,?,?,?,?,?,?,?);");
        for (const ConsultStudentData& s : students) {
            current = &s;
            exists.Bind(1, examIdStr).Bind(2, s.uid);
            const bool stored = exists.Step() && exists.GetInt("uid") > 0;
            exists.Reset();
            if (stored)
                continue;
            insert.Bind(1, examIdStr)
                .Bind(2, s.uid)
                .Bind(3, s.classId)
                .Bind(4, s.unameStr)
                .Bind(5, s.realNameStr)
                .Bind(6, s.classNameStr)
                .Bind(7, s.paperStr)
                .Bind(8, s.ipStr)
                .Bind(9, s.connSt);
            insert.Execute();
            insert.Reset();
        }
        current = nullptr;
        tx.Commit();
        LOG(INFO) << "InsertConsulStudentRecords success";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "InsertConsulStudentRecords error";
        LOG(INFO) << "error message: " << e.Message();
        LOG(INFO) << "student item:";
        LOG(INFO) << (current != nullptr ? DumpConsultStudent(examIdStr, *current) : "");
        return false;
    }
}

ConsultStudentData CDatabase::GetConsultStudentRecord(const std::string& examIdStr,
                                                      const std::string& uidStr)
{
    auto lock = Lock();
    ConsultStudentData student;
    try {
        LOG(INFO) << "GetConsultStudentRecord begin";
        CSqliteStatement q = m_db.Compile(
            "select * from consult_student_record where exam_id = ? and uid = ? ;");
        q.Bind(1, examIdStr).Bind(2, uidStr);
        while (q.Step())
            student = ReadConsultStudent(q);
        LOG(INFO) << "GetConsultStudentRecord end";
    } catch (const CSqliteError& e) {
        LOG(INFO) << "GetConsultStudentRecord error! error msg: " << e.Message();
        return ConsultStudentData();
    }
    return student;
}

std::vector<ConsultStudentData> CDatabase::GetConsultStudentRecords(const std::string& examIdStr,
                                                                    int32_t mode, int32_t& count)
{
    std::string filter;
    if (mode == 1 || mode == 2)
        filter = " and conn_status = ?";
    else if (mode != 0)
        throw CSqliteError(SQLITE_MISUSE, "unknown filter mode " + std::to_string(mode));
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select * from consult_student_record where exam_id = ?" +
                                      filter + " order by uname asc;");
    q.Bind(1, examIdStr);
    if (!filter.empty())
        q.Bind(2, mode == 1 ? 1 : 0);
    std::vector<ConsultStudentData> students;
    while (q.Step()) {
        students.push_back(ReadConsultStudent(q));
        ++count;
    }
    LOG(INFO) << "GetConsultStudentRecord end";
    return students;
}

int32_t CDatabase::GetConsultStudentCount(const std::string& examIdStr)
{
    auto lock = Lock();
    CSqliteStatement q =
        m_db.Compile("select count(*) as num from consult_student_record where exam_id = ?;");
    q.Bind(1, examIdStr);
    return CountOf(q);
}

bool CDatabase::UpdateConsultStudentRecord(const std::string& examIdStr,
                                           const ConsultStudentData& s)
{
    if (s.uid <= 0)
        return false;
    auto lock = Lock();
    try {
        LOG(INFO) << " item.ipStr:" << s.ipStr << " examIdStr: " << examIdStr
                  << " item.uid: " << s.uid;
        CSqliteStatement st = m_db.Compile(
            "update consult_student_record set conn_status = ?,ip = ?where exam_id = ? and uid = ?;");
        LOG(INFO) << "compileStatement end";
        st.Bind(1, s.connSt).Bind(2, s.ipStr).Bind(3, ToInt(examIdStr)).Bind(4, s.uid);
        LOG(INFO) << "execDML begin";
        st.Execute();
        LOG(INFO) << "execDML end";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "UpdateConsultStudentRecord error! error message: " << e.Message();
        return false;
    }
}

// ---------------------------------------------------------------------------
// Teachers who signed in

bool CDatabase::InsertUserRecords(const UserData& user)
{
    auto lock = Lock();
    if (GetUserRecordCount() == kMaxUsers)
        m_db.Exec("delete from user_record where rowid in (select rowid from user_record limit 1 "
                  "offset 0);");
    try {
        LOG(INFO) << "InsertUserRecords begin";
        CSqliteStatement st = m_db.Compile("insert into user_record values(NULL,?,?,?,?);");
        st.Bind(1, ToInt(user.user_id)).Bind(2, user.uname).Bind(3, user.real_name).Bind(4, user.picture);
        st.Execute();
        LOG(INFO) << "InsertUserRecords end";
        return true;
    } catch (const CSqliteError& e) {
        LOG(INFO) << "InsertUserRecords error! error msg: " << e.Message();
        return false;
    }
}

std::vector<UserData> CDatabase::GetUserRecords()
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select * from user_record;");
    std::vector<UserData> users;
    while (q.Step())
        users.insert(users.begin(), UserData(std::to_string(q.GetInt("user_id")), q.GetText("uname"),
                                             q.GetText("real_name"), q.GetText("picture")));
    return users;
}

int32_t CDatabase::GetUserRecordCount()
{
    auto lock = Lock();
    CSqliteStatement q = m_db.Compile("select count(*) as num from user_record;");
    return CountOf(q);
}

void CDatabase::DeleteUserRecord(int32_t userId)
{
    auto lock = Lock();
    CSqliteStatement st = m_db.Compile("delete from user_record where user_id = ? ;");
    st.Bind(1, userId);
    st.Execute();
}
