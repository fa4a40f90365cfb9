// The object storage: signed PUTs of whole objects into the seeded bucket.
#pragma once

#include <string>

#include "standins/web/account.h"
#include "standins/web/httpin.h"

namespace standin {

class ObjectStore {
 public:
  ObjectStore(std::string dir, StorageAccount account) : dir_(std::move(dir)), account_(std::move(account)) {}

  // True when the request is meant for the storage: a PUT, or any request
  // whose Host names the bucket.
  bool Claims(const HttpIn& in) const;
  // Checks and stores a PUT; the reply is 200 with an ETag or an XML error.
  HttpOut Handle(const HttpIn& in) const;
  // The signature a request must carry (exposed for tests of the rule).
  static std::string Signature(const std::string& secret, const HttpIn& in, const std::string& bucket,
                               const std::string& key);

 private:
  // Splits the request into bucket and key; false when it names neither.
  bool Target(const HttpIn& in, std::string* bucket, std::string* key) const;

  std::string dir_;
  StorageAccount account_;
};

// The storage's XML error reply.
HttpOut StorageError(int status, const std::string& code, const std::string& message);

}  // namespace standin
