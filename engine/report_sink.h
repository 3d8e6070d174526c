#pragma once
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

// The report's text, gathered in large blocks and written through one file
// descriptor. Numbers take the stream's default form (six significant digits,
// general notation), which is what to_chars gives with that precision.
class report_sink {
public:
    // The text gathered before a write: the writer's whole working memory.
    static constexpr size_t capacity = size_t(1) << 20;

    explicit report_sink(int fd) : fd_(fd), buffer_(new char[capacity]) {}
    report_sink(const report_sink&) = delete;
    report_sink& operator=(const report_sink&) = delete;

    report_sink& operator<<(std::string_view text) {
        if (text.size() > capacity - used_) {
            flush();
            // Longer than the whole buffer (a very long name): straight out.
            if (text.size() > capacity) {
                write_out(text.data(), text.size());
                return *this;
            }
        }
        std::memcpy(buffer_.get() + used_, text.data(), text.size());
        used_ += text.size();
        return *this;
    }
    report_sink& operator<<(char c) { return *this << std::string_view(&c, 1); }
    report_sink& operator<<(int v) {
        char text[16];
        const auto end = std::to_chars(text, text + sizeof text, v).ptr;
        return *this << std::string_view(text, static_cast<size_t>(end - text));
    }
    report_sink& operator<<(double v) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6).ptr;
        return *this << std::string_view(text, static_cast<size_t>(end - text));
    }

    void flush() {
        write_out(buffer_.get(), used_);
        used_ = 0;
    }
    bool failed() const { return failed_; }

private:
    void write_out(const char* p, size_t n) {
        while (n > 0 && !failed_) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno != EINTR) failed_ = true;
                continue;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
    }

    int fd_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
};
