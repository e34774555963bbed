// Tendrel from a terminal or a script: list, look at, start and stop services by name,
// start the ones marked Autostart, and set, remove and save records, without a window and
// without a display.
#pragma once

// Exit statuses of the command line.
namespace cli {
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;          // a check, launch, stop or save failed
inline constexpr int kUnknownService = 2;  // no record of that name
inline constexpr int kNoTable = 3;         // the live directory or table cannot be used
inline constexpr int kNotRunning = 4;      // status: the service is stopped (a Stop ended it)
inline constexpr int kUnknownKey = 5;      // set: no key of a record has that name
inline constexpr int kUnstorable = 6;      // set: the table cannot hold that name or value
// status, one for each state of a service that does not run but stopped's kNotRunning
// (services::ServiceState):
inline constexpr int kRestarting = 7;     // its supervisor waits to start it again
inline constexpr int kServiceFailed = 8;  // it failed, and no restart is coming
inline constexpr int kExited = 9;         // it ended with status 0, without a Stop
inline constexpr int kNeverStarted = 10;  // no end of it is recorded
inline constexpr int kUsage = 64;         // the arguments make no command

// Runs the command that the arguments name (argv[1] on); returns the exit status.
int Run(int argc, char* argv[]);

}  // namespace cli
