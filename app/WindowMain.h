// The entry of the window module (tendrel-window.so), found by its name with dlsym.
#pragma once

// The name of the entry, for dlsym.
inline constexpr const char* kWindowEntry = "tendrel_window_main";

// Opens the window and runs until it closes; the program's exit status.
extern "C" int tendrel_window_main(int argc, char* argv[]);
