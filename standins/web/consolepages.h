// The console's publish and review pages. Each page calls the console's page
// functions and offers the functions the console calls in it, and reports
// every call either way to the stand-in ("/exam/trace?page=...&call=...&args=..."),
// so that tests read a page's trace from the request record.
#pragma once

#include <string>
#include <vector>

namespace standin {

// The trace address of the pages.
constexpr const char* kPageTracePath = "/exam/trace";

// Publish page: loadEnd() on load; previousPage, nextPage, refresh.
std::string ConsolePublishPageHtml();
// One exam of the review's list.
struct ReviewExam {
  std::string id;  // letters and digits only: it goes into script text
  std::string title;
};

// The review's first page: the teacher's exams; on load loadEnd() and
// enterFirstPage(). Clicking an exam opens its page (the same address with
// exam_id); with pick set, the page clicks that exam itself once it has
// loaded, as the teacher would.
std::string ConsoleReviewListHtml(const std::vector<ReviewExam>& exams, const std::string& pick);
// An exam's review page: on load loadEnd(), checkData(exam.id) and
// startPlay(audio_url); nextPage() plays missing_url (a 404);
// previousPage() and returnPrePage() go back to the list. The console's six
// functions are traced.
std::string ConsoleReviewPageHtml(const ReviewExam& exam, const std::string& audio_url,
                                  const std::string& missing_url);
// A review page that only says text (a refused teacher, an exam not his):
// loadEnd() on load, nothing asked of the console.
std::string ConsoleReviewNoticeHtml(const std::string& text);
// A hostile review page: startPlay of another host's address, of an address
// that climbs out of its folder ("../", also encoded) and of a name made of
// path characters.
std::string HostileReviewPageHtml(const std::string& exam_id, const std::string& same_host_base);

}  // namespace standin
