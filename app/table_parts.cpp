// The reading of the table: the file is taken in rounds, each round cut into
// parts at line ends, the parts parsed (on workers when there are several)
// and their rows joined in file order.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "expdata.h"
#include "fatal.h"
#include "field_number.h"
#include "huge_pages.h"
#include "thread_runner.h"

// The rows of one part, with what its lines did to the rows before it. A
// worker that parses a part allocates nothing for each of its rows: every
// allocation of the process goes through its one allocator arena, whose lock
// the workers would otherwise wait on row after row. The names and the values
// of small rows are kept one after another, and made into the table's names
// and rows when the round is joined; only a row of the pool (one of
// pooled_min_bytes or more, few in a part) is made by its worker.
struct expdata::table_part {
    std::string name_text;          // the rows' names, one after another
    std::vector<size_t> name_end;   // per row, where its name ends in name_text
    std::vector<double> values;     // the values of the small rows, one row after another
    std::vector<size_t> value_end;  // per row, where its values end in values
    std::vector<std::pair<size_t, table_row>> pooled;  // the rows of the pool, after their row's number
    std::vector<size_t> row_line;   // counted from 1 at the part's first line
    bool header = false;            // a header line: the rows before it go
    string_st header_fields;        // the fields of the part's last header line
    size_t lines = 0;
    size_t row_bytes = 0;           // the text of the rows' lines
    std::exception_ptr failure;

    size_t rows() const { return row_line.size(); }
    // Empty again for the part of the next round, its room kept: the next
    // round's parts are about as large, and fresh room would be faulted in
    // page after page by every worker again.
    void reset() {
        clear_rows();
        header = false;
        header_fields.clear();
        lines = 0;
        failure = nullptr;
    }
    // Room for rows in all, and for small_values values of small rows:
    // arrays doubled row by row would be fresh pages at each step, which the
    // workers fault in all at the same time, each new block taken under the
    // allocator's lock.
    void reserve(size_t rows, size_t small_values) {
        if (small_values > values.capacity()) {
            values.reserve(small_values);
            populate_pages(values.data(), small_values * sizeof(double));
        }
        if (rows <= row_line.capacity()) return;
        name_end.reserve(rows);
        value_end.reserve(rows);
        row_line.reserve(rows);
        populate_pages(name_end.data(), rows * sizeof(size_t));
        populate_pages(value_end.data(), rows * sizeof(size_t));
        populate_pages(row_line.data(), rows * sizeof(size_t));
    }
    void clear_rows() {
        row_bytes = 0;
        name_text.clear();
        name_end.clear();
        values.clear();
        value_end.clear();
        pooled.clear();
        row_line.clear();
    }
    void add_row(const std::string& name, const std::vector<double>& row_values, size_t line) {
        name_text += name;
        name_end.push_back(name_text.size());
        if (row_values.size() * sizeof(double) >= pooled_min_bytes)
            pooled.emplace_back(rows(), table_row(row_values.begin(), row_values.end()));
        else
            values.insert(values.end(), row_values.begin(), row_values.end());
        value_end.push_back(values.size());
        row_line.push_back(line);
    }
};

read_plan machine_read_plan() {
    const size_t cores = static_cast<size_t>(machine_cores());
    return {cores, size_t{512} << 10, std::min<size_t>(cores, 8) * (size_t{4} << 20)};
}

