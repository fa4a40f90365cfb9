// The exam room's answer-package uploads as the window forwards them to its
// ExamRoomUploads: packages handed over (AddUploadCb), finished jobs
// (UploadProgressCb), and the upload list, which asks for a session's
// packages again or for an export of those not uploaded.
#include <glog/logging.h>

#include "platform/win/payload.h"
#include "teacher/network/examroomstate.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/remote/ossupload.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/uploadwnds/uploadlistwnd.h"

void CListWnd::onAddUpload(LPARAM lParam) {
  std::unique_ptr<UploadFailRecord> record = TakePayload<UploadFailRecord>(lParam);
  if (!record) {
    LOG(WARNING) << "onAddUpload 消息没有带答案包记录, lParam=" << lParam;
    return;
  }
  m_uploads.Queue(record->uid, record->fileName, m_session.OssFolder());
  updateUploadStatus();
}

void CListWnd::onUploadProgress(LPARAM lParam) {
  std::unique_ptr<UpOssTask> task = TakePayload<UpOssTask>(lParam);
  if (!task) return;
  m_uploads.Finished(*task);
  updateUploadStatus();
}

void CListWnd::onUploadRetry(int32_t session) {
  m_uploads.RetrySession(session, m_session.OssFolder());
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
