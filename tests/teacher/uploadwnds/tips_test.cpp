// The export tip on its own: what each kind shows, how tall its message
// gets, and which reports of the separate uploader close it.
#include <stdlib.h>

#include "teacher/uploadwnds/exportpackstipswnd.h"
#include "teacher/foundation/msgcb.h"
#include "tests/teacher/uploadwnds/support.h"

namespace uw {
namespace {

class TipsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CPaintManagerUI::SetResourcePath(VUDAZE_RES_XML_DIR); }

  // Runs a tip modally; act answers it from a timer.
  static UINT RunTip(int kind, int session, const std::string& name, const std::string& folder,
                     std::function<void(HWND, CPaintManagerUI&)> act) {
    auto* tip = new CExportPacksTipsWnd(kind);
    tip->SetParams(0, session, name, folder);
    WhenShown("ExportPacksTipsWnd", act);
    if (!tip->Create(0, kind <= 1 ? "导出提示框" : "提示框", UI_WNDSTYLE_DIALOG, WS_EX_TOOLWINDOW)) return 0;
    tip->CenterWindow();
    return tip->ShowModal();
  }
};

TEST_F(TipsTest, EachKindShowsItsTitleMessageAndButtons) {
  struct Case {
    int kind;
    int session;
    const char* folder;
    const char* title;
    const char* content;
    const char* cancel;
    bool upload;
  };
  const Case cases[] = {
      {0, 1, "/srv/kits/上传答案包 2026-12-13 091500", "单场考试包导出提示",
       "<f 2>期中听说考试/第1场 <n>保存路径：/srv/kits/上传答案包 2026-12-13 091500</f>", "关闭", true},
      {1, 0, "/srv/kits", "全部考试包导出提示", "<f 2>期中听说考试 <n>所有场次考试包已导出！</f>", "确定", false},
      {2, 3, "", "提示",
       " <f 2>期中听说考试/第3场 <n>正在上传，请稍后...（若重新上传后出现无法关闭，请在5分钟后再重试）</f>", "确定",
       false},
      {3, 0, "", "提示", " <f 2>没有需上传的答案包！</f>", "确定", false},
      {4, 0, "", "提示", " <f 2>没有需导出的答案包！</f>", "确定", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TipSeen seen;
    long inset = -1;
    UINT result = RunTip(c.kind, c.session, kExamName, c.folder, [&](HWND h, CPaintManagerUI& pm) {
      seen = ReadTip(h, pm);
      inset = dynamic_cast<CContainerUI*>(pm.FindControl("horContent"))->GetInset().left;
      pm.FindControl("cancel")->Activate();
    });
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(seen.title, c.title);
    EXPECT_EQ(seen.content, c.content);
    EXPECT_EQ(seen.cancel, c.cancel);
    EXPECT_EQ(seen.uploadVisible, c.upload);
    if (!c.upload) {
      EXPECT_EQ(inset, 70);
    }
  }
}

TEST_F(TipsTest, MessageGrowsALineForEachLineWiderThanTheLabel) {
  const std::string longName(40, 'M');
  const std::string longPath = "/home/teacher/Desktop/" + std::string(60, 'k');
  struct Case {
    int kind;
    std::string name;
    std::string folder;
    int height;
  };
  const Case cases[] = {
      {0, "短", "/k", 100},
      {0, longName, "/k", 120},
      {0, longName, longPath, 140},
      {2, "短", "", 120},  // the running-upload text is always wider
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + c.folder);
    int height = 0;
    RunTip(c.kind, 1, c.name, c.folder, [&](HWND h, CPaintManagerUI& pm) {
      height = ReadTip(h, pm).contentHeight;
      pm.FindControl("cancel")->Activate();
    });
    EXPECT_EQ(height, c.height);
  }
}

// A report counts only from an uploader the tip started: one posted before
// is ignored; a kit without the uploader starts nothing; the uploader's
// failure report closes the tip with 2.
TEST_F(TipsTest, OnlyTheUploaderTheTipStartedCanCloseIt) {
  TempDir kit;
  const std::string record = kit.path() + "/record.jsonl";
  setenv("STANDIN_UPLOAD_RECORD", record.c_str(), 1);
  bool openAfterRogue = false;
  bool openWithoutUploader = false;
  bool cancelled = false;
  UINT_PTR fallback = 0;
  UINT result = RunTip(0, 1, kExamName, kit.path(), [&](HWND h, CPaintManagerUI& pm) {
    CControlUI* upload = pm.FindControl("upload");
    for (int i = 0; i < 5; ++i) pm.SendNotify(upload, DUI_MSGTYPE_TIMER, 1000);
    ::PostMessage(h, WM_UPLOADER_DONE, 1, 0);
    ::SetTimer(0, 0, 200, [&, h, upload](HWND, UINT, UINT_PTR id, DWORD) {
      ::KillTimer(0, id);
      openAfterRogue = ::IsWindow(h);
      if (!openAfterRogue) return;
      upload->Activate();  // no data/Upload in the kit yet
      Pump();
      openWithoutUploader = ::IsWindow(h);
      if (!openWithoutUploader) return;
      fs::create_directories(kit.path() + "/data");
      fs::copy_file(STANDIN_UPLOADER_PATH, CExportPacksTipsWnd::UploaderPath(kit.path()));
      upload->Activate();  // the kit has no upload.ini: the uploader reports failure
      fallback = ::SetTimer(0, 0, 15000, [&, h](HWND, UINT, UINT_PTR id2, DWORD) {
        ::KillTimer(0, id2);
        if (!::IsWindow(h)) return;
        cancelled = true;
        if (CPaintManagerUI* p = PaintManagerOf(h)) p->FindControl("cancel")->Activate();
      });
    });
  });
  ::KillTimer(0, fallback);
  unsetenv("STANDIN_UPLOAD_RECORD");
  // The uploader writes its record after its report.
  PumpUntil([&] { return ReadFile(record).find("posted") != std::string::npos; }, 5s);
  EXPECT_TRUE(openAfterRogue);
  EXPECT_TRUE(openWithoutUploader);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(result, 2u);
  const std::string line = ReadFile(record);
  EXPECT_NE(line.find("\"ok\":false"), std::string::npos) << line;
  EXPECT_NE(line.find("\"posted\":true"), std::string::npos) << line;
}

}  // namespace
}  // namespace uw
