// The saved prepared report: texts, pictures and rows as filled, not the
// template, so a saved report shows the same pages when it is opened again.
#pragma once

#include "report_engine.h"

namespace rpt {

// File name extension offered by the preview's save and load dialogs.
inline constexpr const char* kPreparedSuffix = "qrp";

// Writes the report; the file is replaced only once it is complete. Throws ReportError.
void SavePrepared(const PreparedReport& report, const QString& fileName);
// Reads a saved report. A file that is not one of ours, damaged or cut short
// throws ReportError naming the file; nothing is returned half read.
std::shared_ptr<const PreparedReport> LoadPrepared(const QString& fileName);

}  // namespace rpt
