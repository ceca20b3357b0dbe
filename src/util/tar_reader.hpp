// Reading a tar stream entry by entry, for checks of archives this tool wrote: ustar headers,
// PAX extended headers and GNU long names. Only names are kept; data is read and dropped.
#pragma once

#include <functional>
#include <string>

#include "util/byte_stream.hpp"

namespace vyr {

// Reads the whole archive from `source`: every entry to its end, the end marker, and then the
// source to its end. Calls `on_entry` with the path of each entry that is not itself an
// extended header. Throws Error for a bad header check sum, a malformed number or extended
// header, an extended header over 1 MiB, or input that ends inside an entry; errors of the
// source pass through.
void read_tar_entries(const ByteSource& source, const std::function<void(const std::string& path)>& on_entry);

}  // namespace vyr
