// The text export of the result table.
#pragma once

#include <string>
#include <string_view>

#include "reports/record_search.h"

namespace reports {

// Writes one line per row, in order: each of the five values as the table
// holds it followed by `separator`, then LF. No rows give an empty file. The
// file at `path` is replaced whole or not at all (temporary file, fsync,
// rename). Throws std::system_error naming the file.
void ExportRows(const ResultRows& rows, std::string_view separator, const std::string& path);

}  // namespace reports
