// Tendrel: with a command, the command line; without one, the window program, which this
// program runs in its own place.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/Arguments.h"
#include "cli/CommandLine.h"
#include "support/Programs.h"

extern char** environ;

int main(int argc, char* argv[]) {
    if (!cli::OpensWindow(argc, argv)) return cli::Run(argc, argv);
    if (!cli::HasDisplay(argc, argv, environ)) {
        std::fprintf(stderr, "tendrel: %s\n", srvsupport::kNoDisplay);
        return srvsupport::kNoDisplayStatus;
    }

    // The window program of this same installation; Qt's own options go on to it.
    const auto window = srvsupport::HelperProgram("tendrel-window");
    if (!window) {
        std::fprintf(stderr, "tendrel: cannot find the window program: %s\n",
                     window.error().text().c_str());
        return 1;
    }
    argv[0] = const_cast<char*>(window->c_str());
    ::execv(window->c_str(), argv);
    std::perror(("tendrel: cannot run " + *window).c_str());
    return 1;
}