namespace {

// Parts a round is cut into for each worker.
constexpr size_t parts_per_worker = 4;

// An open input file, closed when it goes.
class input_file {
public:
    explicit input_file(const std::string& path) : fp_(std::fopen(path.c_str(), "r")) {}
    ~input_file() {
        if (fp_ != nullptr) std::fclose(fp_);
    }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    std::FILE* get() const { return fp_; }

private:
    std::FILE* fp_;
};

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
    // At least bytes of room, the first keep bytes kept, and no more than most
    // unless bytes is more. A buffer grown for a long line doubles, so that a
    // line of many rounds is copied a few times only; one grown for a round
    // gets room for the part of a line that the rounds after carry over. One
    // with nothing to keep and four times the room asked for is made again at
    // the room asked for: the rounds after a long line are short again.
    void make_room(size_t keep, size_t bytes, size_t most) {
        if (cap >= bytes && (keep > 0 || cap / 4 <= bytes)) return;
        const size_t grown = std::max(bytes, std::min(keep > 0 ? 2 * cap : bytes + bytes / 8, most));
        std::unique_ptr<char[]> more(new char[grown]);
        ask_for_huge_pages(more.get(), grown);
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

// A data line [begin, end) cut at its tabs, in one pass: the first field is
// the row name, every further field a value; a tab at the very end adds no
// field, and a line of fewer than two fields is no row (false). Cutting in
// place saves making a string per field. A plain number ends at its field's
// end, so only the other fields are searched for their tab. The values go
// into values, emptied first: the part's scratch, from which its row is then
// made once at its size. *end must be writable.
bool expdata::cut_part_row(char* begin, char* end, std::string& name, std::vector<double>& values) {
    char* tab = static_cast<char*>(std::memchr(begin, '\t', static_cast<size_t>(end - begin)));
    // One field, or two of which the second is the empty text after a tab at the end.
    if (tab == nullptr || tab + 1 == end) return false;
    name.assign(begin, tab);
    values.clear();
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
    return true;
}

// The lines of [begin, end), each ended by a line feed but the last of the
// file. The first carriage return ends a line; an empty line is skipped; a
// line whose first field begins with "#" is a header when it has two fields
// or more, and is skipped otherwise.
void expdata::parse_part(char* begin, char* end, table_part& part) {
    size_t line_no = 0;
    // The name and values of each line, their room kept from line to line;
    // each row is then made from them once, at its size. A row grown in place
    // by doubling would leave each outgrown block of the row pool dead beside
    // the live rows, its chunk kept mapped.
    std::string name;
    std::vector<double> values;
    // A part's values are at most its tabs; where its rows are small on
    // average, they go to values, which gets room for them all.
    const size_t lines = static_cast<size_t>(std::count(begin, end, '\n')) + 1;
    const size_t tabs = static_cast<size_t>(std::count(begin, end, '\t'));
    part.reserve(lines, tabs / lines * sizeof(double) < pooled_min_bytes ? tabs : 0);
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
                part.clear_rows();
            }
        } else if (stop != at) {
            if (cut_part_row(at, stop, name, values)) {
                part.add_row(name, values, line_no);
                part.row_bytes += static_cast<size_t>(next - at);
            }
        }
        at = next;
    }
    part.lines = line_no;
}

// The part's names and small rows are made at their size, its rows of the
// pool moved, into the table's rows from first on, so that the table is held
// once; line_base is the number of the line before the part's first.
void expdata::put_part(table_part& part, size_t first, size_t line_base) {
    size_t name_begin = 0, value_begin = 0;
    auto pooled = part.pooled.begin();
    for (size_t r = 0; r < part.rows(); ++r) {
        const size_t to = first + r;
        rname[to].assign(part.name_text, name_begin, part.name_end[r] - name_begin);
        if (pooled != part.pooled.end() && pooled->first == r)
            dmatrix[to] = std::move((pooled++)->second);
        else
            dmatrix[to] = table_row(part.values.begin() + static_cast<std::ptrdiff_t>(value_begin),
                                    part.values.begin() + static_cast<std::ptrdiff_t>(part.value_end[r]));
        row_line[to] = line_base + part.row_line[r];
        name_begin = part.name_end[r];
        value_begin = part.value_end[r];
    }
}

