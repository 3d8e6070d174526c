#pragma once
#include <sys/stat.h>

#include <string>

// Where the report goes, decided once for the whole write. The report is a
// result that users keep: it is written to a new file of its own in the
// target's directory, which replaces the target only once it is complete and
// on the disk, so a failed write never leaves a partial report nor destroys the
// previous one. That file is written through the descriptor of its exclusive
// creation and never opened again by name. Only an existing report that
// cannot be replaced is written in place: one in a directory where no file
// can be created (closed to this process, or without room for another file),
// one whose owner cannot be kept, one that a sticky directory keeps from being
// renamed over, one in an append-only directory and one that a file is
// mounted on (seen up front where that can be known, else when the rename is
// refused). In an append-only directory a new report is created under its own
// name and written there.
class report_file {
public:
    explicit report_file(const std::string& path) : report_file(path, false) {}
    ~report_file();
    // Ends the run as the writer would when the report cannot be made at
    // `path`, before hours of work are spent on it: the same decisions on the
    // same files, the temporary file created where the writer would create
    // one, and then all of it undone. Where a file could be created but not
    // removed (an append-only directory), none is: the permissions decide.
    // Neither an earlier report nor any other file is changed or left behind.
    static void check(const std::string& path);
    // On the disk, then in the target's place.
    void finish();
    [[noreturn]] void fail_write();
    report_file(const report_file&) = delete;
    report_file& operator=(const report_file&) = delete;
    int fd() const { return fd_; }

private:
    // Decides where the report goes; on a trial, only whether it can go
    // anywhere: the earlier report is not truncated, and what was created is
    // removed with the object.
    report_file(const std::string& path, bool trial);
    // A -o value that names a device, a pipe or a socket (as -o /dev/full
    // does) asks for what no report file can be: the report would be a stray
    // "/dev/full.txt", where only the administrator can even create one. A
    // report path that is itself such a file would be replaced by the rename.
    // Either is refused like any report that cannot be created.
    static bool special_target(const std::string& path);
    // Whether the file `name` under `dir_fd` carries the statx attribute, as
    // far as its filesystem tells.
    static bool has_attribute(int dir_fd, const char* name, int flags, unsigned long long attribute);
    // Whether the error of creating the temporary file says that no new file
    // may be made in the directory, rather than that the report cannot be
    // made at all.
    static bool no_new_file(int err);
    // Creates the temporary file under a short name of its own, so that it
    // fits wherever the report's name fits. Returns 0, or the error of the
    // last attempt.
    int create_temp();
    // The new report takes the permission bits (read, write and execute for
    // user, group and others) of the one it replaces, and as root its owner
    // and group too; never set-user-ID, set-group-ID or sticky bits, which a
    // report has no use for.
    bool keep_owner_and_mode(const struct stat& old);
    // In a sticky directory only the owner of a file, the directory's owner
    // or a privileged process may replace the file by a rename.
    bool rename_refused(const struct stat& target) const;
    // Truncates the target and copies the finished report into it.
    bool copy_in_place(int from);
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
