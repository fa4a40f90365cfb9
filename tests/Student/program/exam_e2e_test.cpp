// The real student program through the exam page under Xvfb: the web
// stand-in's package (whose page reports every call it makes and receives
// to the stand-in's record), a WAV file as the microphone, and a console
// that opens logins, serves the package and receives the answers. The page
// runs loadEnd, readyTime, two passes of its prompt with a pause, a
// recording, two answers and the submit.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <zip.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/Student/program/fake_console.h"
#include "tests/Student/program/student_harness.h"
#include "tests/standins/web/standin_process.h"

namespace {

namespace fs = std::filesystem;
using student_test::FakeConsole;
using student_test::Student;
using student_test::StudentFolder;
using student_test::WaitUntil;

constexpr const char* kPackage12 = "9001_E20261213_0_7001_12.zip";
constexpr const char* kPackage13 = "9001_E20261213_0_7001_13.zip";
constexpr int kWaveHeader = 46;
constexpr int kRecordSeconds = 2;  // the page's testRecord(2, ...)

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Md5Hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", d[i]);
    hex += two;
  }
  return hex;
}

void PutLe(std::string* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A 16 kHz mono 16-bit WAV: a tone of the given amplitude (0 is silence).
std::string Wav(int milliseconds, double amplitude) {
  std::string data;
  const uint32_t samples = 16u * static_cast<uint32_t>(milliseconds);
  for (uint32_t i = 0; i < samples; ++i) {
    const double v = amplitude * std::sin(2 * 3.14159265358979 * 440.0 * i / 16000.0);
    PutLe(&data, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)), 2);
  }
  std::string wav = "RIFF";
  PutLe(&wav, 36 + static_cast<uint32_t>(data.size()), 4);
  wav += "WAVEfmt ";
  PutLe(&wav, 16, 4);
  PutLe(&wav, 1, 2);
  PutLe(&wav, 1, 2);
  PutLe(&wav, 16000, 4);
  PutLe(&wav, 32000, 4);
  PutLe(&wav, 2, 2);
  PutLe(&wav, 16, 2);
  wav += "data";
  PutLe(&wav, static_cast<uint32_t>(data.size()), 4);
  return wav + data;
}

// The entries of a zip held in memory: name -> bytes.
std::map<std::string, std::string> ZipEntries(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
  if (z == nullptr) {
    if (src) zip_source_free(src);
    zip_error_fini(&error);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (f == nullptr) continue;
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(z);
  zip_error_fini(&error);
  return out;
}

// UTF-16LE bytes of a UTF-8 text made only of characters of the basic plane.
std::string Utf16Le(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    int n = 1;
    if (c >= 0xE0) {
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      n = 3;
    } else if (c >= 0xC0) {
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      n = 2;
    }
    PutLe(&out, cp, 2);
    i += static_cast<size_t>(n);
  }
  return out;
}

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