namespace {

// A round's rows wait in its parts until it is joined, some 56 bytes a row
// beside the values: little beside long rows, while a narrow table read in
// large rounds would hold several times a round's text more than in small
// ones. Rows are long that have at least this many bytes of text each.
constexpr size_t long_line_bytes = 1024;
// A stream's arrays double while they are smaller than this, and then grow
// by half.
constexpr size_t doubled_bytes = size_t{64} << 20;
// A stream's outgrown arrays of at least these bytes are given back at once.
constexpr size_t trim_bytes = size_t{1} << 20;
// The longest read of a stream's line longer than its round.
constexpr size_t long_line_read = size_t{1} << 20;

// Where the text of the file comes from, and how much of it each read asks
// for. A regular file: a round, or all it has left and one byte when that is
// no more than a round and a byte, so that a short read tells its end in the
// round that reads its last bytes (a file of exactly a round is one round, not
// a round and a read of nothing); with nothing left, only the byte that tells
// it. Its rounds are the plan's rounds while its rows are long, and a part
// for each worker at first, when it has more than a round, and after a full
// round of short rows. A stream, and a file that
// holds more than its size told (it grew since it was opened): the plan's
// first round of a stream, doubled after each full round of long rows up to a
// file's round, and back to the first after a full round of short rows.
// The reads of a line longer than a round do not change the rounds.
class round_source {
public:
    round_source(std::FILE* in, const read_plan& plan)
        : in_(in), batch_(std::max<size_t>(1, plan.batch_bytes)),
          first_stream_round_(std::min(batch_, std::max<size_t>(1, plan.stream_bytes))),
          stream_round_(first_stream_round_),
          narrow_round_(std::min(batch_, std::max<size_t>(1, std::max<size_t>(1, plan.workers) * plan.part_bytes))),
          file_round_(batch_), workers_(std::max<size_t>(1, plan.workers)) {
        struct stat st;
        const int fd = ::fileno(in);
        if (::fstat(fd, &st) != 0) return;
        // A pipe's writer then hands over a megabyte at a time, not 64 KiB
        // with a wake-up for each; only advice, so a refusal changes nothing.
        if (S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        if (!S_ISREG(st.st_mode)) return;
        sized_ = true;
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        left_ = st.st_size > at && at >= 0 ? static_cast<size_t>(st.st_size - at) : 0;
        // A file of more than a round starts as one of short rows: the first
        // read is taken before any parsing, and a tall table's first rows
        // wait in their parts, fresh memory for every worker, until joined.
        if (left_ > batch_) file_round_ = narrow_round_;
    }
    // Whether the bytes still to come are known, and how many.
    bool sized() const { return sized_; }
    size_t left() const { return sized_ ? left_ : 0; }
    // The bytes the next read asks for.
    size_t next_round() const {
        if (!sized_) return stream_round_;
        return left_ <= file_round_ ? left_ + 1 : file_round_;
    }
    // The bytes the next read of a line longer than the round asks for, have
    // bytes of it read: a stream's line is read in reads as long as what it
    // has so far, up to a megabyte, so that a long line takes few reads while
    // the short rows that may follow it in its last read stay few.
    size_t line_round(size_t have) const {
        return sized_ ? next_round() : std::max(stream_round_, std::min({have, long_line_read, batch_}));
    }
    // The most a buffer that holds kept bytes now can come to hold: all the
    // file has left, a byte for the read that finds its end and one for a NUL.
    size_t most_room(size_t kept) const { return sized_ ? kept + left_ + 2 : static_cast<size_t>(-1); }
    round_read read(char* to, size_t bytes) {
        const round_read got = read_round(in_, to, bytes);
        // More than the size told: a file that grows is read on as a stream.
        if (sized_ && got.bytes > left_) sized_ = false;
        left_ -= std::min(left_, got.bytes);
        return got;
    }
    // A full round taken, with more to come: its text, the rows parsed from
    // it and their text. A stream's round after long rows holds a row for
    // each worker at least, so that rows longer than its rounds are not
    // parsed one a round while the rounds double.
    void took(size_t text_bytes, size_t rows, size_t row_bytes) {
        const bool long_rows = text_bytes / long_line_bytes >= rows;
        if (sized_) {
            file_round_ = long_rows ? batch_ : narrow_round_;
        } else if (!long_rows) {
            stream_round_ = first_stream_round_;
        } else {
            const size_t row_each = rows > 0 ? row_bytes / rows : 0;
            const size_t wanted = std::max(stream_round_ > batch_ / 2 ? batch_ : 2 * stream_round_,
                                           row_each > batch_ / workers_ ? batch_ : row_each * workers_);
            stream_round_ = std::min(batch_, wanted);
        }
    }

private:
    std::FILE* in_;
    size_t batch_;
    size_t first_stream_round_;
    size_t stream_round_;
    size_t narrow_round_;
    size_t file_round_;
    size_t workers_;
    bool sized_ = false;
    size_t left_ = 0;
};

}  // namespace

namespace {

// A block to be faulted in.
struct room {
    void* block;
    size_t bytes;
};

// Faults in the blocks at once, on up to workers threads in one step, each
// for whole huge pages of its own: the kernel zeroes every page it hands
// out, and a table's hundreds of megabytes of them take one thread long.
void populate_on(size_t workers, const std::vector<room>& blocks) {
    constexpr size_t piece_bytes = size_t{2} << 20;
    size_t total = 0;
    for (const room& r : blocks) total += r.bytes;
    const size_t slice = (total / std::max<size_t>(1, workers) + piece_bytes) / piece_bytes * piece_bytes;
    std::vector<room> slices;
    for (const room& r : blocks)
        for (size_t at = 0; at < r.bytes; at += slice)
            slices.push_back({static_cast<char*>(r.block) + at, std::min(slice, r.bytes - at)});
    // Less than a huge page for each of two workers is faulted in faster on
    // the calling thread than threads start.
    if (workers == 1 || total < 2 * piece_bytes || slices.size() < 2) {
        for (const room& r : slices) populate_pages(r.block, r.bytes);
        return;
    }
    run_parts_on(workers, slices.size(), [&](size_t k) { populate_pages(slices[k].block, slices[k].bytes); });
}

}  // namespace

// A round's parts joined to the rows before them, in file order, the faults
// first in file order. The rows before a header line go, and its fields are
// the column names. Many rows are made on several workers, each part's
// where its first row goes; the parts are left empty, their room kept with
// keep_room.
void expdata::join_round(std::vector<table_part>& parts, size_t& line_base, size_t workers, bool keep_room) {
    for (const table_part& part : parts)
        if (part.failure) std::rethrow_exception(part.failure);
    size_t kept = 0;
    for (size_t k = 0; k < parts.size(); ++k)
        if (parts[k].header) kept = k;
    if (!parts.empty() && parts[kept].header) save_cname(parts[kept].header_fields);
    std::vector<size_t> first(parts.size()), base(parts.size());
    size_t rows = rname.size();
    for (size_t k = 0; k < parts.size(); ++k) {
        base[k] = line_base;
        line_base += parts[k].lines;
        first[k] = rows;
        if (k >= kept) rows += parts[k].rows();
    }
    // The round's room is faulted in at once, on the workers, rather than
    // page by page as the rows are made.
    std::vector<room> fresh;
    const auto fill = [rows, &fresh](auto& v) {
        if (rows > v.size() && rows <= v.capacity()) fresh.push_back({v.data() + v.size(), (rows - v.size()) * sizeof(v[0])});
    };
    fill(rname);
    fill(dmatrix);
    fill(row_line);
    populate_on(workers, fresh);
    rname.resize(rows);
    dmatrix.resize(rows);
    row_line.resize(rows);
    const size_t jobs = parts.size() - kept;
    auto put = [&](size_t job) {
        table_part& part = parts[kept + job];
        put_part(part, first[kept + job], base[kept + job]);
        if (keep_room)
            part.reset();
        else
            part = table_part{};
    };
    if (workers == 1 || jobs < 2 || rows - first[kept] < rows_worth_workers) {
        for (size_t job = 0; job < jobs; ++job) put(job);
    } else {
        size_t small_bytes = 0;
        for (size_t k = kept; k < parts.size(); ++k) small_bytes += parts[k].values.size() * sizeof(double);
        expect_small_rows(small_bytes);
        run_parts_on(std::min(workers, jobs), jobs, put);
    }
    for (size_t k = 0; k < kept; ++k) parts[k] = table_part{};
}

// A tall table's names and rows take hundreds of megabytes: in huge pages.
// Each round's rows are faulted in when they are joined, so that room foretold
// and never used is never touched.
void expdata::reserve_rows(size_t rows) {
    rname.reserve(rows);
    dmatrix.reserve(rows);
    row_line.reserve(rows);
    const auto advise = [](auto& v) { ask_for_huge_pages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(v[0])); };
    advise(rname);
    advise(dmatrix);
    advise(row_line);
}

