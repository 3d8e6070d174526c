#pragma once
#include <functional>

// The scan every selector shares: objects 0 .. n-1 in ascending number, the
// first eligible one taken as the best, a later one only when its score is
// strictly better (greater, unless told otherwise). Ties therefore keep the
// lowest number, and a NaN score neither replaces a best nor is ever replaced.
// -1 when no object is eligible, and best_score is then left as it was.
template <typename Eligible, typename Score, typename Better = std::greater<>>
int first_best(int n, Eligible eligible, Score score, double& best_score, Better better = Better()) {
    int best = -1;
    for (int i = 0; i < n; ++i) {
        if (!eligible(i)) continue;
        const double s = score(i);
        if (best < 0 || better(s, best_score)) {
            best = i;
            best_score = s;
        }
    }
    return best;
}

inline bool every_object(int) { return true; }
