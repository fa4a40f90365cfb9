#include "standins/web/seed.h"

namespace standin {

// Password of every seeded account: "123456", stored as its MD5.
const char* SeedSql() {
  return R"SQL(
CREATE TABLE places(id TEXT PRIMARY KEY, level INTEGER, parent_id TEXT, name TEXT, key TEXT);
CREATE TABLE teachers(uid INTEGER PRIMARY KEY, school_id TEXT, login_name TEXT, uname TEXT,
  real_name TEXT, password_md5 TEXT, token TEXT, avatar TEXT);
CREATE TABLE classes(id INTEGER PRIMARY KEY, school_id TEXT, name TEXT);
CREATE TABLE students(uid INTEGER PRIMARY KEY, school_id TEXT, class_id INTEGER,
  login_name TEXT, uname TEXT, real_name TEXT, password_md5 TEXT, student_no TEXT, token TEXT);
CREATE TABLE exams(id INTEGER PRIMARY KEY, school_id TEXT, teacher_uid INTEGER, title TEXT,
  client_type INTEGER, mode_type TEXT, paper_id TEXT, paper_name TEXT, content_id TEXT,
  create_time INTEGER, start_time INTEGER, end_time INTEGER, duration INTEGER, score INTEGER,
  res_ready INTEGER);
CREATE TABLE exam_classes(exam_id INTEGER, class_id INTEGER);
-- A checksum to announce in place of the package's own (a broken package).
CREATE TABLE res_md5_override(exam_id INTEGER PRIMARY KEY, md5 TEXT);
CREATE TABLE exam_papers(exam_id INTEGER, paper_id TEXT, paper_name TEXT, content_id TEXT);
CREATE TABLE models(exam_id INTEGER, model_id INTEGER, model_type TEXT, answer_text TEXT,
  answer_list TEXT);
CREATE TABLE model_config(exam_id INTEGER, model_id INTEGER, ques_id INTEGER,
  score_type TEXT, response_type INTEGER);
CREATE TABLE exam_events(exam_id INTEGER, exam_no TEXT, type TEXT, data TEXT, at INTEGER);
CREATE TABLE answers(exam_id INTEGER, exam_no TEXT, stu_id INTEGER, content_id TEXT,
  answer TEXT, at INTEGER);

INSERT INTO places VALUES
  ('11', 1, '', '北京市', 'B'),
  ('1101', 2, '11', '北京市市辖区', ''),
  ('110108', 3, '1101', '海淀区', ''),
  ('1001', 4, '110108', '海淀实验中学', ''),
  ('31', 1, '', '上海市', 'S'),
  ('3101', 2, '31', '上海市市辖区', ''),
  ('310104', 3, '3101', '徐汇区', '');

INSERT INTO teachers VALUES
  (5001, '1001', 'teacher1', 'teacher1', '王老师', 'e10adc3949ba59abbe56e057f20f883e',
   'tk5001teacher0000001', 'avatar/5001.png'),
  (5002, '1001', 'teacher2', 'teacher2', '李老师', 'e10adc3949ba59abbe56e057f20f883e',
   'tk5002teacher0000002', ''),
  (5003, '1001', 'dupteacher', 'dupteacher01', '赵老师', 'e10adc3949ba59abbe56e057f20f883e',
   'tk5003teacher0000003', ''),
  (5004, '1001', 'dupteacher', 'dupteacher02', '钱老师', 'e10adc3949ba59abbe56e057f20f883e',
   'tk5004teacher0000004', '');

INSERT INTO classes VALUES (301, '1001', '初三(1)班'), (302, '1001', '初三(2)班');

INSERT INTO students VALUES
  (7001, '1001', 301, 's7001', 's7001', '张一', 'e10adc3949ba59abbe56e057f20f883e', '20267001', 'st7001token'),
  (7002, '1001', 301, 's7002', 's7002', '张二', 'e10adc3949ba59abbe56e057f20f883e', '20267002', 'st7002token'),
  (7003, '1001', 301, 's7003', 's7003', '张三', 'e10adc3949ba59abbe56e057f20f883e', '20267003', 'st7003token'),
  (7004, '1001', 301, 's7004', 's7004', '张四', 'e10adc3949ba59abbe56e057f20f883e', '20267004', 'st7004token'),
  (7005, '1001', 302, 's7005', 's7005', '李五', 'e10adc3949ba59abbe56e057f20f883e', '20267005', 'st7005token'),
  (7006, '1001', 302, 's7006', 's7006', '李六', 'e10adc3949ba59abbe56e057f20f883e', '20267006', 'st7006token'),
  (7101, '1001', 302, 'twin', 'twin01', '王双', 'e10adc3949ba59abbe56e057f20f883e', '20267101', 'st7101token'),
  (7102, '1001', 302, 'twin', 'twin02', '王对', 'e10adc3949ba59abbe56e057f20f883e', '20267102', 'st7102token');

INSERT INTO exams VALUES
  (9001, '1001', 5001, '期中口语考试', 2, '11', '801', '口语试卷A', '8801',
   strftime('%s','now') - 86400, strftime('%s','now') - 3600, strftime('%s','now') + 86400, 1800, 100, 1),
  (9002, '1001', 5001, '听说训练一', 3, '11', '802', '训练试卷B', '8802',
   strftime('%s','now') - 86400, strftime('%s','now') - 3600, strftime('%s','now') + 86400, 1200, 50, 1),
  (9003, '1001', 5001, '区统考', 2, '41', '803', '统考试卷一', '8803',
   strftime('%s','now') - 86400, strftime('%s','now') - 3600, strftime('%s','now') + 86400, 2400, 100, 1),
  (9004, '1001', 5001, '资源准备中考试', 2, '11', '805', '口语试卷C', '8805',
   strftime('%s','now') - 86400, strftime('%s','now') - 3600, strftime('%s','now') + 86400, 1800, 100, 0),
  (9005, '1001', 5001, '已结束考试', 2, '11', '806', '口语试卷D', '8806',
   strftime('%s','now') - 259200, strftime('%s','now') - 172800, strftime('%s','now') - 86400, 1800, 100, 1);

INSERT INTO exam_classes VALUES (9001, 301), (9002, 302), (9003, 301), (9003, 302),
  (9004, 301), (9005, 301);

INSERT INTO exam_papers VALUES (9003, '803', '统考试卷一', '8803'), (9003, '804', '统考试卷二', '8804');

INSERT INTO models VALUES
  (9001, 12, '3', 'I like reading books in the evening.', NULL),
  (9001, 13, '5', NULL, '{"1":"It is sunny today.","2":"We will go to the park."}'),
  (9002, 12, '3', 'I like reading books in the evening.', NULL),
  (9002, 14, '2202', NULL, '{"1":"A","2":"C"}'),
  (9003, 12, '3', 'I like reading books in the evening.', NULL);

INSERT INTO model_config VALUES
  (9001, 12, 0, 'en.sent.score', 0),
  (9001, 13, 1, 'en.pred.exam', 1),
  (9001, 13, 2, 'en.pred.exam', 1),
  (9002, 12, 0, 'en.sent.score', 0),
  (9003, 12, 0, 'en.sent.score', 0);
)SQL";
}

}  // namespace standin
