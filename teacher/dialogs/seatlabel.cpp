/*
 * Converts seat numbers to labels and back, so a window can recover 12 from "012".
 */
#include "teacher/dialogs/seatlabel.h"

#include <cstdlib>

std::string SeatLabel(int32_t seatNo) {
  if (seatNo < 10) return "00" + std::to_string(seatNo);
  if (seatNo < 100) return "0" + std::to_string(seatNo);
  return std::to_string(seatNo);
}

int32_t SeatNoOfText(const std::string& text) { return static_cast<int32_t>(std::atoi(text.c_str())); }
