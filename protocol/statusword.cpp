#include "protocol/statusword.h"

const StatusWordMap ConnStatusMap = {
    {0, "未连接"},
    {1, "连接"},
};

const StatusWordMap HandleStatusMap = {
    {0, "正常"},
    {1, "重考"},
    {2, "取消资格"},
    {3, "手动导入"},
};

const StatusWordMap StuFlagMap = {
    {0, "正常"}, {1, "设备故障"}, {2, "作弊"}, {3, "违规"}, {4, "其他"},
};

const StatusWordMap TestProcMap = {
    {0, "未登录"},   {1, "登录"},     {2, "声音测试开始"}, {3, "声音测试完毕"},
    {4, "正在答卷"}, {5, "答卷完毕"}, {6, "已设置标志"},
};

// Key 3 sits between the download and the upload keys; the numbering does
// not follow the order of a transfer.
const StatusWordMap TransStatusMap = {
    {0, "-"},
    {1, "正在下载试卷"},
    {2, "下载试卷完毕"},
    {3, "答案包异常"},
    {4, "正在上传答案"},
    {5, "答案上传完毕"},
    {6, "答案上传失败"},
};

std::string StatusWord(const StatusWordMap& table, int key) {
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}
