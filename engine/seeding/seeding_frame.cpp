// The loop that every seeding method shares, with the table of what each
// method puts into it; the squared-distance sampler and seeding method 1.
#include <cstdint>
#include <ctime>
#include <iostream>
#include <random>
#include <vector>

#include "fatal.h"
#include "kmeans.h"

namespace {

// The first center of methods 1 and 2: one uniform draw from an engine made
// afresh, so that it depends on the seed and nrow alone.
int uniform_first(std::uint32_t seed, int nrow) {
    std::mt19937 generator1(seed);
    std::uniform_int_distribution<int> puir_distribution1(0, nrow - 1);
    return puir_distribution1(generator1);
}

}  // namespace

const kmeans::seeding_rule& kmeans::seeding_rule_of(int method) {
    using form = center_form;
    static const seeding_rule rules[] = {
        // 0: the densest object in the principal component space, then scaled
        // distance times that density (the densities come first, add_center_0).
        {[](kmeans& km, double&) { return km.select_dens_obj(); },
         [](kmeans& km, std::vector<int>& seled_is, double&) { return km.select_max_obj(seled_is); }, false,
         form::density_distance, form::density_distance, true},
        // 1: a fixed uniform draw, then squared-distance sampling.
        {[](kmeans& km, double&) { return uniform_first(123456, km.nrow); },
         [](kmeans& km, std::vector<int>&, double&) { return km.select_max_obj(); }, false, form::distance,
         form::distance, false},
        // 2: method 0's selector after a draw seeded by the clock (the one seed
        // that is not fixed: whole seconds, low 32 bits). It estimates no
        // densities: every object weighs the same, so its further centers go
        // by scaled distance alone.
        {[](kmeans& km, double&) {
             const int c0 = uniform_first(static_cast<std::uint32_t>(std::time(nullptr)), km.nrow);
             for (int r = 0; r < km.nrow; ++r) km.density[r] = 1.0;
             return c0;
         },
         [](kmeans& km, std::vector<int>& seled_is, double&) { return km.select_max_obj(seled_is); }, false,
         form::distance, form::density_distance, true},
        // 3: the distance share times its density, first against the overall medoid.
        {[](kmeans& km, double&) {
             km.start_from_overall_medoid();
             return km.select_max_obj_kde();
         },
         [](kmeans& km, std::vector<int>&, double&) { return km.select_max_obj_kde(); }, false, form::distance,
         form::distance, false},
        // 4: the capture share times a weighted density of the distance, first
        // against the overall medoid.
        {[](kmeans& km, double& dens1) {
             km.start_from_overall_medoid();
             km.cal_center_obj3();
             return km.select_max_obj_kde2(dens1);
         },
         [](kmeans& km, std::vector<int>&, double& dens1) { return km.select_max_obj_kde2(dens1); }, true,
         form::dens, form::dens, false},
        // 5: the overall medoid itself, then the capture share times the
        // distance share. No selection has run for the first center, so its
        // line has no score to show: it shows 0.
        {[](kmeans& km, double& dens1) {
             const int c0 = km.select_obj_cost();
             std::cout << "start centers: " << c0 << std::endl;
             dens1 = 0.0;
             return c0;
         },
         [](kmeans& km, std::vector<int>&, double& dens1) { return km.select_max_obj_dd(dens1); }, true, form::dens,
         form::dens, false},
    };
    return rules[method];
}

// K counts the centers chosen so far, so that assign_class and
// cal_max_distance see those alone, and ends equal to the number asked for.
void kmeans::seeding_frame(int method) {
    const seeding_rule& rule = seeding_rule_of(method);
    const int max_k = K;
    if (max_k < 1) return;

    // The first center gets no range check; where no distance to a center
    // exists yet, its line shows what max_distance holds.
    double dens1 = 0.0;
    const int c0 = rule.first(*this, dens1);
    center[0] = c0;
    center_cdt[0] = c0;
    K = 1;
    std::vector<int> seled_is{c0};
    center_line(rule.first_line, c0, dens1);

    for (int k = 1; k < max_k; ++k) {
        assign_class(center);
        cal_max_distance();
        if (rule.capture_shares) cal_center_obj3();

        const int c = rule.select(*this, seled_is, dens1);
        const bool in_range = c >= 0 && c < nrow;
        // A choice out of range has no object to show, so it gets no line.
        if (rule.line_before_check && in_range) center_line(rule.line, c, dens1);
        if (!in_range) fatal("error in add centers.");

        center[k] = c;
        center_cdt[k] = c;
        seled_is.push_back(c);
        K = K + 1;
        if (!rule.line_before_check) center_line(rule.line, c, dens1);
    }
}

void kmeans::center_line(center_form form, int c, double dens1) const {
    std::cout << "selcted centers: " << c;
    switch (form) {
        case center_form::distance: std::cout << ", distance: " << max_distance[c]; break;
        case center_form::density_distance:
            std::cout << ", density: " << density[c] << ", distance: " << max_distance[c];
            break;
        case center_form::dens: std::cout << ", dens: " << dens1; break;
    }
    std::cout << std::endl;
}

int kmeans::select_max_obj() {
    double sum_sq = 0.0;
    for (int r = 0; r < nrow; ++r) sum_sq += max_distance[r] * max_distance[r];

    const double u = sander->rdm_double();
    double running = 0.0;
    for (int r = 0; r < nrow; ++r) {
        const double share = sum_sq == 0.0 ? 1.0 / nrow : max_distance[r] * max_distance[r] / sum_sq;
        running += share;
        if (running > u) return r;
    }
    return -1;
}

void kmeans::add_center_1() { seeding_frame(ini_random_dsquared); }
