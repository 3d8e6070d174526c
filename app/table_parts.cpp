// The threaded reading of the table: the file is taken in rounds, each round
// cut into parts at line ends, the parts parsed on workers and their rows
// joined in file order.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "expdata.h"
#include "fatal.h"
#include "table_lines.h"
#include "thread_runner.h"

// The rows of one part, with what its lines did to the rows before it.
struct expdata::table_part {
    std::vector<std::string> names;
    std::vector<table_row> rows;
    std::vector<size_t> row_line;  // counted from 1 at the part's first line
    bool header = false;           // a header line: the rows before it go
    string_st header_fields;       // the fields of the part's last header line
    size_t lines = 0;
    std::exception_ptr failure;
};

read_plan machine_read_plan() {
    const size_t cores = static_cast<size_t>(machine_cores());
    return {cores, size_t{1} << 20, cores * (size_t{4} << 20)};
}

namespace {

// Parts a round is cut into for each worker.
constexpr size_t parts_per_worker = 4;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Past the digits at p (before end).
const char* skip_digits(const char* p, const char* end) {
    while (p != end && is_digit(*p)) ++p;
    return p;
}

// Where the parts of text[0, n) begin, in order: near n / parts bytes apart,
// each moved on to the start of a line, none empty. A line longer than a part
// leaves fewer parts.
std::vector<size_t> part_starts(const char* text, size_t n, size_t parts) {
    std::vector<size_t> starts{0};
    for (size_t k = 1; k < parts; ++k) {
        const size_t at = std::max(n / parts * k, starts.back() + 1);
        if (at >= n) break;
        if (text[at - 1] == '\n') {
            starts.push_back(at);
            continue;
        }
        const void* lf = std::memchr(text + at, '\n', n - at);
        if (lf == nullptr) break;
        const size_t next = static_cast<size_t>(static_cast<const char*>(lf) - text) + 1;
        if (next >= n) break;
        starts.push_back(next);
    }
    return starts;
}

// A buffer of one round's text, grown as a round needs.
struct round_buffer {
    std::unique_ptr<char[]> text;
    size_t cap = 0;
    // At least bytes of room, the first keep bytes kept.
    void make_room(size_t keep, size_t bytes) {
        if (cap >= bytes) return;
        const size_t grown = std::max(bytes, 2 * cap);
        std::unique_ptr<char[]> more(new char[grown]);
        if (keep > 0) std::memcpy(more.get(), text.get(), keep);
        text = std::move(more);
        cap = grown;
    }
};

// One read of a round, with its fault kept for the thread that parses, since
// errno belongs to the thread that read.
struct round_read {
    size_t bytes = 0;
    bool failed = false;
    int error = 0;
    void check(const std::string& file_name) const {
        if (!failed) return;
        if (error == ENOMEM) throw std::bad_alloc();
        fatal("cannot read file (" + file_name + ")");
    }
};

round_read read_round(std::FILE* in, char* to, size_t bytes) {
    round_read got;
    errno = 0;
    got.bytes = std::fread(to, 1, bytes, in);
    if (got.bytes < bytes && std::ferror(in)) {
        got.failed = true;
        got.error = errno;
    }
    return got;
}

}  // namespace

// The plain decimal form: an optional minus, 1 to 19 digits with at most one
// point among them that has digits on both sides, and optionally an exponent
// of e or E, an optional sign and 1 to 3 digits. On it a correctly rounded
// parse gives atof's value bit for bit, and the bounds keep it far from any
// limit of the parse. The end of the plain number that [from, end) begins
// with, or nullptr when it begins with none.
const char* expdata::plain_number(const char* from, const char* end) {
    const char* p = from;
    if (p != end && *p == '-') ++p;
    const char* const first_digit = p;
    p = skip_digits(p, end);
    size_t digits = static_cast<size_t>(p - first_digit);
    if (digits == 0) return nullptr;
    if (p != end && *p == '.') {
        const char* const fraction = p + 1;
        p = skip_digits(fraction, end);
        if (p == fraction) return nullptr;
        digits += static_cast<size_t>(p - fraction);
    }
    if (digits > 19) return nullptr;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        const char* const exponent = p;
        p = skip_digits(p, end);
        const size_t exponent_digits = static_cast<size_t>(p - exponent);
        if (exponent_digits == 0 || exponent_digits > 3) return nullptr;
    }
    return p;
}

