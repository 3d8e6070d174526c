#pragma once
#include <string>

// Ends the process after printing one line on standard output. Standard output
// is flushed first, and the process exits with code 1 without running static
// destructors, so a worker thread may call it while other threads still run.
// Only the first caller prints; any other thread that arrives blocks until exit.
[[noreturn]] void fatal(const std::string& line);
