// The jumped sum of equal terms against the plain sequential loop.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "repeated_sum.h"

namespace {

double loop_sum(double term, int count) {
    double s = 0.0;
    for (int i = 0; i < count; ++i) s += term;
    return s;
}

TEST(RepeatedSum, EqualsTheSequentialLoopBitForBit) {
    // Terms with few bits (exact steps, rounding ties) and irregular ones,
    // over counts that cross many binades.
    std::vector<double> terms = {1.0, 0.5, 0.75, 3.0, 0.1, 1.0 / 3.0, 2.0 / 3.0, 0.2, 1e-7, 12345.678,
                                 0x1.0000000000001p0, 0x1.fffffffffffffp-1, 0x1.8000000000001p-3};
    std::mt19937_64 gen(99);
    std::uniform_real_distribution<double> mant(1.0, 2.0);
    std::uniform_int_distribution<int> ex(-40, 40);
    for (int i = 0; i < 300; ++i) terms.push_back(std::ldexp(mant(gen), ex(gen)));
    // Terms with a last bit pattern that makes the increment a tie in some binade.
    for (int i = 0; i < 50; ++i) terms.push_back(std::ldexp(1.0 + std::ldexp(static_cast<double>(i + 1), -48), -3));
    const std::vector<int> counts = {0, 1, 2, 15, 16, 17, 31, 100, 1000, 4097, 65536, 100003};
    for (const double t : terms)
        for (const int c : counts) ASSERT_EQ(repeated_sum(t, c), loop_sum(t, c)) << std::hexfloat << t << " x " << c;
}

TEST(RepeatedSum, EveryCountUpToAFewThousand) {
    for (const double t : {0.1, 1.0 / 7.0, 0x1.5555555555555p-2})
        for (int c = 0; c <= 5000; ++c) ASSERT_EQ(repeated_sum(t, c), loop_sum(t, c)) << t << " x " << c;
}

TEST(RepeatedSum, TinyHugeAndNonFiniteTermsTakeEveryStep) {
    const double inf = INFINITY;
    for (const double t : {0x1p-1000, 0x1p+1000, 1e308, inf, 0.0, -0.5})
        for (const int c : {0, 1, 20, 1000}) {
            const double want = loop_sum(t, c);
            EXPECT_EQ(repeated_sum(t, c), want) << t << " x " << c;
        }
    EXPECT_TRUE(std::isnan(repeated_sum(NAN, 30)));
}

}  // namespace
