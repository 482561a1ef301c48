#pragma once

#include <QTemporaryDir>

#include <memory>

#include "cli/CliRunner.h"

class VideoRoad;

// tovaly export FILE --start S --end S -o OUT.mp4: one clip with the chosen look, checked like the
// window's exports. The file is written in a private folder beside OUT and moved into place only
// when it passed its check, so an interrupted export leaves nothing behind.
class ExportRunner final : public CliRunner
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExportRunner)

public:
    explicit ExportRunner(const CliContext &context, QObject *parent = nullptr);
    ~ExportRunner() override;
    void start() override;
    void interrupt() override;

private:
    void onSignedIn();
    void onExported(CliExitCode code, const QString &message);

    VideoRoad *m_road;
    std::unique_ptr<QTemporaryDir> m_workDir;
};
