#pragma once

#include "cli/CliRunner.h"

class VideoRoad;

// tovaly transcribe FILE: the timestamped transcript as text, JSON or an SRT file.
class TranscribeRunner final : public CliRunner
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscribeRunner)

public:
    explicit TranscribeRunner(const CliContext &context, QObject *parent = nullptr);
    void start() override;
    void interrupt() override;

    // Whether a file can be written at path (its folder exists or can be made, and is writable).
    static bool outputWritable(const QString &path);

private:
    void onTranscribed(CliExitCode code, const QString &message);

    VideoRoad *m_road;
};
