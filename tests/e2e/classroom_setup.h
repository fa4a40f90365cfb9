// What a whole classroom on this machine needs besides the programs' own
// harnesses: the web stand-in's seed that puts the room's students into the
// training's class, and the real scoring process beside the console,
// talking to the cloud stand-in.
#pragma once

#include <filesystem>
#include <string>

#include "tests/teacher/program/console_harness.h"

namespace classroom {

// The training 听说训练一 (9002) is for class 302.
inline constexpr const char* kTrainingId = "9002";
inline constexpr int kFirstUid = 7001;
inline constexpr const char* kPasswordMd5 = "e10adc3949ba59abbe56e057f20f883e";

// SQL run after the stand-in's seed: class 302 holds students s7001 to
// s<7000 + students> alone (those past the seed are added).
inline std::string ClassroomSql(int students) {
  std::string sql = "UPDATE students SET class_id = 301;";
  for (int i = 0; i < students; ++i) {
    const std::string uid = std::to_string(kFirstUid + i);
    if (kFirstUid + i <= 7006) {
      sql += "UPDATE students SET class_id = 302 WHERE uid = " + uid + ";";
    } else {
      sql += "INSERT INTO students VALUES (" + uid + ", '1001', 302, 's" + uid + "', 's" + uid + "', '学生" + uid +
             "', '" + kPasswordMd5 + "', '2026" + uid + "', 'st" + uid + "token');";
    }
  }
  return sql;
}

// The formal exam 期中口语考试 (9001) is for class 301, the unified exam
// 区统考 (9003, two papers dealt out by seat) for classes 301 and 302.
inline constexpr const char* kFormalExamId = "9001";
inline constexpr const char* kUnifiedExamId = "9003";

// SQL run after the stand-in's seed for an exam: class 301 holds students
// s7001 to s<7000 + students> and one more who never comes; everybody else
// goes to a class of no exam, and the exam is the only one listed.
inline std::string ExamRoomSql(int students, const std::string& examId) {
  std::string sql =
      "INSERT INTO classes VALUES (303, '1001', '初三(3)班');UPDATE students SET class_id = 303;"
      "DELETE FROM exams WHERE client_type = 2 AND id <> " +
      examId + ";";
  for (int i = 0; i <= students; ++i) {
    const std::string uid = std::to_string(kFirstUid + i);
    if (kFirstUid + i <= 7006) {
      sql += "UPDATE students SET class_id = 301 WHERE uid = " + uid + ";";
    } else {
      sql += "INSERT INTO students VALUES (" + uid + ", '1001', 301, 's" + uid + "', 's" + uid + "', '学生" + uid +
             "', '" + kPasswordMd5 + "', '2026" + uid + "', 'st" + uid + "token');";
    }
  }
  return sql;
}

// Copies the built scoring process and its engine settings beside the
// console and points it at the cloud stand-in on cloudPort.
inline void AddScoringProcess(const console_test::ConsoleFolder& folder, int cloudPort) {
  namespace fs = std::filesystem;
  const fs::path built(VUREZIVA_DIR);
  fs::copy_file(built / "Davizevo", folder.File("Davizevo"), fs::copy_options::overwrite_existing);
  fs::copy_file(built / "setting.ini", folder.File("setting.ini"), fs::copy_options::overwrite_existing);
  const std::string cloud = "127.0.0.1:" + std::to_string(cloudPort);
  folder.SetIni("site.ini", "site", "voxem_server", "ws://" + cloud + "/");
  folder.SetIni("site.ini", "site", "voxem_server_list", "http://" + cloud + "/serverlist.txt");
  folder.SetIni("site.ini", "site", "scoring_secret_key", "standin-secret");
  folder.SetIni("site.ini", "site", "scoring_ping_host", "127.0.0.1");
}

}  // namespace classroom
