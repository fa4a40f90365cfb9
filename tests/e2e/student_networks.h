// Student machines of a classroom test, each in a network namespace of its
// own (own address, own MAC) on a bridge with the console's machine, as in
// a computer room: the console tells them apart by their MACs, so each
// takes a seat of its own. Needs root and `ip netns`.
#pragma once

#include <cstdint>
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

  // A link that loses some of what a machine sends, made by the firewall
  // inside that machine (the console's side sees nothing). A segment it
  // loses is sent again and lost again, and nothing behind it on that
  // connection reaches the console until the drops are lifted.
  // Whether this host can (iptables with its string and length matches);
  // false with what failed when it cannot.
  bool CanDrop(std::string* failure);
  // Machine i loses every TCP segment it sends to the console's port that
  // holds bytes (a message's header: its type and uid, say).
  bool DropSegmentsHolding(int i, int port, const std::vector<uint8_t>& bytes);
  // Machine i loses every TCP segment of at least minBytes (the whole IP
  // packet) it sends to the console's port.
  bool DropSegmentsOfAtLeast(int i, int port, int minBytes);
  // Machine i loses every TCP segment the console sends it from the
  // console's port that holds bytes: a word of the console's is lost, and
  // nothing behind it on that connection reaches the student.
  bool DropSegmentsFromConsoleHolding(int i, int port, const std::vector<uint8_t>& bytes);
  // The same, but the first such segment passes: the console's first word
  // of that kind reaches the student, every later one is lost.
  bool DropSegmentsFromConsoleHoldingAfterTheFirst(int i, int port, const std::vector<uint8_t>& bytes);
  // Destroys every TCP connection of machine i, its programs' and those
  // its kernel still keeps for a program that ended (whose unsent bytes it
  // would go on sending), as a machine's restart leaves them.
  bool DestroyConnections(int i);
  // Machine i loses nothing more.
  bool LiftDrops(int i);

 private:
  std::string Namespace(int i) const;
  std::string HostEnd(int i) const;
  std::string Bridge() const { return "vzcb" + tag_; }
  // Adds a rule to the OUTPUT chain inside machine i: segments to the
  // console's port that match are dropped.
  bool DropToConsole(int i, int port, const std::string& match);
  // Adds a rule to the INPUT chain inside machine i: segments from the
  // console's port that match are dropped.
  bool DropFromConsole(int i, int port, const std::string& match);
  bool PickSubnet();

  int machines_;
  std::string tag_;
  std::string subnet_;
  bool built_ = false;
};

}  // namespace classroom
