// The report sender: posts named texts and files to an address as one
// multipart/form-data request and hands back the reply text. TLS peers are
// verified, against the site's CA file (setting ca_file) when one is set,
// else against the system's.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace fallwick {

// How long a report may take and how much of a reply it takes back; a
// peer that answers slowly without end or with an endless body fails the
// report at the first bound it passes.
struct ReportBounds {
  long totalSeconds = 300;           // the whole post, from the connection to the reply's end
  std::size_t replyBytes = 1 << 20;  // replies are texts for a log
};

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
  explicit ReportSender(std::string checkpoint_file, ReportBounds bounds = {});

  // parameters: form field -> text; files: form field -> file path. A file
  // that cannot be read fails the report before anything is sent.
  ReportOutcome Send(const std::string& url, const std::map<std::string, std::string>& parameters,
                     const std::map<std::string, std::string>& files) const;

 private:
  void RecordAccepted() const;

  std::string checkpoint_file_;
  ReportBounds bounds_;
};

}  // namespace fallwick
