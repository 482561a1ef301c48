#pragma once

#include "cli/CliRunner.h"

class VideoRoad;

// tovaly captions FILE --start S --end S -o OUT.srt|OUT.ass: the caption file an export of that
// range would burn (same cues, same style, sized for the chosen ratio), from a given transcript or
// from transcribing the file first.
class CaptionsRunner final : public CliRunner
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaptionsRunner)

public:
    explicit CaptionsRunner(const CliContext &context, QObject *parent = nullptr);
    void start() override;
    void interrupt() override;

private:
    void onTranscribed(CliExitCode code, const QString &message);
    void writeCaptions();

    VideoRoad *m_road;
};
