// What the speech library took a result text for, read the way it reads it,
// so that a text the scoring cannot read in full can still be told apart:
// the library hands on a text as the final result when its member "eof"
// (the first member of that name, whatever the case of its letters) is true
// or a number other than zero, and as a partial result when it has an "eof"
// of any other value. Errors the library makes itself carry "errId" and no
// "eof".
#pragma once

#include <string>

struct ResultKind {
  bool object = false;   // the text begins with one whole JSON object
  bool final = false;    // its "eof" makes it the final result
  bool partial = false;  // its "eof" makes it a partial result
  bool error = false;    // it has a member "errId"
};

// Reads the top level of the text only, however deep its values nest, and
// ignores what follows the object (as the library does). A text that is not
// read to its end as an object says nothing: object stays false.
ResultKind KindOfResult(const std::string& text);