namespace {

// Exact powers of ten as doubles: 10^0 .. 10^22 are all exactly representable.
constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A plain number [from, to) of at most 15 digits whose scale (the exponent
// less the digits after the point) lies within 22 either way: its digits form
// an integer below 2^53 and the scale an exact power of ten, both exact as
// doubles, so that one product or quotient, rounded once, is the correctly
// rounded value of the text. False for any other plain number.
bool short_decimal(const char* from, const char* to, double& value) {
    const char* p = from;
    const bool negative = *p == '-';
    if (negative) ++p;
    uint64_t digits = 0;
    int count = 0, scale = 0;
    bool fraction = false;
    for (; p != to && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            fraction = true;
            continue;
        }
        digits = digits * 10 + static_cast<uint64_t>(*p - '0');
        ++count;
        if (fraction) --scale;
    }
    if (count > 15) return false;
    if (p != to) {
        ++p;
        const bool down = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        int exponent = 0;
        for (; p != to; ++p) exponent = exponent * 10 + (*p - '0');  // at most 3 digits
        scale += down ? -exponent : exponent;
    }
    if (scale < -22 || scale > 22) return false;
    const double m = static_cast<double>(digits);
    value = scale < 0 ? m / exact_powers[-scale] : m * exact_powers[scale];
    if (negative) value = -value;
    return true;
}

}  // namespace

// A plain field is parsed without atof unless its value lies beyond the
// range of doubles; every other text goes to atof, which stops at the NUL
// written at the field's end.
double expdata::convert_field(char* from, char* to, bool plain) {
    if (plain) {
        double value;
        if (short_decimal(from, to, value)) return value;
        const std::from_chars_result got = std::from_chars(from, to, value);
        if (got.ec == std::errc() && got.ptr == to) return value;
    }
    *to = '\0';
    return std::atof(from);
}

double expdata::field_value(char* from, char* to) { return convert_field(from, to, plain_number(from, to) == to); }

// A data line [begin, end) as cut_row cuts it, in one pass: a plain number
// ends at its field's end, so only the other fields are searched for their
// tab. The values are parsed into a row the width of the part's row before
// (width, updated), which the rows of a table mostly share; a row of another
// width is trimmed, so that the row kept has no spare room. *end must be
// writable.
bool expdata::cut_part_row(char* begin, char* end, std::string& name, table_row& values,
                           size_t& width) {
    char* tab = static_cast<char*>(std::memchr(begin, '\t', static_cast<size_t>(end - begin)));
    // One field, or two of which the second is the empty text after a tab at the end.
    if (tab == nullptr || tab + 1 == end) return false;
    name.assign(begin, tab);
    values.clear();
    values.reserve(width);
    for (char* from = tab + 1;; from = tab + 1) {
        const char* const plain_end = plain_number(from, end);
        const bool plain = plain_end != nullptr && (plain_end == end || *plain_end == '\t');
        if (plain) {
            tab = const_cast<char*>(plain_end);
        } else {
            char* const search = plain_end != nullptr ? const_cast<char*>(plain_end) : from;
            tab = static_cast<char*>(std::memchr(search, '\t', static_cast<size_t>(end - search)));
            if (tab == nullptr) tab = end;
        }
        values.push_back(convert_field(from, tab, plain));
        // The line's end, or a tab at the very end, which adds no field.
        if (tab == end || tab + 1 == end) break;
    }
    if (values.capacity() != values.size()) values.shrink_to_fit();
    width = values.size();
    return true;
}

// The lines of [begin, end), each ended by a line feed but the last of the
// file, by the same rules as read_lines.
void expdata::parse_part(char* begin, char* end, table_part& part) {
    size_t width = 0, line_no = 0;
    for (char* at = begin; at != end;) {
        char* const lf = static_cast<char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        char* const line_end = lf != nullptr ? lf : end;
        char* const next = lf != nullptr ? lf + 1 : end;
        ++line_no;
        // The first carriage return ends the line.
        char* const cr = static_cast<char*>(std::memchr(at, '\r', static_cast<size_t>(line_end - at)));
        char* const stop = cr != nullptr ? cr : line_end;
        if (stop != at && *at == '#') {
            std::string line(at, stop);
            string_st fields = str_split(line, "\t");
            if (fields.size() >= 2) {
                part.header = true;
                part.header_fields = std::move(fields);
                part.names.clear();
                part.rows.clear();
                part.row_line.clear();
            }
        } else if (stop != at) {
            std::string name;
            table_row values;
            if (cut_part_row(at, stop, name, values, width)) {
                part.names.push_back(std::move(name));
                part.rows.push_back(std::move(values));
                part.row_line.push_back(line_no);
            }
        }
        at = next;
    }
    part.lines = line_no;
}

