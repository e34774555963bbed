// Tendrel from a terminal or a script: list, start and stop services by name, and start
// the ones marked Autostart, without a window and without a display.
#pragma once

// Exit statuses of the command line.
namespace cli {
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;          // a check or a launch failed; not all autostarted run
inline constexpr int kUnknownService = 2;  // no record of that name
inline constexpr int kNoTable = 3;         // the live directory or table cannot be used
inline constexpr int kUsage = 64;          // the arguments make no command

// Runs the command that the arguments name (argv[1] on); returns the exit status.
int Run(int argc, char* argv[]);

// True when the arguments ask for the window rather than a command: there are none, or
// all of them are options that Qt's applications take (-platform NAME, -style NAME,
// -stylesheet FILE, -reverse, ...), which the window program is given.
bool OpensWindow(int argc, char* argv[]);
}  // namespace cli
