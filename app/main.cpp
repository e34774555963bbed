// Tendrel: with arguments, the command line; without, the window.
//
// The window and Qt's GUI libraries live in a module of their own that is loaded only to
// open the window, so that the command line starts on QtCore alone: loading the GUI
// libraries is most of what a short command would otherwise cost.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/WindowMain.h"
#include "cli/CommandLine.h"

namespace {

// The directory of this program's own file, or empty when it cannot be told.
std::string ProgramDirectory() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char* argv[]) {
    // With arguments, Tendrel is a command line: no window, no display needed.
    if (argc > 1) return cli::Run(argc, argv);

    // The module sits at the same place relative to the program in the build tree and
    // once installed.
    const std::string directory = ProgramDirectory();
    if (directory.empty()) {
        std::fprintf(stderr, "tendrel: cannot find the program's own directory\n");
        return 1;
    }
    const std::string module = directory + "/" TENDREL_WINDOW_MODULE;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "tendrel: cannot load the window: %s\n", ::dlerror());
        return 1;
    }
    void* entry = ::dlsym(handle, kWindowEntry);
    if (entry == nullptr) {
        std::fprintf(stderr, "tendrel: %s has no window entry\n", module.c_str());
        return 1;
    }
    int (*windowMain)(int, char**) = nullptr;
    std::memcpy(&windowMain, &entry, sizeof entry);
    return windowMain(argc, argv);
}
