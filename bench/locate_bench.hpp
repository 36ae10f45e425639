// The cost of finding the cells of records (bench/locate_bench.cpp).
#pragma once

namespace ovrin::bench {

// Locates records spread over the Earth, on one thread and on 15, and prints the time of the
// first record (the table built on the way) and of each further one as ratios to one
// GenerateAddress measured in the same run, then the peak memory of ovrin-tool locate.
// `scale` multiplies the records and repetitions.
void CompareLocate(double scale);

}  // namespace ovrin::bench
