#pragma once

#include <QString>

#include "diagnostics/AppLogger.h"

// The export's log lines, written from each source file of the export service.
namespace exportlog {

inline void logLine(const QString &message)
{
    AppLogger::instance()->log(QStringLiteral("Export"), message);
}

} // namespace exportlog