class StudentExam : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "the exam page needs a display (run under xvfb-run)";
    display_ = display;
    ASSERT_TRUE(web_.Start({}, false, true));
    for (const auto& entry : fs::directory_iterator(web_.data_dir() + "/files/exam")) {
      if (entry.path().extension() == ".zip") {
        console_.examPackage = ReadFile(entry.path().string());
        break;
      }
    }
    ASSERT_FALSE(console_.examPackage.empty());
    console_.md5 = Md5Hex(console_.examPackage);
    console_.examStatus = 2;
  }

  std::unique_ptr<StudentFolder> MakeFolder(double micAmplitude) {
    auto folder = std::make_unique<StudentFolder>(std::map<std::string, std::string>{{"record_wav", "mic.wav"}});
    folder->SetIni("history.ini", "config", "ip", "127.0.0.1");
    folder->SetIni("history.ini", "config", "port", std::to_string(console_.port()));
    // The microphone, and short prompts before and after a recording.
    std::ofstream(folder->File("mic.wav"), std::ios::binary) << Wav(20000, micAmplitude);
    fs::create_directories(folder->File("audio"));
    std::ofstream(folder->File("audio/start_record.mp3"), std::ios::binary) << Wav(300, 0.2);
    std::ofstream(folder->File("audio/stop_record.mp3"), std::ios::binary) << Wav(300, 0.2);
    return folder;
  }

  // Logs in, confirms, and waits for the exam page's window.
  void StartExam(Student& student, const StudentFolder& folder) {
    console_.examStatus = 2;
    ASSERT_TRUE(student.Start(folder, "ui.sock", {"UI_BACKEND=gtk", "DISPLAY=" + display_}));
    ASSERT_TRUE(WaitUntil([&] { return student.Visible(student.MainWindow(), "login_submit"); }));
    ASSERT_TRUE(student.Type(student.MainWindow(), "edit_username", "s7001"));
    ASSERT_TRUE(student.Type(student.MainWindow(), "edit_password", "123456"));
    ASSERT_TRUE(student.Click(student.MainWindow(), "login_submit"));
    ASSERT_TRUE(student.WaitMainText("user_name", "张三"));
    ASSERT_TRUE(student.Click(student.MainWindow(), "confirm_meg"));
    student.AnswerPop(5000);  // a box about the device test, where there is one
    ASSERT_TRUE(student.WaitMainText("center_text", "等待考试开始..."));
    console_.SendExamInfo(3);
    ASSERT_TRUE(student.WaitSkin("exam_wnd.xml"));
  }

  struct Trace {
    std::string call, args;
  };

  std::vector<Trace> Traces() {
    std::vector<Trace> out;
    for (const std::string& line : web_.RecordLines()) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      if (!d.IsObject() || !d.HasMember("path") || std::string(d["path"].GetString()) != "/exam/trace") continue;
      const auto& p = d["params"];
      if (!p.HasMember("page") || std::string(p["page"].GetString()) != page_) continue;
      out.push_back({p.HasMember("call") ? p["call"].GetString() : "", p.HasMember("args") ? p["args"].GetString() : ""});
    }
    return out;
  }

  int Count(const std::string& call) {
    int n = 0;
    for (const Trace& t : Traces()) n += t.call == call ? 1 : 0;
    return n;
  }

  // Long enough for the whole page: prompts, passes, pause and recording.
  bool WaitTrace(const std::string& call, int count = 1) {
    if (WaitUntil([&] { return Count(call) >= count; }, 90000)) return true;
    std::string seen;
    for (const Trace& t : Traces()) seen += t.call + "(" + t.args + ") ";
    ADD_FAILURE() << "no " << call << " x" << count << " in the page's trace: " << seen;
    return false;
  }

  // A picture of the exam window as the screen shows it, page included.
  void Png(Student& student, const std::string& name) {
    const char* dir = std::getenv("STUDENT_PNG_DIR");
    if (dir == nullptr) return;
    const std::string wnd = student.WindowOfSkin("exam_wnd.xml");
    rapidjson::Document d;
    d.Parse(student.Request("{\"op\":\"windows\"}").c_str());
    ASSERT_TRUE(d.IsObject() && d.HasMember("windows"));
    for (const auto& w : d["windows"].GetArray()) {
      if (std::to_string(w["hwnd"].GetUint64()) != wnd || !w.HasMember("xid")) continue;
      const std::string command = "import -display " + display_ + " -window " +
                                  std::to_string(w["xid"].GetUint64()) + " " + dir + "/" + name + ".png";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
      return;
    }
    ADD_FAILURE() << "no window on the screen for " << wnd;
  }

  // The two packages as the page's answers make them: the text in UTF-16LE
  // with its mark and closing line end, "&" written as "%26", and item 12's
  // recording with its 46-byte header.
  void ExpectPackages(const std::map<std::string, std::string>& uploads) {
    ASSERT_EQ(uploads.count(kPackage12), 1u);
    ASSERT_EQ(uploads.count(kPackage13), 1u);
    const auto spoken = ZipEntries(uploads.at(kPackage12));
    ASSERT_EQ(spoken.size(), 2u);
    ASSERT_EQ(spoken.count("12.txt"), 1u);
    const std::string& text = spoken.at("12.txt");
    EXPECT_EQ(text.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(text.substr(text.size() - 4), std::string("\r\0\n\0", 4));
    EXPECT_NE(text.find(Utf16Le("\"model_id\":\"12\"")), std::string::npos);
    EXPECT_NE(text.find(Utf16Le("\"answer\":\"12_1\"")), std::string::npos);
    ASSERT_EQ(spoken.count("12_1.wav"), 1u);
    const std::string& wav = spoken.at("12_1.wav");
    ASSERT_GT(wav.size(), static_cast<size_t>(kWaveHeader));
    const uint32_t data = static_cast<uint32_t>(wav.size()) - kWaveHeader;
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(Le32(wav, 4), 38 + data);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le32(wav, 16), 18u);  // an 18-byte format chunk
    EXPECT_EQ(Le32(wav, 24), 16000u);
    EXPECT_EQ(wav.substr(38, 4), "data");
    EXPECT_EQ(Le32(wav, 42), data);
    // Whole 512-byte buffers, about the recording's time at 32 000 bytes a second.
    EXPECT_EQ(data % 512, 0u);
    EXPECT_GE(data, kRecordSeconds * 32000u / 2);
    EXPECT_LE(data, kRecordSeconds * 32000u * 2);

    const auto written = ZipEntries(uploads.at(kPackage13));
    ASSERT_EQ(written.size(), 1u);
    const std::string& text13 = written.at("13.txt");
    EXPECT_NE(text13.find(Utf16Le("中文回答 %26 more")), std::string::npos);
    EXPECT_EQ(text13.find(Utf16Le("&")), std::string::npos);
  }

  standin_test::WebStandin web_;
  FakeConsole console_;
  std::string display_;
  std::string page_ = "exam";  // the page whose trace is read: "exam" or "train"
};

