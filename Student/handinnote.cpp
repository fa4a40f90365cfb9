#include "Student/handinnote.h"

std::optional<HandInNote> NoteAfterHandIn(size_t waiting, size_t setAside, int unsaved) {
  // Only of the answers the console could not take: one still on its way
  // (asked for again by a restored console, say) may arrive any moment.
  if (setAside > 0) {
    return HandInNote{"有" + std::to_string(setAside) + "道题的答案未能上传到监考机，请举手告知监考老师。", 0xFFE5484D};
  }
  if (waiting > 0) {
    return HandInNote{"还有" + std::to_string(waiting) + "道题的答案正在上传，请稍等...", 0xFF333333};
  }
  if (unsaved > 0) return std::nullopt;
  return HandInNote{"答案已全部上传到监考机。", 0xFF1CB177};
}
