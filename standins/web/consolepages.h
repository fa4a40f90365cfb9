// The console's publish and review pages. Each page calls the console's page
// functions and offers the functions the console calls in it, and reports
// every call either way to the stand-in ("/exam/trace?page=...&call=...&args=..."),
// so that tests read a page's trace from the request record.
#pragma once

#include <string>

namespace standin {

// The trace address of the pages.
constexpr const char* kPageTracePath = "/exam/trace";

// Publish page: loadEnd() on load; previousPage, nextPage, refresh.
std::string ConsolePublishPageHtml();
// Review page: on load loadEnd(), enterFirstPage(), checkData(exam_id) and
// startPlay(audio_url); nextPage() plays missing_url (a 404); the console's
// six functions are traced.
std::string ConsoleReviewPageHtml(const std::string& exam_id, const std::string& audio_url,
                                  const std::string& missing_url);
// A hostile review page: startPlay of another host's address, of an address
// that climbs out of its folder ("../", also encoded) and of a name made of
// path characters.
std::string HostileReviewPageHtml(const std::string& exam_id, const std::string& same_host_base);

}  // namespace standin