// The part's rows are moved, not copied, so that the table is held once.
void expdata::take_part(table_part& part, size_t line_base) {
    if (part.header) save_cname(part.header_fields);
    for (size_t r = 0; r < part.rows.size(); ++r) {
        rname.push_back(std::move(part.names[r]));
        dmatrix.push_back(std::move(part.rows[r]));
        row_line.push_back(line_base + part.row_line[r]);
    }
    part = table_part{};
}

void expdata::read_data(std::string file_name, const read_plan& plan) {
    input_file in(file_name);
    if (in.get() == nullptr) fatal("cannot open file (" + file_name + ")");
    struct stat st;
    if (::fstat(::fileno(in.get()), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long long>(st.st_size) < plan.part_bytes) {
        read_lines_from(in.get(), file_name);
        return;
    }

    const size_t workers = std::max<size_t>(1, plan.workers);
    const size_t part_bytes = std::max<size_t>(1, plan.part_bytes);
    const size_t batch = std::max<size_t>(1, plan.batch_bytes);
    // Rounds of whole lines: the current buffer holds [0, have), what is read
    // and not yet parsed, the part of a line left from the round before
    // first. While a round's lines are parsed, the next round is read into the
    // other buffer behind that part of a line. One byte more than the text
    // stays free for the NUL after a last line without a line feed. The bytes
    // before searched hold no line feed.
    round_buffer current, next;
    size_t have = 0, searched = 0, line_base = 0;
    bool at_end = false;
    for (;;) {
        const char* const lf =
            have > searched ? static_cast<const char*>(::memrchr(current.text.get() + searched, '\n', have - searched))
                            : nullptr;
        // Nothing yet, or a line longer than the round: read on to its end.
        if (!at_end && lf == nullptr) {
            searched = have;
            current.make_room(have, have + batch + 1);
            const round_read got = read_round(in.get(), current.text.get() + have, batch);
            got.check(file_name);
            have += got.bytes;
            at_end = got.bytes < batch;
            continue;
        }
        const size_t n = at_end ? have : static_cast<size_t>(lf - current.text.get()) + 1;
        const size_t rest = have - n;
        if (!at_end) {
            next.make_room(0, rest + batch + 1);
            std::memcpy(next.text.get(), current.text.get() + n, rest);
        }

        // Parts of uneven cost are taken in turn by the workers, so a round
        // cut finer than one part per worker keeps all of them busy to its
        // end. The next round's reading is the first job taken.
        char* const text = current.text.get();
        const size_t wanted = std::min(parts_per_worker * workers, std::max<size_t>(1, n / part_bytes));
        const std::vector<size_t> starts = part_starts(text, n, wanted);
        std::vector<table_part> parts(starts.size());
        const size_t reading = at_end ? 0 : 1;
        round_read got;
        auto work = [&](size_t job) {
            if (job < reading) {
                got = read_round(in.get(), next.text.get() + rest, batch);
                return;
            }
            const size_t k = job - reading;
            try {
                parse_part(text + starts[k], text + (k + 1 < starts.size() ? starts[k + 1] : n), parts[k]);
            } catch (...) {
                parts[k].failure = std::current_exception();
            }
        };
        const size_t jobs = reading + parts.size();
        if (jobs == 1)
            work(0);
        else
            run_parts_on(workers + reading, jobs, work);
        // The faults in file order: this round's rows before the next round's reading.
        for (table_part& part : parts) {
            if (part.failure) std::rethrow_exception(part.failure);
            const size_t lines = part.lines;
            take_part(part, line_base);
            line_base += lines;
        }
        if (at_end) break;
        got.check(file_name);
        std::swap(current, next);
        searched = rest;
        have = rest + got.bytes;
        at_end = got.bytes < batch;
    }
    nrow = static_cast<int>(rname.size());
}
