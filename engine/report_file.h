#pragma once
#include <sys/stat.h>

#include <string>

// Where the report goes, decided once for the whole write. The report is a
// result that users keep: it is written to a new file of its own in the
// target's directory, which replaces the target only once it is complete and
// on the disk, so a failed write never leaves a partial report nor destroys the
// previous one. That file is written through the descriptor of its exclusive
// creation and never opened again by name. Only an existing report in a
// directory where no file can be created, or whose owner cannot be kept, is
// written in place.
class report_file {
public:
    explicit report_file(const std::string& path);
    ~report_file();
    // On the disk, then in the target's place.
    void finish();
    [[noreturn]] void fail_write();
    report_file(const report_file&) = delete;
    report_file& operator=(const report_file&) = delete;
    int fd() const { return fd_; }

private:
    // A -o value that names a device, a pipe or a socket (as -o /dev/full
    // does) asks for what no report file can be: the report would be a stray
    // "/dev/full.txt", where only the administrator can even create one. A
    // report path that is itself such a file would be replaced by the rename.
    // Either is refused like any report that cannot be created.
    static bool special_target(const std::string& path);
    // Creates the temporary file under a short name of its own, so that it
    // fits wherever the report's name fits. Returns 0, or the error of the
    // last attempt.
    int create_temp();
    // The new report takes the permissions of the one it replaces, and as root
    // its owner and group too.
    bool keep_owner_and_mode(const struct stat& old);
    void disarm();
    // Removes the temporary file, if there is one.
    void forget_temp();
    std::string path_;
    std::string base_;
    int dir_fd_ = -1;
    int target_fd_ = -1;
    int fd_ = -1;
    bool temp_ = false;  // fd_ is the temporary file, not the target
};
