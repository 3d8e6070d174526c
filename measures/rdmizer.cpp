#include "rdmizer.h"

#include <algorithm>

// An integer distribution over an empty range (k or r below 1) is undefined,
// so such a source gets the range 0 … 0 and its draws give 0.
rdmizer::rdmizer(int k, int r)
    : generator(123),
      puf_distribution(new std::uniform_real_distribution<double>(0.0, 1.0)),
      puik_distribution(new std::uniform_int_distribution<int>(0, k < 1 ? 0 : k - 1)),
      puir_distribution(new std::uniform_int_distribution<int>(0, r < 1 ? 0 : r - 1)) {}

rdmizer::~rdmizer() {
    delete puf_distribution;
    delete puik_distribution;
    delete puir_distribution;
}

double rdmizer::rdm_double() { return (*puf_distribution)(generator); }

double rdmizer::rdm_walk(double sigma) {
    // A normal distribution needs a positive deviation; a deviation of 0 (or
    // one that is not a positive number) is the point mass at the mean.
    if (!(sigma > 0.0)) return 0.0;
    std::normal_distribution<double> walk(0.0, sigma);
    return walk(generator);
}

int rdmizer::rdm_clst(unsigned int /*k*/) { return (*puik_distribution)(generator); }

int rdmizer::rdm_data(unsigned int /*r*/) { return (*puir_distribution)(generator); }

bool rdmizer::rdm_ab() {
    const double rx = rdm_double();
    return rx < 0.5;
}

void rdmizer::permutation(int n, int M, std::vector<int>& seeds) {
    std::vector<int> index_pool;
    for (int i = 0; i < M; ++i) index_pool.push_back(i);
    std::shuffle(index_pool.begin(), index_pool.end(), generator);
    seeds.clear();
    // The shuffled list holds only M entries, whatever n asks for.
    const int take = std::min(n, static_cast<int>(index_pool.size()));
    for (int i = 0; i < take; ++i) seeds.push_back(index_pool[i]);
}

void rdmizer::igroup(int z, int M, std::vector<int>& group) {
    group.clear();
    for (int i = 0; i < M; ++i) group.push_back(rdm_clst(static_cast<unsigned int>(z)));
}
