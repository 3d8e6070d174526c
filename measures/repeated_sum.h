#pragma once

// The double that `s = 0.0; count times: s += term` ends with, without taking
// every step: inside one binade of s every addition of the same term rounds
// by the same increment (after at most one step that settles a rounding tie),
// so the steps are taken in jumps that are exact. About three steps and one
// jump per binade.
double repeated_sum(double term, int count);
