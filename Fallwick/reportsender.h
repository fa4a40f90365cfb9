// The report sender: posts named texts and files to an address as one
// multipart/form-data request and hands back the reply text. TLS peers are
// verified, against the site's CA file (setting ca_file) when one is set,
// else against the system's.
#pragma once

#include <map>
#include <string>

namespace fallwick {

struct ReportOutcome {
  bool posted = false;  // a reply came back (any HTTP status)
  long http_status = 0;
  std::string reply;  // the reply's body
  std::string error;  // why nothing was posted, or why the post failed
};

class ReportSender {
 public:
  // checkpoint_file records, after every report the receiver accepted (HTTP
  // 200), the day and how many reports were accepted that day, as
  // "<YYYY-MM-DD> <count>". No daily limit is applied.
  explicit ReportSender(std::string checkpoint_file);

  // parameters: form field -> text; files: form field -> file path. A file
  // that cannot be read fails the report before anything is sent.
  ReportOutcome Send(const std::string& url, const std::map<std::string, std::string>& parameters,
                     const std::map<std::string, std::string>& files) const;

 private:
  void RecordAccepted() const;

  std::string checkpoint_file_;
};

}  // namespace fallwick
