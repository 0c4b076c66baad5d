// The floor of the field engine's cost: the vector log and exp that every
// sample needs, through the same library (Highway) and the same dispatch,
// with nothing else around them.
#pragma once

namespace zeltran::bench {

// As many vector log and exp calls as `samples` samples take in the engine
// (one of each per vector of samples), on inputs that change with every
// vector. Returns a sum of the results, so that nothing is left out.
double LogExpFloor(long samples);

}  // namespace zeltran::bench
