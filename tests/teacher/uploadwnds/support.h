// What the upload window tests share: a private program folder with a
// database, packages and the uploader kit source; a records window opened
// on it; helpers that drive modal tips from thread timers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/nativewindow.h"
#include "platform/ui/ui.h"
#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/threadpool.h"
#include "teacher/uploadwnds/uploadossrecordswnd.h"
#include "tests/support/tempdir.h"
#include "tests/support/window_driver.h"

namespace uw {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const char* kExamId = "9001";
inline const char* kExamName = "期中听说考试";
inline const char* kUploadPath = "answer/9001";

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::Pump;
using testsupport::PumpUntil;

inline CPaintManagerUI* PaintManagerOf(HWND h) {
  auto* impl = dynamic_cast<WindowImplBase*>(CWindowWnd::FromHandle(h));
  return impl ? &impl->m_pm : nullptr;
}

// The newest window of this process with that window class, 0 when none.
inline HWND FindShown(const std::string& cls) { return testsupport::FindNewestWindow(cls, PaintManagerOf, false); }

// Once a window of that class exists and was painted, calls act(window, its
// paint manager) from a thread timer, so it runs inside a modal loop too.
// Returns the timer, for a test that expects no window to kill it.
inline UINT_PTR WhenShown(const std::string& cls, std::function<void(HWND, CPaintManagerUI&)> act) {
  return testsupport::WhenPainted(cls, PaintManagerOf, false, std::move(act));
}

// What a tip showed before it was answered.
struct TipSeen {
  bool shown = false;
  HWND hwnd = 0;
  std::string caption;
  std::string title;
  std::string content;
  std::string cancel;
  bool uploadVisible = false;
  bool uploadEnabled = false;
  std::string uploadText;
  int contentHeight = 0;
};

inline TipSeen ReadTip(HWND h, CPaintManagerUI& pm) {
  TipSeen seen;
  seen.shown = true;
  seen.hwnd = h;
  char caption[256] = {};
  ::GetWindowText(h, caption, sizeof caption);
  seen.caption = caption;
  seen.title = pm.FindControl("tips")->GetText();
  seen.content = pm.FindControl("content0")->GetText();
  seen.cancel = pm.FindControl("cancel")->GetText();
  CControlUI* upload = pm.FindControl("upload");
  seen.uploadVisible = upload->IsVisible();
  seen.uploadEnabled = upload->IsEnabled();
  seen.uploadText = upload->GetText();
  seen.contentHeight = pm.FindControl("content0")->GetFixedHeight();
  return seen;
}

// The next tip is read into *seen and closed with its "cancel" button.
inline UINT_PTR CancelNextTip(TipSeen* seen) {
  return WhenShown("ExportPacksTipsWnd", [seen](HWND h, CPaintManagerUI& pm) {
    *seen = ReadTip(h, pm);
    pm.FindControl("cancel")->Activate();
  });
}

// One upload record.
inline UploadData Record(int32_t examNum, const std::string& examNo, int32_t uid, const std::string& file,
                         int32_t status, int32_t type = 2) {
  UploadData u;
  u.exam_id = 9001;
  u.exam_num = examNum;
  u.exam_no = examNo;
  u.uid = uid;
  u.file_name = file;
  u.upload_dir = type == 1 ? "upload/9001/" + examNo + "/" + file : std::string(kUploadPath) + "/" + examNo;
  u.upload_type = type;
  u.status = status;
  return u;
}

// A program folder of its own for every test: database, packages, the
// uploader kit source, the open exam's globals and the real skins.
class UploadWndsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CPaintManagerUI::SetResourcePath(VUDAZE_RES_XML_DIR);
    g_threadPool.start(4);
  }

  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_TRUE(CDatabase::GetInstance()->Open(dir_));
    g_examIdStr = kExamId;
    g_examNameStr = kExamName;
    g_examNoStr = "E1";
    g_examNum = 1;
    out_ = dir_ + "/out";
    fs::create_directories(out_);
    setenv("SITE_UI_FOLDER_PICKER", out_.c_str(), 1);
  }

  void TearDown() override {
    if (hwnd_ && ::IsWindow(hwnd_)) {
      ::PostMessage(hwnd_, WM_CLOSE, 0, 0);
      Pump();
    }
    CDatabase::GetInstance()->Close();
  }

  // Records in the database and, for those with bytes, package files in the
  // upload folder.
  void AddRecord(const UploadData& u, const std::string& bytes = "") {
    ASSERT_TRUE(CDatabase::GetInstance()->InsertUploadReocrd(u));
    if (!bytes.empty()) WriteFile(PackagePath(u), bytes);
  }
  std::string PackagePath(const UploadData& u) const {
    return dir_ + "/upload/" + std::to_string(u.exam_id) + "/" + u.exam_no + "/" + u.file_name;
  }
  // The uploader kit source beside the program: the stand-in uploader as
  // data/Upload and two files of its own.
  void MakeUploaderSource() {
    fs::create_directories(dir_ + "/upload_exe/data");
    fs::copy_file(STANDIN_UPLOADER_PATH, dir_ + "/upload_exe/data/Upload");
    WriteFile(dir_ + "/upload_exe/说明.txt", "把整个文件夹拷到能上网的电脑上运行。\n");
    WriteFile(dir_ + "/upload_exe/data/lib/settings.cfg", "endpoint=default\n");
  }

  // Opens the records window (not modal: the test pumps) and waits for its
  // rows.
  CUploadOssRecordsWnd* Open(CControlUI* examRoomLabel = nullptr) {
    auto* w = new CUploadOssRecordsWnd(kExamId, kUploadPath, examRoomLabel);
    w->SetProgramDir(dir_);
    hwnd_ = w->Create(0, "阿里云答案包上传记录", UI_WNDSTYLE_DIALOG, 0);
    if (!hwnd_) return nullptr;
    w->CenterWindow();
    const size_t sessions = CDatabase::GetInstance()->GetUploadStats(kExamId).size();
    PumpUntil([&] { return List(w)->GetCount() == static_cast<int>(sessions) && Loaded(w); });
    PumpUntil([&] { return w->m_pm.GetPaintCount() > 0; });
    w->m_pm.UpdateLayout();
    return w;
  }
  static bool Loaded(CUploadOssRecordsWnd* w) {
    // The pending list arrives with the rows; a window with pending records
    // but none loaded is still loading.
    return w->PendingRecords().size() == CDatabase::GetInstance()->GetUploadRecords(kExamId, true).size();
  }
  static CListUI* List(CUploadOssRecordsWnd* w) { return dynamic_cast<CListUI*>(w->m_pm.FindControl("upload_list")); }
  static CControlUI* Row(CUploadOssRecordsWnd* w, int i) { return List(w)->GetItemAt(i); }
  static CContainerUI* First(CControlUI* row) {
    return dynamic_cast<CContainerUI*>(dynamic_cast<CContainerUI*>(row)->GetItemAt(0));
  }
  static CControlUI* Cell(CControlUI* row, const char* name) { return First(row)->FindSubControl(name); }
  static std::string Text(CControlUI* row, const char* name) { return Cell(row, name)->GetText(); }
  static DWORD_COLOR Color(CControlUI* row, const char* name) {
    return dynamic_cast<CLabelUI*>(Cell(row, name))->GetTextColor();
  }
  // Status of every record of the exam in the database, by file name.
  static std::map<std::string, int32_t> Statuses() {
    std::map<std::string, int32_t> s;
    for (const UploadData& u : CDatabase::GetInstance()->GetUploadRecords(kExamId, false)) s[u.file_name] = u.status;
    return s;
  }
  // Kit folders in a folder.
  static std::vector<std::string> Kits(const std::string& folder) {
    std::vector<std::string> kits;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().filename().string().rfind("上传答案包 ", 0) == 0) kits.push_back(e.path().string());
    std::sort(kits.begin(), kits.end());
    return kits;
  }

  TempDir tmp_;
  std::string dir_;
  std::string out_;
  HWND hwnd_ = 0;
};

}  // namespace uw
