// Command line of the web stand-in.
#pragma once

#include <string>
#include <vector>

#include "standins/common/faults.h"
#include "standins/web/webcalls.h"

namespace standin {

struct WebOptions {
  std::string data_dir;
  std::string tls_dir;
  bool http = false;
  std::string record;
  std::vector<FaultRule> faults;
  std::string seed_sql;
  std::string analytics_key = "9f0c27d4e815b3a6c7e02f49d1b8a563";
  std::string analytics_secret = "5a7c08b2e9d4f61370c2b5a8e4d09f36";
  UpdateOffer offer;
};

// Parses argv; false with error set on a bad command line.
bool ParseWebOptions(int argc, char** argv, WebOptions* out, std::string* error);
const char* WebUsage();

}  // namespace standin
