// The exam room's answer-package uploads: packages handed over (AddUploadCb)
// are recorded and queued, finished jobs (UploadProgressCb) are applied, and
// the upload list asks for a session's packages again or for an export of
// those not uploaded.
#include <glog/logging.h>

#include "platform/win/payload.h"
#include "teacher/examroom/answerupload.h"
#include "teacher/network/examroomstate.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/network/socketserver.h"
#include "teacher/uploadwnds/uploadlistwnd.h"

void CListWnd::onAddUpload(LPARAM lParam) {
  std::unique_ptr<UploadFailRecord> record = TakePayload<UploadFailRecord>(lParam);
  if (!record) {
    LOG(WARNING) << "onAddUpload 消息没有带答案包记录, lParam=" << lParam;
    return;
  }
  AnswerUploadTarget target;
  target.examId = std::atoi(g_examIdStr.Get().c_str());
  target.examNum = g_examNum.load();
  target.examNo = g_examNoStr.Get();
  target.ossFolder = m_ossUploadPath + "/" + target.examNo;
  target.answerDir = GetUploadDir("", "");
  QueueAnswerUpload(target, record->uid, record->fileName);
  updateUploadStatus();
}

void CListWnd::onUploadProgress(LPARAM lParam) {
  std::unique_ptr<UpOssTask> task = TakePayload<UpOssTask>(lParam);
  if (!task) return;
  if (ApplyUploadResult(*task)) {
    ++m_uploadFailNum;
    m_uploadFailUids.insert(task->uid);
  }
  updateUploadStatus();
}

void CListWnd::onUploadRetry(int32_t session) {
  RetrySessionUploads(CSocketServer::ProgramDir(), g_examIdStr.Get(), session, m_ossUploadPath);
  updateUploadStatus();
}

void CListWnd::openUploadList() {
  if (m_uploadListOpen) return;
  m_uploadListOpen = true;
  CUploadListWnd list;
  if (list.CreateWnd(m_hWnd) != 0) {
    list.CenterWindow();
    list.ShowModal();
  }
  m_uploadListOpen = false;
}
