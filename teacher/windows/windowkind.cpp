/*
 * Defines the description the console's windows share: fixed settings plus callbacks that log a
 * failed creation, run the message box and look up an error text.
 */
#include "teacher/windows/windowkind.h"

#include <glog/logging.h>

#include <map>

#include "teacher/windows/popwnd.h"

std::string GetErrMsg(int code) {
  static const std::map<int, std::string> kTexts = {
      {1000, "程序socket环境初始化失败"},
      {1001, "网络异常，请重试"},
      {1999, "登录失败，请重新登录"},
      {2000, "当前网络连接失败，请检查网络"},
      {2001, "当前网络连接失败，请检查网络"},
      {2002, "下载更新包失败，请重试"},
      {2003, "资源准备中，请稍等1~2分钟"},
      {2004, "正在上传数据，请勿重新登录"},
      {2005, "正在上传数据，请勿关闭"},
      {2006, "正在上传数据，请勿返回列表"},
      {2007, "答案包正在上传中，本次不能全部结束，请稍等"},
      {2008, "导出压缩包失败"},
      {2009, "请先取消学生登录状态"},
      {2010, "请求失败，请重试"},
      {3001, "请选择学校"},
      {3002, "用户名或密码错误，请检查后重试"},
      {3003, "用户名或密码不能为空"},
      {3004, "请选择省份"},
      {3005, "请选择城市"},
      {3006, "请选择区县"},
  };
  // A lookup by find adds nothing to the const table: 2003 gives its text, 1002 an empty string.
  auto it = kTexts.find(code);
  return it == kTexts.end() ? std::string() : it->second;
}

namespace {

void LogNotCreated(const char* className, const std::string& why) {
  LOG(ERROR) << "window " << className << " not created: " << why;
}

UINT ShowConsoleBox(CControlUI* owner, BoxKind kind, const std::string& text) {
  auto* box = new CPopWnd(owner);  // gone once its window is
  // The box may be deleted by the time a Show call returns, so its result goes straight back and
  // box is not used again.
  if (kind == BoxKind::kConfirm) return box->ShowConfirm(text.c_str());
  if (kind == BoxKind::kWarning) return box->ShowWarning(text.c_str());
  return box->ShowSuccess(text.c_str());
}

}  // namespace

// A const at namespace scope is local to its file by default; the extern declaration in the header
// gives this one external linkage.
const WindowKind kConsoleWindow = {
    .className = "监考机",
    .edgesResize = true,
    .captionClicks = {"ButtonUI", "OptionUI", "TextUI"},
    .swallowEnter = false,
    .logNotCreated = LogNotCreated,
    .showBox = ShowConsoleBox,
    .errorText = GetErrMsg,
};
