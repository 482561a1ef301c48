#include "ExportModeRule.h"

#include "app/ProjectContext.h"

VideoExportService::CropMode ExportModeRule::choose(const ProjectContext &project, const QList<int> &clipIndices,
                                                    const QString &aspectRatio, bool burnSubtitles,
                                                    bool blurFill, bool watermark)
{
    // A trimmed clip has to be cut where the user put it, not on the nearest keyframe.
    bool anyTrimmed = false;
    for (const int index : clipIndices) {
        if (index >= 0 && index < project.clips.size() && project.clips.at(index).userTrimmed)
            anyTrimmed = true;
    }
    // A copy keeps the source's pixels: only a square-pixel 8-bit SDR picture can be copied.
    const bool copy = !anyTrimmed
                      && VideoExportService::canUseFastCopy(aspectRatio, project.width, project.height,
                                                            burnSubtitles, blurFill, watermark)
                      && VideoExportService::sourceAllowsStreamCopy(project.source);
    return copy ? VideoExportService::CropMode::FastCopy : VideoExportService::CropMode::PreciseEncode;
}
