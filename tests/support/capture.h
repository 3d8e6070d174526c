#pragma once
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Redirects std::cout into a string for the lifetime of the object.
class cout_capture {
public:
    cout_capture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~cout_capture() { std::cout.rdbuf(old_); }
    cout_capture(const cout_capture&) = delete;
    cout_capture& operator=(const cout_capture&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// What a forked child wrote on standard output and how it ended.
struct child_result {
    int exit_code;        // exit status, or -1 when the child was killed by a signal
    std::string output;   // everything the child wrote on file descriptor 1
};

// Runs fn in a forked child with standard output on a pipe. A child that
// returns from fn exits with code 0 after flushing; fatal paths exit on their own.
child_result run_in_child(const std::function<void()>& fn);

// Splits text into lines (a last line without a line feed counts too).
std::vector<std::string> split_lines(const std::string& text);

// A number as the log writes it: the stream's default form.
std::string logged(double x);

// How many lines of the text start with the prefix.
int count_prefix(const std::string& text, const std::string& prefix);

// The progress lines of a threaded step of n units, in the order they appear:
// n/1, n/2, ..., n/n.
std::vector<std::string> progress_lines(int n);
