// The console's local database: exams, the students of each exam, answer
// packages, the seat plan, exams opened for review and the teachers who
// signed in, in <program folder>/database/vudaze.db.
//
// One connection serves every thread. Each operation holds the object's
// lock for its whole length, so a batch insert's transaction never takes in
// statements of other threads. Every value reaches SQLite as a bound
// parameter. Operations either catch a database error (log it, return
// false or an empty result) or let the CSqliteError pass to the caller, as
// each one is documented below.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "teacher/dbrecords.h"
#include "teacher/sqlitedb.h"

class CDatabase {
public:
    // The process-wide object; it closes the file at process exit.
    static CDatabase* GetInstance();

    CDatabase();
    ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // <programFolder>/database/vudaze.db
    static std::string DatabasePath(const std::string& programFolder);

    // Creates the folder, opens the file, creates and upgrades the tables
    // and removes duplicate student rows. False (and the file closed) when
    // the folder or the file cannot be made ready; operations on a closed
    // database fail with a database error.
    bool Open(const std::string& programFolder);
    void Close();
    bool IsOpen() const;

    // Creating statements of the eight tables; errors pass to the caller.
    void CreateTables();
    // The look-up indexes beside the tables, made when missing; false after a
    // database error (the tables work without them, only slower).
    bool CreateIndexes();
    // Adds the columns that older files lack; false after a database error.
    bool UpgradeTables();

    // --- exams (errors pass unless noted) ---
    bool InsertExamRecord(const ExamData& exam);  // caught
    ExamData GetExamRecord(const std::string& examIdStr);
    std::vector<ExamData> GetExamRecords(const std::string& idList);  // ids joined by ","
    bool GetExamType(const std::string& examIdStr, int32_t& examType);
    bool UpdateExamRecord(const ExamData& exam);  // caught
    // With the exam id and session number saved in history.ini: sets
    // curExamNum to the saved number and, when that exam is under way
    // (exam_status 3), copies its record into runningExam. False when no
    // exam id was saved or the exam is not under way.
    bool CheckRunningExam(const std::string& savedExamIdStr, int32_t savedExamNum,
                          int32_t& curExamNum, ExamData& runningExam);

    // --- students ---
    // Inserts in one transaction every student not yet stored for the exam;
    // true when all are stored afterwards, false (nothing inserted) on an
    // error. Caught.
    bool InsertStudentRecords(const std::string& examIdStr, int32_t examNum,
                              const std::vector<StudentData>& students);
    StudentData GetStudentRecord(const std::string& examIdStr, const std::string& uidStr);  // caught
    std::vector<StudentData> GetStudentRecords(const std::string& examIdStr,
                                               bool unfinishedOnly);  // caught
    bool UpdateStudentRecord(const std::string& examIdStr, int32_t examNum,
                             const StudentData& student);  // caught
    bool UpdateExcpStudentRecord(const std::string& examIdStr, const StudentData& student);  // caught
    void UpdateStudentConnStatus(const std::string& examIdStr);
    int32_t GetStudentCount(const std::string& examIdStr);
    int32_t GetStudentCountByStatus(const std::string& examIdStr);
    int32_t GetStudentCountByExamNum(const std::string& examIdStr, int32_t curExamNum);
    int32_t GetStudentCountByExamNumStatus(const std::string& examIdStr, int32_t curExamNum);
    std::string GetPaperName(const std::string& examIdStr);

    // --- upload records ---
    // True only when this call inserted the row. Caught.
    bool AddUploadRecordExplain(const UploadData& upload);
    // True also when the row was there already. Caught.
    bool InsertUploadReocrd(const UploadData& upload);
    std::vector<UploadData> GetUploadRecords(const std::string& examIdStr, bool notUploadedOnly);
    UploadCount GetUploadCount(const std::string& examIdStr);  // (finished, total)
    std::vector<UploadRecord> GetUploadStats(const std::string& examIdStr);
    bool UpdateUploadRecord(const UploadData& upload);                // caught
    bool UpdateAllStuLocalUploadRecord(const UploadData& upload);     // caught
    bool UpdateUploadRecordByExamIdNo(const std::string& examIdStr, const std::string& examNoStr,
                                      const std::string& examNumStr);  // caught
    bool DeleteAllStuLocalUploadRecord(const UploadData& upload);     // caught

    // --- seats (errors pass unless noted) ---
    bool GetSeatCountBySeatNo(int32_t seatNo);
    bool GetSeatSourceCountBySeatNo(int32_t seatNo);
    bool InsertSeatReocrd(const SeatData& seat);        // insert caught
    bool InsertSeatRecordSource(const SeatData& seat);  // insert caught
    // Seat number of a machine in the working table, 0 when unknown; on the
    // process-wide object.
    static int32_t GetSeatNoByMac(const std::string& macStr);
    int32_t SeatNoByMac(const std::string& macStr);
    int32_t GetPaperNoBySeatNo(int32_t seatNo);
    int32_t GetSeatRecordCount();
    std::vector<SeatData> GetSeatRecords();
    std::vector<SeatData> GetSeatRecordsOrdered();
    bool UpdateSeatNo(const std::string& macStr, int32_t seatNo);        // update caught
    bool UpdateSeatNoSource(const std::string& macStr, int32_t seatNo);  // update caught
    bool UpdatePaperNo(int32_t seatNo, int32_t paperNo);                 // caught
    void DeleteSeatRecord(int32_t seatNo);
    void DeleteSeatRecordSource(int32_t seatNo);
    // Renumbers the machine of macStr in both seat tables at once: false, and
    // neither table changed, when the number is taken in either table or a
    // database error occurs. Caught.
    bool RenumberSeat(const std::string& macStr, int32_t seatNo);
    // Deletes the seat from both tables at once; false (nothing deleted) on a
    // database error. Caught.
    bool DeleteSeat(int32_t seatNo);
    // Deals paper numbers 0..3 over the seat plan in row order.
    void ResetSeatRecordSource();
    // Copies the seat plan over the working table, matching by MAC address.
    void UpdateSource();
    void UpdateSourceBySeatNo(int32_t seatNo);

    // --- review ---
    bool InsertConsultRecord(const ConsultData& consult);             // caught
    ConsultData GetConsultRecord(const std::string& examIdStr);       // caught
    bool InsertConsulStudentRecords(const std::string& examIdStr,
                                    const std::vector<ConsultStudentData>& students);  // caught
    ConsultStudentData GetConsultStudentRecord(const std::string& examIdStr,
                                               const std::string& uidStr);  // caught
    // mode 0 all, 1 connected only, 2 not connected only; count grows by
    // the number of rows.
    std::vector<ConsultStudentData> GetConsultStudentRecords(const std::string& examIdStr,
                                                             int32_t mode, int32_t& count);
    int32_t GetConsultStudentCount(const std::string& examIdStr);
    bool UpdateConsultStudentRecord(const std::string& examIdStr,
                                    const ConsultStudentData& student);  // caught

    // --- teachers who signed in (at most 10, newest first) ---
    bool InsertUserRecords(const UserData& user);  // insert caught
    std::vector<UserData> GetUserRecords();
    int32_t GetUserRecordCount();
    void DeleteUserRecord(int32_t userId);

private:
    std::unique_lock<std::recursive_mutex> Lock();
    void RemoveDuplicateStudents();
    std::vector<SeatData> ReadSeats(CSqliteStatement& query);
    void CopySeatsToWorkingTable(const std::vector<SeatData>& plan);
    int32_t CountUploads(const UploadData& upload);

    mutable std::recursive_mutex m_lock;
    CSqliteDb m_db;
};
