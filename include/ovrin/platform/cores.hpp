// How many threads the machine gives this process.
#pragma once

namespace ovrin {

// The cores the process may run on (its CPU affinity, which a container or `taskset` narrows),
// at least 1: the default number of threads for a batch.
[[nodiscard]] unsigned AvailableCores();

}  // namespace ovrin
