// Import of answer packages from a folder the teacher chose: from the menu
// (onImportClick) or from the abnormal-student list, both ending in
// importAnsPacks on the UI thread.
#include <glog/logging.h>

#include <memory>

#include "platform/win/payload.h"
#include "protocol/filechannel.h"
#include "teacher/examroom/ansimport.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/scoringanswers.h"
#include "teacher/dialogs/excplistwnd.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/network/socketserver.h"
#include "teacher/foundation/tool.h"

namespace {

bool InstantScoring() { return g_examType.load() == 3 && g_modeType.Get() != "41"; }

// In instant scoring the wait for the end of scoring counts the student.
void CountForScoring(int32_t uid) {
  if (!InstantScoring()) return;
  const std::string examNo = g_examNoStr.Get();
  MutexLock guard(g_evaluateLock);
  SetStudentResult(examNo, uid, 0);
  LOG(INFO) << "设置标记，m_studenthandleMap.size=" << m_studenthandleMap[examNo].size();
}

// An imported package goes the upload path: an answer of it handed to the
// scoring process earlier is settled by that, and no other answer is.
void SettleImportedAnswer(const ImportedPackage& package) {
  if (!InstantScoring()) return;
  const auto parts = proto::ParseAnswerPackageName(package.name);
  if (!parts) return;
  MutexLock guard(g_evaluateLock);
  SettleAnswer(parts->exam_no, package.uid, StringToInt(parts->model_id));
}

}  // namespace

void CListWnd::onImportClick() {
  LOG(INFO) << "点击 导入答案包";
  if (m_session.State() != ExamState::kStarted) {
    ShowWarning("还没开始考试");
    return;
  }
  const std::string folder = BrowseFolder(m_hWnd, "请选择答案包所在文件夹，如：第一场_XXX");
  if (folder.empty()) return;
  PostPayload(m_hWnd, WM_LISTWND_CB, ImportAnsPackCb, std::make_unique<std::string>(folder));
}

void CListWnd::importAnsPacks(LPARAM lParam) {
  std::unique_ptr<std::string> chosen = TakePayload<std::string>(lParam);
  if (!chosen) return;
  const std::string answerFolder = GetUploadDir("", "");
  LOG(INFO) << "选择答案包文件夹路径： " << *chosen;
  LOG(INFO) << "导入路径： " << answerFolder;
  if (!CreateDirs(answerFolder)) {
    LOG(ERROR) << "创建文件夹失败";
    ShowWarning("创建文件夹失败！请尝试以管理员身份运行");
    return;
  }
  ImportContext ctx;
  ctx.examId = g_examIdStr.Get();
  ctx.examNo = g_examNoStr.Get();
  ctx.answerFolder = answerFolder;
  ctx.students = &m_session.Students();
  const ImportOutcome outcome = ImportPackages(ListFiles(*chosen), ctx);

  // Only packages that are in the answer folder now are queued, each
  // recorded as not uploaded first: a console that closes before the upload
  // went through leaves the package to the kit, the exports and a retry.
  for (const ImportedPackage& package : outcome.copied) {
    m_uploads.Queue(package.uid, package.name, m_session.OssFolder());
    SettleImportedAnswer(package);
  }
  for (const auto& [uid, record] : outcome.imported) {
    CountForScoring(StringToInt(uid));
    if (g_excpImportFlag) CExcpListWnd::UpdateRow(uid, record);
    LOG(INFO) << "exportAnswerZip student uid:" << uid;
    updateStudentItem(record, false);
  }
  const std::string text = ImportResultText(outcome);
  LOG(INFO) << "学生信息： " << text;
  if (outcome.imported.empty() || !outcome.refused.empty())
    ShowWarning(text);
  else
    ShowSuccess(text);
}
