// The tool over a large CSV file against the library alone (bench/formats_bench.cpp).
#pragma once

namespace ovrin::bench {

// ovrin-tool generate over a CSV file of 1,000,000 coordinates against GenerateAddresses over the
// same coordinates on as many threads, in turn: the time of each, their ratio (the target is
// 1.1 at most), and the tool's peak resident size (below 64 MiB). `scale` multiplies the rows.
void CompareCsvGenerate(double scale);

}  // namespace ovrin::bench
