#pragma once
#include "probe.h"

// The straightforward swap pass: every trial reassigns all objects to the
// candidate medoids and sums the whole cost again. The fast pass of the engine
// must print the same lines, take the same decisions and leave the same
// medoids and membership.
bool reference_updata_center2(kmeans_probe& km);
