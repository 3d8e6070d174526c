/*
 * Reorders lists of keys by the values a map gives them, and picks the keys of the n largest
 * values.
 */
#pragma once
#include <list>
#include <map>
#include <vector>

// Largest first, keeping equal values in their order; a key missing from value is added to it with
// 0.
void sort_basedon(std::list<int>& order, std::map<int, int>& value);
void sort_basedon(std::list<int>& order, std::map<int, double>& value);
void sort_basedon(std::vector<int>& slist, std::map<int, int>& value);
void sort_basedon(std::vector<int>& slist, std::map<int, double>& value);
// Largest first by insertion, over only the first min(value.size(), order.size()) keys.
void sortby(std::map<int, double>& value, std::vector<int>& order);

// Top-n selector over a map of values.
class sorter {
public:
    std::map<int, double> value;
    std::vector<int> iorder;
    // Filled by maxn; it is not kept sorted by value.
    std::vector<int> imax;

    sorter();
    virtual ~sorter();
    void maxn(int n);

protected:
    int imax_mindex();
};
