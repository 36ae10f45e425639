// GeoJSON input: a FeatureCollection of Point features, streamed through the parser's events so
// that a file of any size is read with bounded memory, or a sequence of Features (one a line, as
// newline-delimited GeoJSON and GeoJSON text sequences have them). Coordinates are in GeoJSON's
// order, [longitude, latitude].
#pragma once

#include <memory>
#include <string>

#include "ovrin/error.hpp"
#include "tool/entries.hpp"

namespace ovrin::tool {

// The entries of the GeoJSON read from `fd` (closed at the end when `owned`), named `name`.
// Every Feature is an entry; one whose geometry is not a Point, whose coordinates are out of
// range, or that is not a Feature at all is a bad entry with its reason. A text that is not JSON
// ends the input with an error that gives its line and column; in a sequence of one Feature a
// line, it is a bad entry instead when it ends on its own line, and reading goes on at the next.
// No Feature may be longer than 1 MiB, nor anything between two of the parser's events.
[[nodiscard]] std::unique_ptr<EntryReader> ReadGeoJson(int fd, bool owned, std::string name,
                                                       const InputOptions& options);

}  // namespace ovrin::tool
