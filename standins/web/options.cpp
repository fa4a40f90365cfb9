#include "standins/web/options.h"

namespace standin {

const char* WebUsage() {
  return "usage: web_standin --data DIR [--tls-dir DIR] [--http] [--record FILE]\n"
         "                   [--fault MODE[:MATCH[:COUNT]]]... [--seed-sql FILE]\n"
         "                   [--analytics-key K] [--analytics-secret S]\n"
         "                   [--offer-console-version V] [--offer-student-version V]\n"
         "                   [--force-update]\n";
}

bool ParseWebOptions(int argc, char** argv, WebOptions* out, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *into = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--data") {
      if (!value(&out->data_dir)) return false;
    } else if (arg == "--tls-dir") {
      if (!value(&out->tls_dir)) return false;
    } else if (arg == "--http") {
      out->http = true;
    } else if (arg == "--record") {
      if (!value(&out->record)) return false;
    } else if (arg == "--seed-sql") {
      if (!value(&out->seed_sql)) return false;
    } else if (arg == "--analytics-key") {
      if (!value(&out->analytics_key)) return false;
    } else if (arg == "--analytics-secret") {
      if (!value(&out->analytics_secret)) return false;
    } else if (arg == "--fault") {
      if (!value(&v)) return false;
      auto rule = FaultRules::ParseSpec(v, error);
      if (!rule) return false;
      out->faults.push_back(*rule);
    } else if (arg == "--offer-console-version") {
      if (!value(&out->offer.console_version)) return false;
      out->offer.offer_console = true;
    } else if (arg == "--offer-student-version") {
      if (!value(&out->offer.student_version)) return false;
      out->offer.offer_student = true;
    } else if (arg == "--force-update") {
      out->offer.force = true;
    } else {
      *error = "unknown argument " + arg;
      return false;
    }
  }
  if (out->data_dir.empty()) {
    *error = "--data is required";
    return false;
  }
  if (out->tls_dir.empty() && !out->http) {
    *error = "give --tls-dir, --http or both";
    return false;
  }
  return true;
}

}  // namespace standin
