// Checks shared by the end-to-end tests of the exam page: the page's trace
// in the web stand-in's record, the microphone and the prompts of a
// recording, and the answer packages as the console receives them.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/Student/program/fake_console.h"
#include "tests/Student/program/student_harness.h"
#include "tests/standins/web/standin_process.h"

namespace exam_test {

inline constexpr int kWaveHeader = 46;
inline constexpr int kRecordSeconds = 2;  // the page's testRecord(2, ...)
// The microphone of the exam tests: half the loudest level, long enough for
// every recording of the page.
inline constexpr int kMicrophonePeak = 16383;
inline constexpr int kMicrophoneSeconds = 20;

// The packages of the exam 9001 answers of s7001 in the session the fake
// console names: the spoken item (model 12) and the written one (13).
inline constexpr const char* kPackage12 = "9001_E20261213_0_7001_12.zip";
inline constexpr const char* kPackage13 = "9001_E20261213_0_7001_13.zip";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using student_test::Md5Hex;

inline void PutLe(std::string* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The entries of a zip held in memory: name -> bytes.
inline std::map<std::string, std::string> ZipEntries(const std::string& bytes) {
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
inline std::string Utf16Le(const std::string& utf8) {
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

inline uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

struct Trace {
  std::string call, args;
  std::string paper;  // the content id of a unified exam's paper page
};

// What one page ("exam" or "train") made and received, in order.
inline std::vector<Trace> PageTrace(const standin_test::WebStandin& web, const std::string& page) {
  std::vector<Trace> out;
  for (const std::string& line : web.RecordLines()) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (!d.IsObject() || !d.HasMember("path") || std::string(d["path"].GetString()) != "/exam/trace") continue;
    const auto& p = d["params"];
    if (!p.HasMember("page") || std::string(p["page"].GetString()) != page) continue;
    out.push_back({p.HasMember("call") ? p["call"].GetString() : "", p.HasMember("args") ? p["args"].GetString() : "",
                   p.HasMember("paper") ? p["paper"].GetString() : ""});
  }
  return out;
}

inline int CountCalls(const std::vector<Trace>& trace, const std::string& call) {
  int n = 0;
  for (const Trace& t : trace) n += t.call == call ? 1 : 0;
  return n;
}

// Waits until the page made or received a call count times; long enough
// for the whole page: prompts, passes, pause and recording.
inline bool WaitCall(const standin_test::WebStandin& web, const std::string& page, const std::string& call,
                     int count = 1) {
  if (student_test::WaitUntil([&] { return CountCalls(PageTrace(web, page), call) >= count; }, 90000)) return true;
  std::string seen;
  for (const Trace& t : PageTrace(web, page)) seen += t.call + "(" + t.args + ") ";
  ADD_FAILURE() << "no " << call << " x" << count << " in the trace of " << page << ": " << seen;
  return false;
}

// The two packages as the page's answers make them: the text in UTF-16LE
// with its mark and closing line end, "&" written as "%26", and item 12's
// recording with its 46-byte header. zips: package name -> bytes.
inline void ExpectPackages(const std::map<std::string, std::string>& zips, const std::string& name12,
                           const std::string& name13) {
  ASSERT_EQ(zips.count(name12), 1u) << name12;
  ASSERT_EQ(zips.count(name13), 1u) << name13;
  const auto spoken = ZipEntries(zips.at(name12));
  ASSERT_EQ(spoken.size(), 2u);
  ASSERT_EQ(spoken.count("12.txt"), 1u);
  const std::string& text = spoken.at("12.txt");
  EXPECT_EQ(text.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(text.substr(text.size() - 4), std::string("\r\0\n\0", 4));
  EXPECT_NE(text.find(Utf16Le("\"model_id\":\"12\"")), std::string::npos);
  EXPECT_NE(text.find(Utf16Le("\"ques_list\":{\"12\":\"12_1\"}")), std::string::npos);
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
  // The page's stop comes by its own clock, late on a busy machine, so the
  // upper bound only tells a stopped recording from one that ran on through
  // the microphone's whole sound.
  EXPECT_EQ(data % 512, 0u);
  EXPECT_GE(data, kRecordSeconds * 32000u / 2);
  EXPECT_LE(data, kMicrophoneSeconds * 32000u / 2);

  const auto written = ZipEntries(zips.at(name13));
  ASSERT_EQ(written.size(), 1u);
  const std::string& text13 = written.at("13.txt");
  EXPECT_NE(text13.find(Utf16Le("中文回答 %26 more")), std::string::npos);
  EXPECT_EQ(text13.find(Utf16Le("&")), std::string::npos);
}

// The prompts around a recording are the shipped ones, played for their
// own length: none of them fell back to the length of a file that would
// not play.
inline void ExpectRecordPromptsPlayed(const student_test::StudentFolder& folder) {
  const std::string logs = folder.Logs();
  for (const char* prompt : {"/audio/start_record.mp3 duration: ", "/audio/stop_record.mp3 duration: "}) {
    EXPECT_NE(logs.find(prompt), std::string::npos) << prompt;
  }
  EXPECT_EQ(logs.find("duration is 0!use default duration"), std::string::npos);
}

// A picture of the student's window of that skin as the screen shows it,
// page included, into STUDENT_PNG_DIR when it is set.
inline void ScreenPng(student_test::Student& student, const std::string& display, const std::string& skin,
                      const std::string& name) {
  const char* dir = std::getenv("STUDENT_PNG_DIR");
  if (dir == nullptr) return;
  const std::string wnd = student.WindowOfSkin(skin);
  rapidjson::Document d;
  d.Parse(student.Request("{\"op\":\"windows\"}").c_str());
  ASSERT_TRUE(d.IsObject() && d.HasMember("windows"));
  for (const auto& w : d["windows"].GetArray()) {
    if (std::to_string(w["hwnd"].GetUint64()) != wnd || !w.HasMember("xid")) continue;
    const std::string command = "import -display " + display + " -window " + std::to_string(w["xid"].GetUint64()) +
                                " " + dir + "/" + name + ".png";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return;
  }
  ADD_FAILURE() << "no window on the screen for " << wnd;
}

// A student program on the test's display taking the web stand-in's exam
// package from a fake console.
class ExamPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "the exam page needs a display (run under xvfb-run)";
    display_ = display;
    ASSERT_TRUE(web_.Start({}, false, true));
    for (const auto& entry : std::filesystem::directory_iterator(web_.data_dir() + "/files/exam")) {
      if (entry.path().extension() == ".zip") {
        console_.examPackage = ReadFile(entry.path().string());
        break;
      }
    }
    ASSERT_FALSE(console_.examPackage.empty());
    console_.md5 = Md5Hex(console_.examPackage);
  }

  // Logs in, confirms, and waits for the exam page's window; env is added
  // to the program's, afterDeviceTest runs before the exam starts.
  void StartExam(student_test::Student& student, const student_test::StudentFolder& folder,
                 const std::vector<std::string>& env = {}, const std::function<void()>& afterDeviceTest = {}) {
    console_.examStatus = 2;
    std::vector<std::string> all = {"UI_BACKEND=gtk", "DISPLAY=" + display_};
    all.insert(all.end(), env.begin(), env.end());
    ASSERT_TRUE(student.Start(folder, "ui.sock", all));
    ASSERT_TRUE(student_test::LogInAndConfirm(student, "s7001", "张三"));
    ASSERT_TRUE(student_test::PassDeviceTest(student));
    ASSERT_TRUE(student.WaitMainText("center_text", "等待考试开始..."));
    if (afterDeviceTest) afterDeviceTest();
    console_.SendExamInfo(3);
    ASSERT_TRUE(student.WaitSkin("exam_wnd.xml"));
  }

  standin_test::WebStandin web_;
  student_test::FakeConsole console_;
  std::string display_;
};

}  // namespace exam_test
