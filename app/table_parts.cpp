// The threaded reading of the table: the file is taken in rounds, each round
// cut into parts at line ends, the parts parsed on workers and their rows
// joined in file order.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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
    std::vector<std::vector<double>> rows;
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

// A plain field is parsed without atof unless its value lies beyond the
// range of doubles; every other text goes to atof, which stops at the NUL
// written at the field's end.
double expdata::convert_field(char* from, char* to, bool plain) {
    if (plain) {
        double value;
        const std::from_chars_result got = std::from_chars(from, to, value);
        if (got.ec == std::errc() && got.ptr == to) return value;
    }
    *to = '\0';
    return std::atof(from);
}

double expdata::field_value(char* from, char* to) { return convert_field(from, to, plain_number(from, to) == to); }

// A data line [begin, end) as cut_row cuts it, in one pass: a plain number
// ends at its field's end, so only the other fields are searched for their
// tab. The values go through the part's scratch row, so that the row kept has
// no spare room. *end must be writable.
bool expdata::cut_part_row(char* begin, char* end, std::string& name, std::vector<double>& values,
                           std::vector<double>& scratch) {
    char* tab = static_cast<char*>(std::memchr(begin, '\t', static_cast<size_t>(end - begin)));
    // One field, or two of which the second is the empty text after a tab at the end.
    if (tab == nullptr || tab + 1 == end) return false;
    name.assign(begin, tab);
    scratch.clear();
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
        scratch.push_back(convert_field(from, tab, plain));
        // The line's end, or a tab at the very end, which adds no field.
        if (tab == end || tab + 1 == end) break;
    }
    values.assign(scratch.begin(), scratch.end());
    return true;
}

// The lines of [begin, end), each ended by a line feed but the last of the
// file, by the same rules as read_lines.
void expdata::parse_part(char* begin, char* end, table_part& part) {
    std::vector<double> scratch;
    size_t line_no = 0;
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
            std::vector<double> values;
            if (cut_part_row(at, stop, name, values, scratch)) {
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
    // Rounds of whole lines: text[0, have) holds what is read and not yet
    // parsed, the part of a line left from the round before first. One byte
    // more than the text stays free for the NUL after a last line without a
    // line feed.
    std::unique_ptr<char[]> text;
    size_t cap = 0, have = 0, line_base = 0;
    for (bool at_end = false; !at_end;) {
        if (cap < have + batch + 1) {
            const size_t grown = std::max(have + batch + 1, 2 * cap);
            std::unique_ptr<char[]> more(new char[grown]);
            if (have > 0) std::memcpy(more.get(), text.get(), have);
            text = std::move(more);
            cap = grown;
        }
        errno = 0;
        const size_t got = std::fread(text.get() + have, 1, batch, in.get());
        if (got < batch) {
            if (std::ferror(in.get())) {
                if (errno == ENOMEM) throw std::bad_alloc();
                fatal("cannot read file (" + file_name + ")");
            }
            at_end = true;
        }
        const char* const lf = static_cast<const char*>(::memrchr(text.get() + have, '\n', got));
        have += got;
        // A line longer than the round: read on to its end.
        if (!at_end && lf == nullptr) continue;
        const size_t n = at_end ? have : static_cast<size_t>(lf - text.get()) + 1;

        const std::vector<size_t> starts = part_starts(text.get(), n, std::min(workers, std::max<size_t>(1, n / part_bytes)));
        std::vector<table_part> parts(starts.size());
        auto work = [&](size_t k) {
            try {
                parse_part(text.get() + starts[k], text.get() + (k + 1 < starts.size() ? starts[k + 1] : n), parts[k]);
            } catch (...) {
                parts[k].failure = std::current_exception();
            }
        };
        if (parts.size() == 1)
            work(0);
        else
            run_parts(parts.size(), work);
        for (table_part& part : parts) {
            if (part.failure) std::rethrow_exception(part.failure);
            const size_t lines = part.lines;
            take_part(part, line_base);
            line_base += lines;
        }
        std::memmove(text.get(), text.get() + n, have - n);
        have -= n;
    }
    nrow = static_cast<int>(rname.size());
}
