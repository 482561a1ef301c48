#pragma once

#include <QList>
#include <QString>

#include "media/VideoExportService.h"

class ProjectContext;

// How a batch of the project's clips is cut: a stream copy when nothing has to change in the
// picture and the source allows it, otherwise a precise re-encode. The window and the command
// line ask the same question here.
class ExportModeRule final
{
public:
    ExportModeRule() = delete;

    static VideoExportService::CropMode choose(const ProjectContext &project, const QList<int> &clipIndices,
                                               const QString &aspectRatio, bool burnSubtitles, bool blurFill,
                                               bool watermark);
};
