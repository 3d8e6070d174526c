#include "sorthis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// A key with the value it had in the map, and its place in the incoming list.
template <typename V>
struct entry {
    V value;
    int key;
};

// Reads every key's value once, in list order, with the map's subscript (a
// missing key is added with 0). A list of fewer than two keys is never
// compared, so its keys are not looked up.
template <typename V>
std::vector<entry<V>> entries_of(const std::list<int>& order, std::map<int, V>& value) {
    std::vector<entry<V>> e;
    e.reserve(order.size());
    for (const int key : order) e.push_back({value[key], key});
    return e;
}

void write_back(std::list<int>& order, const std::vector<int>& keys) { std::copy(keys.begin(), keys.end(), order.begin()); }

}  // namespace

// Largest first; equal values keep their order.
void sort_basedon(std::list<int>& order, std::map<int, int>& value) {
    if (order.size() < 2) return;
    std::vector<entry<int>> e = entries_of(order, value);
    std::stable_sort(e.begin(), e.end(), [](const entry<int>& a, const entry<int>& b) { return a.value > b.value; });
    std::vector<int> keys;
    keys.reserve(e.size());
    for (const auto& x : e) keys.push_back(x.key);
    write_back(order, keys);
}

// Smallest first; equal values keep their order. The order is that of a
// stable insertion walk in which a key moves in front of the first earlier key
// of a strictly larger value. A value that is not a number compares false
// with everything, so in that walk it never moves on its own turn and no key
// is put right before it: it stays behind every key that came before it in the
// list, and a later key goes in front of it exactly when some key before it is
// larger. The numbers end in stable order among themselves, and a NaN sits as
// if its value were the largest number before it in the list (minus infinity
// when there is none), after the numbers of that value that came earlier and
// before those that come later. Ranking every key by that effective value and
// then by its place in the list is a strict order that gives the walk's result
// in n log n.
void sort_basedon(std::list<int>& order, std::map<int, double>& value) {
    if (order.size() < 2) return;
    const std::vector<entry<double>> e = entries_of(order, value);
    struct ranked {
        double value;
        int place;
    };
    std::vector<ranked> r;
    r.reserve(e.size());
    double largest_before = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < e.size(); ++i) {
        const double v = e[i].value;
        if (std::isnan(v)) {
            r.push_back({largest_before, static_cast<int>(i)});
        } else {
            r.push_back({v, static_cast<int>(i)});
            if (v > largest_before) largest_before = v;
        }
    }
    std::sort(r.begin(), r.end(), [](const ranked& a, const ranked& b) {
        return a.value < b.value || (a.value == b.value && a.place < b.place);
    });
    std::vector<int> keys;
    keys.reserve(r.size());
    for (const auto& x : r) keys.push_back(e[static_cast<size_t>(x.place)].key);
    write_back(order, keys);
}

namespace {

template <typename Map>
void sort_vector(std::vector<int>& slist, Map& value) {
    std::list<int> order(slist.begin(), slist.end());
    sort_basedon(order, value);
    slist.assign(order.begin(), order.end());
}

}  // namespace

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
