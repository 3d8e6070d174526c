#include "sorthis.h"

#include <algorithm>
#include <iterator>

namespace {

// Stable insertion walk: each key moves in front of the first earlier key
// that it must precede. Values are read with the map's subscript, so a
// missing key is added with 0.
template <typename Map, typename Precedes>
void insertion_walk(std::list<int>& order, Map& value, Precedes precedes) {
    auto cursor = order.begin();
    while (cursor != order.end()) {
        const int x = *cursor;
        auto y = order.begin();
        while (y != cursor && !precedes(value[x], value[*y])) ++y;
        if (y != cursor) {
            order.insert(y, x);
            cursor = order.erase(cursor);
        } else {
            ++cursor;
        }
    }
}

template <typename Map>
void sort_vector(std::vector<int>& slist, Map& value) {
    std::list<int> order(slist.begin(), slist.end());
    sort_basedon(order, value);
    slist.assign(order.begin(), order.end());
}

}  // namespace

void sort_basedon(std::list<int>& order, std::map<int, int>& value) {
    insertion_walk(order, value, [](int vx, int vy) { return vx > vy; });
}

void sort_basedon(std::list<int>& order, std::map<int, double>& value) {
    insertion_walk(order, value, [](double vx, double vy) { return vy > vx; });
}

void sort_basedon(std::vector<int>& slist, std::map<int, int>& value) { sort_vector(slist, value); }

void sort_basedon(std::vector<int>& slist, std::map<int, double>& value) { sort_vector(slist, value); }

void sortby(std::map<int, double>& value, std::vector<int>& order) {
    // Only as many leading entries as order holds can be sorted.
    const int n = static_cast<int>(std::min(value.size(), order.size()));
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && value[order[j]] > value[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
}

sorter::sorter() {}

sorter::~sorter() {}

void sorter::maxn(int n) {
    imax.clear();
    if (n < 1) return;
    int m = -1;
    for (const auto& [key, v] : value) {
        if (static_cast<int>(imax.size()) < n) {
            imax.push_back(key);
            m = imax_mindex();
        } else if (v > value[imax[m]]) {
            imax[m] = key;
            m = imax_mindex();
        }
    }
}

int sorter::imax_mindex() {
    if (imax.empty()) return -1;
    int m = 0;
    for (int i = 1; i < static_cast<int>(imax.size()); ++i)
        if (value[imax[i]] < value[imax[m]]) m = i;
    return m;
}
