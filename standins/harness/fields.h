// A decoding of the console's messages into named fields, written into the
// record for the reader's convenience.
#pragma once

#include <string>

#include "standins/harness/record.h"

namespace harness {

// A JSON object of the fields of r, or "" for a message it does not know.
std::string DecodeFields(const Received& r);

}  // namespace harness
