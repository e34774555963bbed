// Test helper: waits until a byte arrives on a FIFO, then execs another program, so that a
// test can make a process stop bearing its name at a moment of its choosing.
// Usage: exec_on_cue FIFO PROGRAM ARGV0 [ARGS...]   (its own argv[0] is free)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: exec_on_cue FIFO PROGRAM ARGV0 [ARGS...]\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open");
        return 1;
    }
    char byte;
    if (::read(fd, &byte, 1) != 1) {
        std::perror("read");
        return 1;
    }
    ::close(fd);
    ::execv(argv[2], argv + 3);
    std::perror("execv");
    return 1;
}
