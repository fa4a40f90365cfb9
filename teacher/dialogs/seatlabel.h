// The seat number as the seat windows show it: three digits, zero-padded
// ("007", "012", "123"; larger numbers as they are).
#pragma once

#include <cstdint>
#include <string>

std::string SeatLabel(int32_t seatNo);
// The seat number a label or an entered text stands for: its leading decimal
// digits (leading zeros ignored), 0 when it has none.
int32_t SeatNoOfText(const std::string& text);
