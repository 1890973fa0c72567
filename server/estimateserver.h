// The service: listens, reads each estimation request, asks the model, answers.
#pragma once

#include "settings.h"

#include <atomic>

// Serves until bStop turns true. Returns the process's exit code: 0 after a stop, 1 when the
// service could not start (the reason on standard error).
int RunServer(const TServerSettings &settings, const std::atomic<bool> &bStop);

// As many open files as the system allows this process: each client holds a descriptor until its
// deadline.
void RaiseOpenFileLimit();
