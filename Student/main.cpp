#include "Student/studentapp.h"

int main() { return RunStudentApp(); }
