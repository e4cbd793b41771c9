#pragma once
// The front ends update of the polling run: operations 7 (after a Register exchange) and 8 (the
// front ends update command) send the requests that the front-end class builders left in the front
// ends of the local manager.
#include "document/devicetasks.h"

// Runs operation 7 or 8 over every front end of the local manager that holds a prepared request,
// in the front-end update task list, with the local manager's acknowledgement time-out and number
// of attempts. The completed and failed devices go to `result` when given. 1 when the run went
// through; 0 when there was no front end to update or the run could not start.
int RunFrontEndsUpdate(int operation, SDeviceTaskRequest* result = nullptr);
