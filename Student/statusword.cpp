#include "Student/statusword.h"

#include <map>

namespace {
std::string Lookup(const std::map<int, std::string>& table, int key) {
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}
}  // namespace

std::string ConnectStateWord(int key) { return Lookup({{0, "未连接"}, {1, "连接"}}, key); }

std::string TestProgressWord(int key) {
  return Lookup({{0, "未登录"}, {1, "登录"}, {2, "声音测试开始"}, {3, "声音测试完毕"}, {4, "正在答卷"}, {5, "答卷完毕"}},
                key);
}

std::string StudentFlagWord(int key) {
  return Lookup({{0, "正常"}, {1, "设备故障"}, {2, "作弊"}, {3, "违规"}, {4, "其他"}}, key);
}

std::string HandlingWord(int key) { return Lookup({{0, "正常"}, {1, "重考"}, {2, "取消资格"}}, key); }

std::string TransferWord(int key) {
  return Lookup({{0, "-"}, {1, "正在下载试卷"}, {2, "下载试卷完毕"}, {3, "正在上传答案"}, {4, "答案上传完毕"}}, key);
}

std::string GetExamStateName(unsigned state) {
  switch (state) {
    case 0: return "OnNotInSt";
    case 1: return "OnReadySt";
    case 2: return "OnLoginSt";
    case 3: return "OnStartSt";
    case 5: return "OnEndSt";
    case 6: return "OnCancelSt";
    case 7: return "OnSubmitSt";
    case 8: return "OnConsultEndSt";
    default: return "ExamStatus unknown type";
  }
}
