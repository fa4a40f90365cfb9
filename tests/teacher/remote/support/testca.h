// A throw-away certificate authority and a server certificate for
// "localhost" and 127.0.0.1, made with the openssl command in a temp folder.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/teacher/remote/support/tempdir.h"

class TestCa {
 public:
  // san: the names the server certificate is good for.
  explicit TestCa(const std::string& san = "DNS:localhost,IP:127.0.0.1") {
    const std::string d = dir_.path();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    std::string script = "cd '" + d +
                         "' && "
                         "openssl req -x509" +
                         ec +
                         "-keyout ca.key -out ca.pem -days 2 -subj /CN=VudazeTestCA && "
                         "openssl req" +
                         ec +
                         "-keyout server.key -out server.csr -subj /CN=localhost && "
                         "printf 'subjectAltName=" +
                         san +
                         "\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
                         "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
                         "-days 2 -extfile ext.cnf";
    script = "(" + script + ") >/dev/null 2>&1";
    ok_ = std::system(script.c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::string ca() const { return dir_.File("ca.pem"); }
  std::string cert() const { return dir_.File("server.pem"); }
  std::string key() const { return dir_.File("server.key"); }

 private:
  TempDir dir_;
  bool ok_ = false;
};
