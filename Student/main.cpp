#include "Student/studentapp.h"

int main(int argc, char** argv) { return RunStudentApp(argc, argv); }
