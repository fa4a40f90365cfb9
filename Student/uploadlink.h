// The upload queue of the running client, sending over the command and file
// channels.
#pragma once

#include "Student/uploadqueue.h"

UploadQueue& TheUploadQueue();
