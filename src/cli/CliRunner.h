#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "cli/CliCommandParser.h"
#include "cli/CliExitCode.h"

class CliSession;
class ProgressPrinter;

// What every command's runner is given.
struct CliContext
{
    CliCommand command;
    ProgressPrinter *printer = nullptr;
    CliSession *session = nullptr;
};

// One command of the program, run on the event loop: start() begins it, finished() ends it exactly
// once with the exit code and, on failure, the one line that says why.
class CliRunner : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CliRunner)

public:
    explicit CliRunner(const CliContext &context, QObject *parent = nullptr);

    virtual void start() = 0;
    // Ctrl-C: stop the work in flight, keep what is finished, end with Interrupted.
    virtual void interrupt();

    // Writes text to standard output as UTF-8.
    static void printOut(const QString &text);
    // Writes bytes to a file in one step (nothing partial is ever left); false with a reason.
    static bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error);

signals:
    void finished(CliExitCode code, const QString &message);

protected:
    void finish(CliExitCode code, const QString &message = QString());
    // An -o that names one of the command's inputs (the video, a --transcript file), by another
    // spelling or a link too, is refused: finishes with Output and returns true.
    bool refuseOutputOverInput();
    // Signs in as the window requires for analysis and export; calls next when ready.
    void requireSession(const std::function<void()> &next);

    CliContext m_context;
    bool m_finished = false;
};
