// The item file of a student's answer package: a JSON array whose first
// element names the item's kind. Pure; the socket server reads the file.
#pragma once

#include <string>

// first_type and model_type of the first element of the text (UTF-8, or
// UTF-16LE after its mark FF FE as the student client writes it). model_type
// must be a text (of digits); first_type is a number or a text of digits,
// 0 when missing. False, with a log line, when the text is not of that shape.
bool ParseItemFile(const std::string& text, int& firstType, int& modelType);
