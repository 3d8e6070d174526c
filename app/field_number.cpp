#include "field_number.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "powers_of_ten.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Past the digits at p (before end).
const char* skip_digits(const char* p, const char* end) {
    while (p != end && is_digit(*p)) ++p;
    return p;
}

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
    value = scale < 0 ? m / exact_powers_of_ten[-scale] : m * exact_powers_of_ten[scale];
    if (negative) value = -value;
    return true;
}

}  // namespace

const char* plain_number(const char* from, const char* end) {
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
// range of doubles, where from_chars refuses it.
double convert_field(char* from, char* to, bool plain) {
    if (plain) {
        double value;
        if (short_decimal(from, to, value)) return value;
        const std::from_chars_result got = std::from_chars(from, to, value);
        if (got.ec == std::errc() && got.ptr == to) return value;
    }
    *to = '\0';
    return std::atof(from);
}

double field_value(char* from, char* to) { return convert_field(from, to, plain_number(from, to) == to); }
