// The whole installation: a program in a temporary install directory checks the stand-in,
// downloads and verifies the package, unpacks it, starts the install script and quits; the
// script copies the new program over it and starts it there.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "LocalService.h"
#include "TestSupport.h"
#include "UpdatePackages.h"

#include <sodium.h>

using namespace tovaly::test;

class tst_UpdateInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateHome(); }

    void updateReplacesTheProgramAndStartsIt()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // The install path contains a space, so the copy and the restart have to cope with such
        // paths.
        const QString install = work.filePath(QStringLiteral("install dir"));
        const QString program = install + QStringLiteral("/TovalySoft");
        QVERIFY(QDir().mkpath(install));
        // The helper program acts as the installed TovalySoft. It runs the check, download and
        // apply itself and prints "applied" and its staging path.
        QVERIFY(QFile::copy(QStringLiteral(TOVALY_UPDATE_HELPER), program));
        // keep.txt is a user file that is not in the package; it must survive the update.
        writeFile(install + QStringLiteral("/keep.txt"), "user file");

        // Version 1.1.0: the marker program as TovalySoft, a dot file and a nested file.
        const QString payload = work.filePath(QStringLiteral("pkg/TovalySoft-1.1.0"));
        // The package has a top-level TovalySoft-1.1.0 folder holding the marker program, a dot
        // file and a nested file, so the copy must include hidden and nested entries.
        QVERIFY(QDir().mkpath(payload + QStringLiteral("/lib")));
        QVERIFY(QFile::copy(fakeProgram(QStringLiteral("fake-marker")), payload + QStringLiteral("/TovalySoft")));
        writeFile(payload + QStringLiteral("/.release"), "1.1.0");
        writeFile(payload + QStringLiteral("/lib/data.txt"), "data");
        const QString zip = work.filePath(QStringLiteral("TovalySoft-1.1.0.zip"));
        const QString error = update_test::makeZip(work.filePath(QStringLiteral("pkg")),
                                                   {QStringLiteral("TovalySoft-1.1.0")}, zip);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The offer is signed with a key made for this run; the program checks it.
        QVERIFY(sodium_init() >= 0);
        QByteArray seed(crypto_sign_SEEDBYTES, Qt::Uninitialized);
        randombytes_buf(seed.data(), static_cast<size_t>(seed.size()));
        QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
        QByteArray secretKey(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
        crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                                 reinterpret_cast<unsigned char *>(secretKey.data()),
                                 reinterpret_cast<const unsigned char *>(seed.constData()));

        LocalService service;
        QVERIFY2(service.start({QStringLiteral("--update-package"), zip, QStringLiteral("--update-version"),
                                QStringLiteral("1.1.0"), QStringLiteral("--update-signing-key"),
                                QString::fromLatin1(seed.toBase64())}),
                 qPrintable(service.errorString()));
        // The first download request has its connection dropped once, so the program must recover
        // from that before it can apply.
        QVERIFY(service.setFault(QStringLiteral("download"), {{QStringLiteral("drop"), true}, {QStringLiteral("times"), 1}}));

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOVALY_API_BASE_URL"), service.apiBaseUrl());
        // XDG_DATA_HOME under the work directory places staging inside the temporary directory,
        // which the staging-path check below relies on.
        env.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("TOVALY_TEST_UPDATE_PUBLIC_KEY"), QString::fromLatin1(publicKey.toBase64()));
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(work.path());
        app.start(program, {});
        // The program must exit by itself with code 0 within 60 s after handing over to the
        // install script.
        QVERIFY(app.waitForFinished(60000));
        const QString output = QString::fromUtf8(app.readAllStandardOutput());
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0,
                 qPrintable(output + QString::fromUtf8(app.readAllStandardError())));
        QVERIFY2(output.contains(QStringLiteral("\napplied\n")), qPrintable(output));
        // The staging path is the text after "staging " up to the end of that line.
        const QString staging = output.section(QStringLiteral("staging "), 1).section(QLatin1Char('\n'), 0, 0);
        QVERIFY(staging.startsWith(work.filePath(QStringLiteral("data"))));

        // The script waits for the old process, copies, then starts the new program in place.
        const QString marker = install + QStringLiteral("/tovaly-marker.txt");
        // The new program writes the marker, and its content, the canonical install path, shows
        // that it ran in the install directory.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 15000);
        QFile markerFile(marker);
        QVERIFY(markerFile.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(markerFile.readAll()), QFileInfo(install).canonicalFilePath());
        QFile installed(program);
        QFile shipped(payload + QStringLiteral("/TovalySoft"));
        QVERIFY(installed.open(QIODevice::ReadOnly) && shipped.open(QIODevice::ReadOnly));
        // The installed program must be byte for byte the one shipped in the package.
        QVERIFY(installed.readAll() == shipped.readAll());
        QVERIFY(QFileInfo::exists(install + QStringLiteral("/.release")));
        QVERIFY(QFileInfo::exists(install + QStringLiteral("/lib/data.txt")));
        QVERIFY(QFileInfo::exists(install + QStringLiteral("/keep.txt")));

        // The staging root goes about five seconds after the copy.
        QVERIFY(QFileInfo::exists(staging));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(staging), 12000);
    }
};

QTEST_GUILESS_MAIN(tst_UpdateInstall)
#include "tst_updateinstall.moc"
