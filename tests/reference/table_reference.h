#pragma once
#include "expdata.h"

// The field-by-field form of a data line: the first field appended to rname,
// every further field converted with atof into a new row of dmatrix. The
// reading cuts its lines in place instead, and the tests hold the two to the
// same result.
void reference_save_data(expdata& table, string_st& split_vec);
