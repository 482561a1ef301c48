// A run that records what a killed program would leave and then waits to be killed:
// runleftovers_helper <journal folder> <temporary root> <export folder> [quit]
// It prints "ready <work folder> <released folder>" once everything is in place. With "quit" it
// releases what it recorded and ends normally instead.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "app/RunLeftovers.h"

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4)
        return 2;
    RunLeftovers::begin(args.at(1));
    const QDir temporaryRoot(args.at(2));
    const QDir exports(args.at(3));

    // Audio being extracted into a temporary folder.
    QTemporaryDir work(temporaryRoot.filePath(QStringLiteral("TovalySoft-XXXXXX")));
    work.setAutoRemove(false);
    RunLeftovers::recordFolder(work.path());
    writeFile(QDir(work.path()).filePath(QStringLiteral("tovaly.wav")), "RIFF partial");
    // A batch of two clips: the first is written and checked, the second is half written.
    const QString checked = exports.filePath(QStringLiteral("clip_002.mp4"));
    const QString partial = exports.filePath(QStringLiteral("clip_002_3.mp4"));
    RunLeftovers::recordFiles({checked, partial});
    writeFile(checked, "a checked clip");
    RunLeftovers::release(checked);
    writeFile(partial, "half a clip");
    // A step that ended and gave its folder up (kept here only to show it is not touched).
    QTemporaryDir released(temporaryRoot.filePath(QStringLiteral("TovalySoft-XXXXXX")));
    released.setAutoRemove(false);
    RunLeftovers::recordFolder(released.path());
    RunLeftovers::release(released.path());

    if (args.value(4) == QLatin1String("quit")) {
        RunLeftovers::release({work.path(), partial});
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    }
    std::printf("ready %s %s\n", qPrintable(work.path()), qPrintable(released.path()));
    std::fflush(stdout);
    return app.exec();
}
