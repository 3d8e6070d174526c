#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "powers_of_ten.h"

// A number as the stream writes it by default: six significant digits,
// general notation. Most numbers of a report take one product by an exact
// power of ten, rounded once, which leaves them far closer than the rounding
// of the sixth digit needs unless they lie next to a half; those, and numbers
// outside 1e-05 .. 1e+15, the infinities and NaNs, go through to_chars with
// that precision, which is the stream's form. Needs room for 16 characters
// at out (it may write scratch bytes beyond the number's end).
inline char* general6(char* out, double v) {
    const double a = std::fabs(v);
    if (!(a >= 1e-05 && a < 1e15)) {
        if (v == 0) {
            if (std::signbit(v)) *out++ = '-';
            *out++ = '0';
            return out;
        }
        return std::to_chars(out, out + 16, v, std::chars_format::general, 6).ptr;
    }
    static constexpr double tens[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4, 1e5,
                                      1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // The decimal exponent from the binary one (floor of its product with
    // log10 2, one too low at most), then put right by the powers of ten; the
    // scaled value settles the cases a power of ten's own rounding leaves.
    const int binary = static_cast<int>((std::bit_cast<uint64_t>(a) >> 52) & 0x7ff) - 1023;
    int x = (binary * 78913) >> 18;
    x += a >= tens[x + 6];
    const auto scaled = [&](int e) {
        return e <= 5 ? a * exact_powers_of_ten[5 - e] : a / exact_powers_of_ten[e - 5];
    };
    double s = scaled(x);
    if (s < 1e5) {
        s = scaled(--x);
    } else if (s >= 1e6) {
        s = scaled(++x);
    }
    const auto whole = static_cast<long>(s);
    const double part = s - static_cast<double>(whole);
    if (part > 0.5 - 1e-6 && part < 0.5 + 1e-6) return std::to_chars(out, out + 16, v, std::chars_format::general, 6).ptr;
    long n = whole + (part > 0.5);
    if (n == 1000000) {
        n = 100000;
        ++x;
    }
    // The six digits, two at a time.
    static constexpr char pairs[] =
        "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
        "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
    const long high = n / 10000, middle = n / 100 % 100, low = n % 100;
    char d[16];
    std::memcpy(d, pairs + 2 * high, 2);
    std::memcpy(d + 2, pairs + 2 * middle, 2);
    std::memcpy(d + 4, pairs + 2 * low, 2);
    const int digits = low != 0      ? 6 - (low % 10 == 0)
                       : middle != 0 ? 4 - (middle % 10 == 0)
                                     : 2 - (high % 10 == 0);
    *out = '-';
    out += v < 0;
    if (x >= 0 && x < 6) {
        // ddd.ddd, the point left out when no digit follows it.
        std::memcpy(out, d, 8);
        std::memcpy(out + x + 2, d + x + 1, 8);
        out[x + 1] = '.';
        return out + (digits > x + 1 ? digits + 1 : x + 1);
    }
    if (x < 0 && x >= -4) {
        // 0.000ddd
        std::memcpy(out, "0.0000", 6);
        std::memcpy(out + 1 - x, d, 8);
        return out + 1 - x + digits;
    }
    *out++ = d[0];
    if (digits > 1) {
        *out++ = '.';
        std::memcpy(out, d + 1, 8);
        out += digits - 1;
    }
    *out++ = 'e';
    *out++ = x < 0 ? '-' : '+';
    const int e = x < 0 ? -x : x;
    *out++ = static_cast<char>('0' + e / 10);
    *out++ = static_cast<char>('0' + e % 10);
    return out;
}

// The report's text, gathered in a buffer of the caller's and handed on in
// large pieces: to the report's file descriptor, or, on the threads that
// format a report together, to the block that waits for its turn. Numbers
// take the stream's default form (general6).
class report_sink {
public:
    // Takes a full buffer (or a piece of text longer than the whole buffer).
    using drain_fn = void (*)(void* to, const char* text, size_t n);

    report_sink(char* buffer, size_t capacity, drain_fn drain, void* to)
        : buffer_(buffer), capacity_(capacity), drain_(drain), to_(to) {}
    report_sink(const report_sink&) = delete;
    report_sink& operator=(const report_sink&) = delete;

    report_sink& operator<<(std::string_view text) {
        if (text.size() > capacity_ - used_) {
            flush();
            // Longer than the whole buffer (a very long name): straight out.
            if (text.size() > capacity_) {
                drain_(to_, text.data(), text.size());
                return *this;
            }
        }
        std::memcpy(buffer_ + used_, text.data(), text.size());
        used_ += text.size();
        return *this;
    }
    report_sink& operator<<(char c) {
        if (used_ == capacity_) flush();
        buffer_[used_++] = c;
        return *this;
    }
    report_sink& operator<<(int v) {
        char text[16];
        const auto end = std::to_chars(text, text + sizeof text, v).ptr;
        return *this << std::string_view(text, static_cast<size_t>(end - text));
    }
    report_sink& operator<<(double v) {
        if (capacity_ - used_ >= 16) {
            used_ = static_cast<size_t>(general6(buffer_ + used_, v) - buffer_);
            return *this;
        }
        char text[16];
        const char* end = general6(text, v);
        return *this << std::string_view(text, static_cast<size_t>(end - text));
    }

    void flush() {
        if (used_ > 0) drain_(to_, buffer_, used_);
        used_ = 0;
    }
    // What the buffer holds and has not handed on.
    std::string_view held() const { return {buffer_, used_}; }

private:
    char* buffer_;
    size_t capacity_;
    drain_fn drain_;
    void* to_;
    size_t used_ = 0;
};

// Writes whole pieces of text to a file descriptor; after the first failed
// write it writes nothing more and says so. Every writeback_bytes written,
// the system is asked to start putting them on the disk, so that the sync at
// the report's end waits for the last stretch only rather than for the whole
// report (hundreds of megabytes for a wide table). Only a request: its
// errors, if any, are the sync's to report.
class report_fd_writer {
public:
    static constexpr size_t writeback_bytes = size_t(16) << 20;

    explicit report_fd_writer(int fd) : fd_(fd) {}

    void write(const char* p, size_t n) {
        while (n > 0 && !failed_) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno != EINTR) failed_ = true;
                continue;
            }
            p += w;
            n -= static_cast<size_t>(w);
            written_ += static_cast<size_t>(w);
        }
        if (written_ - sent_ >= writeback_bytes) start_writeback();
    }
    static void drain(void* to, const char* text, size_t n) { static_cast<report_fd_writer*>(to)->write(text, n); }
    bool failed() const { return failed_; }

private:
    void start_writeback() {
#if defined(__linux__)
        ::sync_file_range(fd_, static_cast<off_t>(sent_), static_cast<off_t>(written_ - sent_), SYNC_FILE_RANGE_WRITE);
#endif
        sent_ = written_;
    }
    int fd_;
    bool failed_ = false;
    size_t written_ = 0;  // bytes written, the first at the file's start
    size_t sent_ = 0;     // of those, the ones handed to start_writeback
};
