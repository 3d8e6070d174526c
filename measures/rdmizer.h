#pragma once
#include <random>
#include <vector>

// The engine's seeded random source. The engine is the minimal-standard
// linear congruential generator (16807, modulus 2^31 - 1) by its own name,
// whatever the library's default engine is.
class rdmizer {
public:
    std::minstd_rand0 generator;
    std::uniform_real_distribution<double>* puf_distribution;
    std::uniform_int_distribution<int>* puik_distribution;
    std::uniform_int_distribution<int>* puir_distribution;

    rdmizer(int k, int r);
    virtual ~rdmizer();
    rdmizer(const rdmizer&) = delete;
    rdmizer& operator=(const rdmizer&) = delete;

    double rdm_double();
    double rdm_walk(double sigma);
    int rdm_clst(unsigned int k);
    int rdm_data(unsigned int r);
    bool rdm_ab();
    void permutation(int n, int M, std::vector<int>& seeds);
    void igroup(int z, int M, std::vector<int>& group);
};
