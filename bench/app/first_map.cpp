// Times a GUI program from its start to the first window it maps on the X display, and
// reads its peak memory: `first_map SETTLE_MS PROGRAM [ARGS...]` prints "MS KIB".
#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_map SETTLE_MS PROGRAM [ARGS...]\n");
        return 2;
    }
    const int settleMs = std::atoi(argv[1]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "first_map: cannot open the X display\n");
        return 2;
    }
    // Top-level windows are children of the root window: their MapNotify arrives here.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        std::perror("first_map: exec");
        ::_exit(127);
    }
    if (child < 0) {
        std::perror("first_map: fork");
        return 2;
    }

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) break;
    }
    const double shownMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // Let the program paint and settle before its peak memory is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    ::kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) {
        std::perror("first_map: wait4");
        return 2;
    }
    std::printf("%.2f %ld\n", shownMs, usage.ru_maxrss);
    XCloseDisplay(display);
    return 0;
}
