// Times the lines of a log as they arrive on standard input.
//   log_clock LOG STAMPS
// LOG receives the input byte for byte, so that it can be compared with
// another run's log. STAMPS receives one line per input line, "SECONDS<TAB>LINE",
// with the seconds since log_clock started at which the line's newline arrived,
// and at the end of input one line holding only the seconds (the writer's exit).
// The program under test ends each log line with a flush, so a line is read
// as soon as it is written.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: log_clock LOG STAMPS\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::FILE* log = std::fopen(argv[1], "wb");
    std::FILE* stamps = std::fopen(argv[2], "w");
    if (log == nullptr || stamps == nullptr) {
        std::fprintf(stderr, "log_clock: cannot create %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

    std::string line;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(0, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const double now = seconds();
        std::fwrite(block, 1, static_cast<size_t>(got), log);
        for (ssize_t i = 0; i < got; ++i) {
            if (block[i] != '\n') {
                line.push_back(block[i]);
                continue;
            }
            std::fprintf(stamps, "%.6f\t%s\n", now, line.c_str());
            line.clear();
        }
    }
    const double end = seconds();
    // A last line without its newline still counts as a line of its own.
    if (!line.empty()) std::fprintf(stamps, "%.6f\t%s\n", end, line.c_str());
    std::fprintf(stamps, "%.6f\n", end);
    const bool ok = std::fclose(log) == 0 && std::fclose(stamps) == 0;
    return ok ? 0 : 1;
}
