#include "expdata.h"
