// Student machines of a classroom test, each in a network namespace of its
// own (own address, own MAC) on a bridge with the console's machine, as in
// a computer room: the console tells them apart by their MACs, so each
// takes a seat of its own. Needs root and `ip netns`.
#pragma once

#include <string>
#include <vector>

#include "tests/Student/program/student_harness.h"

namespace classroom {

class StudentNetworks {
 public:
  explicit StudentNetworks(int machines);
  ~StudentNetworks();
  StudentNetworks(const StudentNetworks&) = delete;
  StudentNetworks& operator=(const StudentNetworks&) = delete;

  // Builds the bridge and the machines; false (with what failed) when this
  // host cannot.
  bool Build(std::string* failure);
  // The console's address on the bridge.
  std::string ConsoleIp() const { return subnet_ + ".1"; }
  // Starts the student inside machine i's namespace (0-based).
  bool StartIn(int i, student_test::Student& student, const student_test::StudentFolder& folder,
               const std::vector<std::string>& env);
  // Takes machine i's link down or up inside its namespace, as a pulled
  // cable does: the console's side sees nothing.
  bool SetLink(int i, bool up);
  // Makes machine i's link a very slow one (a few hundred bytes a second,
  // in small packets), so that what it sends takes seconds to arrive, or
  // gives it back its speed.
  bool SetSlow(int i, bool slow);

 private:
  std::string Namespace(int i) const;
  std::string HostEnd(int i) const;
  std::string Bridge() const { return "vzcb" + tag_; }
  bool PickSubnet();

  int machines_;
  std::string tag_;
  std::string subnet_;
  bool built_ = false;
};

}  // namespace classroom
