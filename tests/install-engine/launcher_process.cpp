// A stand-in launcher process for the engine's tests. Copied to a bundle's executable or backend
// path and started from there, so that its /proc executable path is that path.
//
// With the argument "ignore-term" it ignores SIGTERM; otherwise SIGTERM ends it as usual. Once
// its signal disposition is in place it writes one byte to standard output, so the test knows it
// may signal it, and then waits until a signal ends it.
#include <signal.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "ignore-term") == 0) {
        signal(SIGTERM, SIG_IGN);
    }
    if (write(STDOUT_FILENO, "r", 1) != 1) {
        return 1;
    }
    for (;;) {
        pause();
    }
}