TEST_F(StudentExam, ThePageRunsToItsScoreAndTheAnswersReachTheConsole) {
  auto folder = MakeFolder(0.5);
  Student student;
  StartExam(student, *folder);
  ASSERT_TRUE(WaitTrace("page:examStart"));
  ASSERT_TRUE(WaitTrace("page:countDownEnd"));
  // Two passes with a pause: one end call, after both.
  ASSERT_TRUE(WaitTrace("page:playAudioEnd"));
  EXPECT_TRUE(folder->WaitLog("开始播放第2遍"));
  Png(student, "exam_window");
  ASSERT_TRUE(WaitTrace("page:testRecordEndBack"));
  for (const Trace& t : Traces()) {
    if (t.call == "page:testRecordEndBack") EXPECT_EQ(t.args, "12_1");
  }
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  EXPECT_EQ(Count("page:playAudioEnd"), 1);

  // Both packages, then the submit pair after them.
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  ExpectPackages(console_.Uploads());
  const std::vector<int> got = console_.Received();
  const auto first205 = std::find(got.begin(), got.end(), 205);
  ASSERT_NE(first205, got.end());
  EXPECT_NE(std::find(first205, got.end(), 206), got.end());
  // The progress labels, sent in GBK.
  const std::vector<std::string> labels = console_.ProgressLabels();
  EXPECT_NE(std::find(labels.begin(), labels.end(), "指导语"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "口语 1"), labels.end());

  // The scoring result: success gives scoreFinish(0); a failure with a text
  // gives that text.
  console_.SendScore(0, true, "");
  ASSERT_TRUE(WaitTrace("page:scoreFinish"));
  EXPECT_EQ(Traces().back().args, "0");
  console_.SendScore(0, false, "录音无声");
  ASSERT_TRUE(WaitTrace("page:scoreFinish", 2));
  EXPECT_NE(Traces().back().args.find("录音无声"), std::string::npos);
  Png(student, "exam_scored");
}

TEST_F(StudentExam, AClientKilledDuringTheExamSendsItsSavedAnswersWhenStartedAgain) {
  // The console does not confirm the student: nothing is uploaded.
  console_.answerReconnect = false;
  auto folder = MakeFolder(0.5);
  const std::string answers = folder->File("stu_ans/9001/7001/");
  std::string saved12, saved13;
  {
    Student student;
    StartExam(student, *folder);
    ASSERT_TRUE(WaitTrace("page:submitSuccess"));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(answers + kPackage12) && fs::exists(answers + kPackage13); }));
    saved12 = ReadFile(answers + kPackage12);
    saved13 = ReadFile(answers + kPackage13);
    student.Kill();
  }
  EXPECT_TRUE(console_.Uploads().empty());

  console_.answerReconnect = true;
  const int submits = Count("page:submitSuccess");
  Student again;
  StartExam(again, *folder);
  // The packages of the killed run are the first to arrive, as they were saved.
  ASSERT_TRUE(WaitUntil([&] { return console_.UploadLog().size() >= 2; }, 60000));
  const auto log = console_.UploadLog();
  std::map<std::string, std::string> first{log[0], log[1]};
  ASSERT_EQ(first.count(kPackage12), 1u);
  ASSERT_EQ(first.count(kPackage13), 1u);
  EXPECT_EQ(first[kPackage12], saved12);
  EXPECT_EQ(first[kPackage13], saved13);
  EXPECT_TRUE(folder->WaitLog("找到未上传的答案包->"));
  // The page runs its exam again and submits.
  ASSERT_TRUE(WaitTrace("page:submitSuccess", submits + 1));
}

TEST_F(StudentExam, TrainingRunsARoundAndASecondOneAfterTrainAgain) {
  console_.trainingFlag = 1;
  page_ = "train";
  auto folder = MakeFolder(0.5);
  Student student;
  StartExam(student, *folder);
  // The end of the round: the page's "-1" answer and the question.
  ASSERT_TRUE(WaitTrace("page:testRecordEndBack"));
  ASSERT_TRUE(student.WaitSkin("answer_pop_wnd.xml"));
  std::string box = student.WindowOfSkin("answer_pop_wnd.xml");
  EXPECT_EQ(student.Text(box, "msgText"), "是否重新训练？");
  ASSERT_TRUE(WaitUntil([&] { return console_.UploadLog().size() >= 2; }, 60000));
  ExpectPackages(console_.Uploads());
  ASSERT_TRUE(student.Click(box, "confirmBtn"));

  // Again: the page loads anew, clears the round before and runs once more.
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(203) == 1; }));
  ASSERT_TRUE(WaitTrace("bridge:trainAgain"));
  EXPECT_TRUE(folder->WaitLog("trainAgain: "));
  ASSERT_TRUE(WaitTrace("page:testRecordEndBack", 2));
  ASSERT_TRUE(WaitUntil([&] { return console_.UploadLog().size() >= 4; }, 60000));
  ASSERT_TRUE(student.WaitSkin("answer_pop_wnd.xml"));
  box = student.WindowOfSkin("answer_pop_wnd.xml");
  EXPECT_EQ(student.Text(box, "msgText"), "是否重新训练？");
  // Declined: the window closes, the second round's answers were sent too.
  ASSERT_TRUE(student.Click(box, "cancelBtn"));
  ASSERT_TRUE(student.WaitSkin("exam_wnd.xml", false));
  ExpectPackages(console_.Uploads());
  EXPECT_EQ(console_.Count(203), 1);
}

}  // namespace
