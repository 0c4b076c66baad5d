// The floors of the field engine's cost: the vector log and exp that every
// sample needs, through the same library (Highway) and the same dispatch,
// with nothing else around them.
#pragma once

namespace zeltran::bench {

// As many vector log and exp calls as `samples` samples take in the engine
// (one of each per vector of samples), on inputs that change with every
// vector, each exp taking its own log: the latency of the pair, one vector
// after the other. Returns a sum of the results, so that nothing is left out.
double LogExpFloor(long samples);

// The same calls as independent work: a chunk's logs in one loop, then their
// exps in the next, so that the processor overlaps as many as it can. The
// throughput of the two functions, the floor the engine is measured against.
double LogExpThroughputFloor(long samples);

}  // namespace zeltran::bench
