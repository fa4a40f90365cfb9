#include "teacher/browser/cefpage.h"

#include "platform/win/site.h"
#include "teacher/foundation/globalstate.h"

std::string PageSite() { return SiteSetting("page_site", "http://" + SiteSetting("web_host", "api.vudaze.example")); }

// The exam type of the open exam is 2 or 3, the same numbers the pages take.
int PageClientType() { return g_examType.Get() == 3 ? 3 : 2; }

std::string BuildPageUrl(const std::string& path) {
  return PageSite() + path + "?uid=" + g_uidStr.Get() + "&from_type=1&client_type=" + std::to_string(PageClientType()) +
         "&token=" + g_tokenStr.Get();
}

std::string PageUrlForLog(const std::string& url) {
  std::string text = url;
  for (const std::string key : {"token=", "_token="}) {
    for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 1)) {
      // Only a whole parameter name: at the start or after "?" or "&".
      if (pos != 0 && text[pos - 1] != '?' && text[pos - 1] != '&') continue;
      size_t start = pos + key.size();
      size_t end = text.find_first_of("&#", start);
      if (end == std::string::npos) end = text.size();
      text.replace(start, end - start, "***");
    }
  }
  return text;
}
