// File: installer/install_worker.h
//
// The detached thread that runs one Install. The window never waits for it; what this adds
// is a way to know, at shutdown, that a run is still going, so that the process does not
// free what the worker still uses (the transfer library's global state, static objects)
// under it. The thread shares ownership of its Install, so no owner can destroy a run that
// is still working.
#pragma once

#include <memory>

class Install;

// Starts a thread running run->InstallMain() and detaches it. False, and nothing started,
// when a run is live already or the thread cannot be started.
bool StartInstallWorker(std::shared_ptr<Install> run);
// True from StartInstallWorker until the run's InstallMain has returned. Any thread.
bool InstallWorkerRunning();
