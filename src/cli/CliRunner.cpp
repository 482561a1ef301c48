/*
 * Base of the command runners. It makes sure finished is emitted only once, refuses an output path
 * that would overwrite an input, and runs work only after a signed-in session exists. It also
 * provides the stdout and whole-file write helpers that subclasses use to deliver their results.
 * Subclasses call finish when their work ends; any later finish, including one from interrupt, is
 * ignored.
 */
#include "CliRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

#include "cli/CliSession.h"
#include "media/OutputGuard.h"

CliRunner::CliRunner(const CliContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
}

void CliRunner::interrupt()
{
    finish(CliExitCode::Interrupted, tr("已中断"));
}

void CliRunner::finish(CliExitCode code, const QString &message)
{
    // m_finished lets finished fire at most once. An interrupt after completion, or a late
    // callback, therefore cannot emit a second exit code.
    if (m_finished)
        return;
    m_finished = true;
    emit finished(code, message);
}

bool CliRunner::refuseOutputOverInput()
{
    const CliCommand &command = m_context.command;
    if (command.output.isEmpty())
        return false;
    // The inputs are every positional file plus the --transcript file when one is given. The first
    // match finishes with Output.
    QStringList inputs = command.files;
    if (!command.transcriptPath.isEmpty())
        inputs << command.transcriptPath;
    for (const QString &input : std::as_const(inputs)) {
        if (OutputGuard::sameFile(command.output, input)) {
            finish(CliExitCode::Output, tr("输出文件与输入文件是同一个文件，已拒绝覆盖：%1").arg(command.output));
            return true;
        }
    }
    return false;
}

void CliRunner::requireSession(const std::function<void()> &next)
{
    m_context.session->ensureSignedIn(CliSession::autoSignInAllowed(),
                                      [this, next](CliExitCode code, const QString &message) {
                                          // The session's answer may arrive after the run has
                                          // already ended, for example through an interrupt; next
                                          // is then not run.
                                          if (m_finished)
                                              return;
                                          if (code != CliExitCode::Done) {
                                              finish(code, message);
                                              return;
                                          }
                                          next();
                                      });
}

void CliRunner::printOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Flushed at once so the text is written out before the process ends, even when stdout is a
    // pipe.
    std::fflush(stdout);
}

bool CliRunner::writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString directory = QFileInfo(path).absolutePath();
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. A short write or a failed commit
    // leaves any existing file at path unchanged, because QSaveFile replaces it only on commit.
    if (!QDir().mkpath(directory) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
        || !file.commit()) {
        *error = tr("无法写入文件：%1").arg(path);
        return false;
    }
    return true;
}
