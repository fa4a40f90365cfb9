// The object-storage account the web stand-in hands out with an exam's
// content and its object storage accepts.
#pragma once

#include <string>

namespace standin {

struct StorageAccount {
  std::string bucket = "vudaze-answers";
  std::string key_id = "STANDINKEYID00000001";
  std::string key_secret = "standinsecret0000000000000000001";
};

}  // namespace standin
