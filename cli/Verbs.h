// The commands of the command line, each on the live table; each returns the exit status
// (CommandLine.h) and says what went wrong on stderr.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// Every service with its state (list): JSON with `json`, else columns on a terminal and
// tab-separated lines otherwise.
int List(bool json);
// The service's state, its processes, its restarts, its last end, its log and the log's
// last lines; the exit status tells the state: kOk running, kRestarting, kServiceFailed,
// kExited, kNotRunning stopped, kNeverStarted.
int Status(const std::string& name);
// The last `lines` lines of the service's output and, with `follow`, what it writes next,
// until interrupted.
int Log(const std::string& name, std::size_t lines, bool follow);

// Starts the service unless it runs already.
int Start(const std::string& name);
// Stops it and waits until its tasks have ended.
int Stop(const std::string& name);
// Sends its tasks the break signals and returns at once: kOk when something was signalled
// or nothing ran, kFailed when a process could not be signalled.
int StopNoWait(const std::string& name);
// Stops it, waits until its tasks have ended, and starts it again.
int Restart(const std::string& name);
// Starts every service marked Autostart that does not run yet.
int Autostart();

}  // namespace cli
