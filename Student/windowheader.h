// The header of the exam window and the device-test window: the place, the
// exam title and the student's name, class, account, number and seat.
#pragma once

#include "Student/sessionstate.h"
#include "platform/ui/ui.h"

// Looks the header controls up in pm and fills them from the session.
void FillHeader(CPaintManagerUI& pm, const StudentSession& session = TheStudentSession());
