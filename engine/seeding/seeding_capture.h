#pragma once

class window_estimate;
// The densities of a window estimate (cal_pdf, cal_pdf_wt) for the seeding
// selectors, each value's its own: spread over the helper workers of thread_n
// where a density costs more than a few binary searches.
void window_densities(const window_estimate& estimate, int nrow, int thread_n, double* out);
