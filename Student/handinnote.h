// What the student reads of his answer packages once he has handed in: that
// they are still being sent, that they have all reached the console, or
// that some did not and the teacher must be told. Pure: the windows show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct HandInNote {
  std::string text;
  uint32_t textColor;  // ARGB: red when the teacher must be told, green when all arrived
};

// waiting: packages not yet at the console, setAside: those of them the
// console could not take (the teacher must be told of these), unsaved:
// items this machine could not write (told elsewhere: nothing here says
// all arrived then).
std::optional<HandInNote> NoteAfterHandIn(size_t waiting, size_t setAside, int unsaved);
