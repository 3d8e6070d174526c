// Random choices of medoids beside the six seeding methods; no run calls
// them. Every draw comes from the object's own random source.
#include <algorithm>
#include <vector>

#include "kmeans.h"

void kmeans::random_star() {
    for (int k = 0; k < K; ++k) center[k] = sander->rdm_data(static_cast<unsigned int>(nrow));
}

void kmeans::randomc01() {
    // The shuffle holds nrow distinct objects; with more clusters than that only
    // the first nrow medoids are given. The shuffle runs over every object
    // whatever the count taken, so the draws do not depend on K.
    const int taken = std::clamp(K, 0, std::max(nrow, 0));
    std::vector<int> rdmcs;
    sander->permutation(taken, nrow, rdmcs);
    for (int k = 0; k < taken; ++k) center[k] = rdmcs[static_cast<size_t>(k)];
}

void kmeans::randomc02() {
    // Only the draws count: the cluster numbers themselves are not kept.
    std::vector<int> group;
    sander->igroup(K, nrow, group);
}