void expdata::read_data(std::string file_name, const read_plan& plan) {
    input_file in(file_name);
    if (in.get() == nullptr) fatal("cannot open file (" + file_name + ")");
    round_source source(in.get(), plan);
    const size_t workers = std::max<size_t>(1, plan.workers);
    const size_t part_bytes = std::max<size_t>(1, plan.part_bytes);
    // Rounds of whole lines: the current buffer holds [0, have), what is read
    // and not yet parsed, the part of a line left from the round before
    // first. While a round's lines are parsed, the next round is read into the
    // other buffer behind that part of a line. One byte more than the text
    // stays free for the NUL after a last line without a line feed. The bytes
    // before searched hold no line feed.
    round_buffer current, next;
    size_t have = 0, searched = 0, line_base = 0, parsed = 0;
    bool at_end = false;
    std::vector<table_part> parts;
    for (;;) {
        const char* const lf =
            have > searched ? static_cast<const char*>(::memrchr(current.text.get() + searched, '\n', have - searched))
                            : nullptr;
        // Nothing yet, or a line longer than the round: read on to its end.
        if (!at_end && lf == nullptr) {
            searched = have;
            const size_t round = source.line_round(have);
            current.make_room(have, have + round + 1, source.most_room(have));
            const round_read got = source.read(current.text.get() + have, round);
            got.check(file_name);
            have += got.bytes;
            at_end = got.bytes < round;
            continue;
        }
        const size_t n = at_end ? have : static_cast<size_t>(lf - current.text.get()) + 1;
        const size_t rest = have - n;
        const size_t round = at_end ? 0 : source.next_round();
        if (!at_end) {
            next.make_room(0, rest + round + 1, source.most_room(rest));
            std::memcpy(next.text.get(), current.text.get() + n, rest);
        }

        // Parts of uneven cost are taken in turn by the workers, so a round
        // cut finer than one part per worker keeps all of them busy to its
        // end. The next round's reading is the first job taken.
        char* const text = current.text.get();
        const size_t wanted = std::min(parts_per_worker * workers, std::max<size_t>(1, n / part_bytes));
        const std::vector<size_t> starts = part_starts(text, n, wanted);
        parts.resize(starts.size());
        const size_t reading = at_end ? 0 : 1;
        round_read got;
        auto work = [&](size_t job) {
            if (job < reading) {
                got = source.read(next.text.get() + rest, round);
                return;
            }
            const size_t k = job - reading;
            try {
                parse_part(text + starts[k], text + (k + 1 < starts.size() ? starts[k + 1] : n), parts[k]);
            } catch (...) {
                parts[k].failure = std::current_exception();
            }
        };
        // A round and the next that are smaller than a part together cost
        // less to read and parse in turn than to start threads for.
        const size_t jobs = reading + parts.size();
        if (workers == 1 || jobs == 1 || n + round < part_bytes) {
            for (size_t job = 0; job < jobs; ++job) work(job);
        } else {
            run_parts_on(std::min(workers, parts.size()) + reading, jobs, work);
        }
        size_t incoming = 0;
        size_t row_bytes = 0;
        for (const table_part& part : parts) {
            incoming += part.rows();
            row_bytes += part.row_bytes;
        }
        parsed += n;
        const size_t rows = rname.size() + incoming;
        // Before the last round, or short rows after long ones, the text
        // parsed and the parts' room go before the rows are joined; otherwise
        // they are kept for the round after next, which is about as long. The
        // last round's rows get exactly the room they need; before, a file's
        // rows so far tell how many its whole length holds, and get that room
        // at once, faulted in round by round. Growing by doubling would copy
        // the names and rows at each step and hold both arrays then; a
        // stream, whose length is not known, doubles all the same while its
        // arrays are small, as fewer steps copy fewer rows, and then grows by
        // half, as its room past its rows, never touched, still takes
        // address space.
        const bool shorter = !at_end && round < n / 4;
        if (at_end || shorter) current = round_buffer{};
        if (at_end) {
            next = round_buffer{};
            if (rows > rname.capacity()) reserve_rows(rows);
        } else if (source.sized() && rows > rname.capacity()) {
            const long double whole = static_cast<long double>(parsed + rest + got.bytes + source.left());
            reserve_rows(std::max(rows, static_cast<size_t>(static_cast<long double>(rows) * whole /
                                                            static_cast<long double>(parsed))));
        } else if (rows > rname.capacity()) {
            // A stream's length is not known: twice the room, or half as
            // much again once the arrays are large. Large outgrown
            // arrays lie among the allocator's blocks, where their pages
            // would stay resident, unused, to the end of the run: they go
            // back at once. Small ones are left, as giving back the
            // allocator's free pages costs their faults again.
            const size_t outgrown = rname.capacity() * (sizeof(std::string) + sizeof(table_row) + sizeof(size_t));
            const size_t grown =
                outgrown < doubled_bytes ? 2 * rname.capacity() : rname.capacity() + rname.capacity() / 2;
            reserve_rows(std::max(rows, grown));
            if (outgrown >= trim_bytes) malloc_trim(0);
        }
        join_round(parts, line_base, workers, !at_end && !shorter);
        if (at_end) {
            // The table is made: the room left in the slabs that each worker
            // took rows from, and the parts' room, which lies among the
            // allocator's blocks, go back to the system rather than stay
            // resident beside the table.
            let_go_of_slabs();
            malloc_trim(0);
            break;
        }
        got.check(file_name);
        source.took(n, incoming, row_bytes);
        std::swap(current, next);
        searched = rest;
        have = rest + got.bytes;
        at_end = got.bytes < round;
    }
    nrow = static_cast<int>(rname.size());
}
