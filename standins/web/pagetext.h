// The HTML pages the web stand-in hands out: the exam and training pages of
// the exam packages (they drive the student client through its page bridge)
// and the console's review and publish pages.
#pragma once

#include <string>

namespace standin {

// Exam page ("index.html") or training page ("train.html") of a package.
// It reports every call it makes ("bridge:<name>") and receives
// ("page:<name>") to trace_base + "/exam/trace". As it loads it has one
// web request relayed by the console ("proxy") to service_base, the web
// service's address, and reports the answer as "page:relayAnswer". A page
// of one paper of a unified exam names its content id in its title and in
// each report ("paper=<content id>"; empty for the package's own page).
std::string ExamPageHtml(const std::string& title, const std::string& exam_id, const std::string& content_id,
                         bool training, const std::string& trace_base, const std::string& service_base);
// Review page; checkData is called with exam_id, audio is a playable address.
std::string ReviewPageHtml(const std::string& exam_id, const std::string& audio_url);
// The student's score-detail page; audio is the student's recording. It
// plays it as it opens and once more after the first playEnd, and reports
// those calls to its own server's "/exam/trace".
std::string ScoreDetailPageHtml(const std::string& exam_id, const std::string& uid, const std::string& audio_url);
// Publish page.
std::string PublishPageHtml();

}  // namespace standin
