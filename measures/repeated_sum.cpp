#include "repeated_sum.h"

#include <cmath>

namespace {

double step_by_step(double term, int count) {
    double s = 0.0;
    for (int i = 0; i < count; ++i) s += term;
    return s;
}

}  // namespace

double repeated_sum(double term, int count) {
    // Far from the ends of the double range the sum stays normal and finite,
    // so each binade has one spacing of representable values.
    if (!(term > 0x1p-900 && term < 0x1p+900) || count < 16) return step_by_step(term, count);
    double s = term;
    long left = count - 1;
    while (left > 0) {
        int e;
        std::frexp(s, &e);
        const double top = std::ldexp(1.0, e);  // s lies in [top / 2, top)
        // The first step from inside the binade may settle a tie to even;
        // from then on every step adds the same delta while s + term, taken
        // exactly, stays below top.
        s += term;
        if (--left == 0 || s >= top) continue;
        const double before = s;
        s += term;
        if (--left == 0 || s >= top) continue;
        const double delta = s - before;  // exact: both are multiples of one spacing
        // One step short of the last one that surely stays inside, so that the
        // rounding of this estimate cannot matter; the rest go one by one.
        const double steps = std::floor((top - s - term) / delta) - 1.0;
        if (steps < 1.0) continue;
        const long jump = steps < static_cast<double>(left) ? static_cast<long>(steps) : left;
        s += static_cast<double>(jump) * delta;  // exact: a multiple of the spacing below top
        left -= jump;
    }
    return s;
}
