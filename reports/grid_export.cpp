/*
 * Writes the result rows as separator-ended text lines through an atomic rewrite of the file,
 * gathering the lines into chunks of about 1 MiB before each write.
 */
#include "reports/grid_export.h"

#include "survey/atomic_file.h"

namespace reports {

void ExportRows(const ResultRows& rows, std::string_view separator, const std::string& path) {
  survey::RewriteFileAtomicallyWith(path, [&](const std::function<void(std::string_view)>& write) {
    constexpr std::size_t kChunk = 1 << 20;
    std::string chunk;
    chunk.reserve(kChunk + 256);
    for (const ResultRow& row : rows) {
      for (int f = 0; f < ResultRow::kFieldCount; ++f) {
        chunk += row.Value(f);
        chunk += separator;
      }
      chunk += '\n';
      if (chunk.size() >= kChunk) {
        write(chunk);
        chunk.clear();
      }
    }
    // This writes the last partial chunk; with no rows nothing is written at all.
    if (!chunk.empty()) write(chunk);
  });
}

}  // namespace reports
