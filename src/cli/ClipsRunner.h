#pragma once

#include <QList>

#include "app/ProjectContext.h"
#include "cli/CliRunner.h"

class VideoRoad;

// tovaly clips FILE: transcribes (or reads --transcript) and has the analysis propose clips.
class ClipsRunner final : public CliRunner
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClipsRunner)

public:
    explicit ClipsRunner(const CliContext &context, QObject *parent = nullptr);
    void start() override;
    void interrupt() override;

    // One human line per clip: number, range, score and title.
    static QString clipLines(const QList<ClipInfo> &clips);

private:
    void onImported();
    void onStep(CliExitCode code, const QString &message);
    void writeResult();

    VideoRoad *m_road;
    bool m_analysing = false;
};
