#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// A program started for a test as a user starts it from a shell: every signal
// at its default and none blocked (whatever the test runner left), no core
// file, in a working directory of its own.
struct launch_request {
    std::vector<std::string> argv;  // argv[0] a full path
    std::filesystem::path dir;      // the working directory
    // Standard output and error go to these files, made anew; standard output
    // goes to out_fd instead when that is not -1.
    std::filesystem::path out = "/dev/null", err = "/dev/null";
    int out_fd = -1;
    std::vector<int> ignored;      // signals the program starts with ignored
    std::vector<std::string> env;  // "NAME=value" entries set in its environment
    rlim_t file_size = 0;          // RLIMIT_FSIZE in bytes when not 0
    rlim_t address_space = 0;      // RLIMIT_AS in bytes when not 0
    unsigned alarm_s = 0;          // when not 0, SIGALRM ends a run that takes longer
    // For a test run as root: when not -1, the program runs as this user, in
    // the group of the same number alone; and it may start without CAP_FOWNER,
    // as root that may not override the owners of files.
    int user = -1;
    bool without_fowner = false;
};

// Starts the program and returns its process id, -1 when it cannot fork. A
// child that cannot set itself up exits with 126, one that cannot start the
// program with 127.
pid_t launch(const launch_request& request);

// How a started program ended.
struct exit_status {
    int exit_code = -1;  // the exit status, -1 after a signal
    int signal = 0;      // the signal that ended it, 0 if none
};

exit_status wait_for(pid_t pid);
