// Versions, manifests, staging and the installation steps that need no network.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "UpdatePackages.h"
#include "update/AppUpdateInfo.h"
#include "update/UpdateCheckService.h"
#include "update/UpdateSignature.h"
#include "diagnostics/AppLogger.h"

using namespace tovaly::test;

namespace {

// A 64-character lowercase hex string, the length and alphabet isValid wants in sha256; rows cut
// it, lengthen it, upper-case it or swap in a non-hex character to probe each rule.
const QString kDigest = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Builds an enabled offer with the given version, URL and digest, so a well-formed version passes
// isValid with the defaults; forceUpdate and fileSize keep whatever AppUpdateInfo sets by default.
AppUpdateInfo offer(const QString &version, const QString &url = QStringLiteral("https://dl.example/p.zip"),
                    const QString &digest = kDigest)
{
    AppUpdateInfo info;
    info.enabled = true;
    info.latestVersion = version;
    info.downloadUrl = QUrl(url);
    info.sha256 = digest;
    return info;
}

// Lists the directories directly under updatesRoot in name order, so the expected lists compare
// deterministically; the order is textual, which puts "1.10.0-beta" before "1.2.0". A missing root
// gives an empty list.
QStringList stagedVersions()
{
    return QDir(UpdateCheckService::updatesRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class tst_UpdateCheckService : public QObject
{
    Q_OBJECT

private slots:
    // Test mode moves the QStandardPaths locations to test-only directories, so updatesRoot never
    // touches real user data; 1.0.0 is the running version that offers and staged packages are
    // compared with.
    void initTestCase()
    {
        isolateHome();
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    }

    // Every test starts at version 1.0.0 with no staged packages, because pruning rows change the
    // version and most tests write under updatesRoot.
    void init()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        QDir(UpdateCheckService::updatesRoot()).removeRecursively();
    }

    // The expected column is the sign of compareVersions(a, b). Missing parts count as zero,
    // anything after '-' or '+' is dropped, and a part that is empty, not a number or above
    // 2147483647 counts as zero; for example "1.2147483648" reads as 1.0 and equals "1.0", while
    // "1.2147483647" is still a number and beats "1.2147483646".
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("short equals padded") << "1.2" << "1.2.0" << 0;
        QTest::newRow("pre-release equals release") << "1.2.0-beta" << "1.2.0" << 0;
        QTest::newRow("rc is not newer") << "2.0.0-rc1" << "2.0.0" << 0;
        QTest::newRow("build data ignored") << "1.2.0+abc.5" << "1.2.0" << 0;
        QTest::newRow("numeric, not text") << "1.10" << "1.9" << 1;
        QTest::newRow("patch") << "1.2.9" << "1.2.10" << -1;
        QTest::newRow("longer list") << "1.2.0.1" << "1.2" << 1;
        QTest::newRow("empty part is zero") << "1..2" << "1.0.2" << 0;
        QTest::newRow("non-number part is zero") << "1.x.5" << "1.0.5" << 0;
        QTest::newRow("over 32 bits is zero") << "1.4294967296" << "1.0" << 0;
        QTest::newRow("over 31 bits is zero") << "1.2147483648" << "1.0" << 0;
        QTest::newRow("largest part") << "1.2147483647" << "1.2147483646" << 1;
        QTest::newRow("whitespace trimmed") << " 1.3 " << "1.2.9" << 1;
        QTest::newRow("empty is 0.0.0") << "" << "0" << 0;
    }

    // Checking both orders proves the comparison is antisymmetric, so each row needs only one
    // direction.
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(UpdateCheckService::compareVersions(a, b), expected);
        QCOMPARE(UpdateCheckService::compareVersions(b, a), -expected);
    }

    // Rows give the version, URL and digest of an offer and whether isValid accepts it; the digest
    // check ignores case, the scheme check ignores case, and plain http is allowed only for
    // loopback hosts.
    void isValid_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<bool>("valid");
        const QString https = QStringLiteral("https://dl.example/p.zip");
        QTest::newRow("complete") << "1.1.0" << https << kDigest << true;
        QTest::newRow("upper-case digest") << "1.1.0" << https << kDigest.toUpper() << true;
        QTest::newRow("HTTPS scheme") << "1.1.0" << "HTTPS://dl.example/p.zip" << kDigest << true;
        QTest::newRow("pre-release and build") << "2.0.0-rc.1+build-7" << https << kDigest << true;
        // The digest must have exactly 64 digits: one fewer or one more fails.
        QTest::newRow("63 digits") << "1.1.0" << https << kDigest.left(63) << false;
        QTest::newRow("65 digits") << "1.1.0" << https << kDigest + QLatin1Char('a') << false;
        QTest::newRow("not hex") << "1.1.0" << https << QString(kDigest).replace(0, 1, QStringLiteral("g")) << false;
        QTest::newRow("http elsewhere") << "1.1.0" << "http://dl.example/p.zip" << kDigest << false;
        QTest::newRow("http loopback v4") << "1.1.0" << "http://127.0.0.1:8080/p.zip" << kDigest << true;
        QTest::newRow("http loopback v4 range") << "1.1.0" << "http://127.1.2.3/p.zip" << kDigest << true;
        QTest::newRow("http loopback v6") << "1.1.0" << "http://[::1]:8080/p.zip" << kDigest << true;
        QTest::newRow("http localhost") << "1.1.0" << "http://LocalHost:8080/p.zip" << kDigest << true;
        // The host is compared whole, so a name that only begins with a loopback address or with
        // localhost is refused.
        QTest::newRow("loopback look-alike") << "1.1.0" << "http://127.0.0.1.evil.example/p.zip" << kDigest << false;
        QTest::newRow("localhost look-alike") << "1.1.0" << "http://localhost.evil.example/p.zip" << kDigest << false;
        QTest::newRow("ftp") << "1.1.0" << "ftp://dl.example/p.zip" << kDigest << false;
        QTest::newRow("no url") << "1.1.0" << "" << kDigest << false;
        QTest::newRow("no version") << "" << https << kDigest << false;
        // Versions become directory names under updatesRoot, so path parts, separators, shell
        // characters and non-ASCII digits must make the offer invalid.
        QTest::newRow("parent path") << "../../x" << https << kDigest << false;
        QTest::newRow("dot dot") << ".." << https << kDigest << false;
        QTest::newRow("shell list") << "1.0;rm -rf ~" << https << kDigest << false;
        QTest::newRow("substitution") << "$(id)" << https << kDigest << false;
        QTest::newRow("slash") << "1.1/2" << https << kDigest << false;
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("1.\u0661") << https << kDigest << false;
        // "1.0-" plus 60 letters is 64 characters, the longest accepted; 61 letters gives 65 and
        // fails.
        QTest::newRow("64 characters") << QStringLiteral("1.0-") + QString(60, QLatin1Char('a')) << https << kDigest << true;
        QTest::newRow("65 characters") << QStringLiteral("1.0-") + QString(61, QLatin1Char('a')) << https << kDigest << false;
    }

    // Each row is checked again with enabled false, which must fail whatever the other fields
    // hold.
    void isValid()
    {
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, digest);
        QFETCH(bool, valid);
        QCOMPARE(offer(version, url, digest).isValid(), valid);
        AppUpdateInfo disabled = offer(version, url, digest);
        disabled.enabled = false;
        QVERIFY(!disabled.isValid());
    }

    // fromJson trims every string, lower-cases the digest, truncates a fractional file_size
    // (1234.9 gives 1234), turns list entries to text and drops empty ones (5 becomes "5"), and
    // leaves a notes field that is not an array empty; an empty object gives a disabled offer.
    void manifestFields()
    {
        const QJsonObject manifest = QJsonDocument::fromJson(
            "{\"enabled\": true, \"force_update\": true, \"latest_version\": \"  1.2.3 \","
            " \"download_url\": \" https://dl.example/a b.zip \", \"sha256\": \" ABCDEF \","
            " \"file_size\": 1234.9, \"notes_zh\": [\"  \u4e00 \", \"\", 5, \"\u4e8c\"],"
            " \"notes_en\": \"not a list\"}")
                                         .object();
        const AppUpdateInfo info = AppUpdateInfo::fromJson(manifest);
        QVERIFY(info.enabled);
        QVERIFY(info.forceUpdate);
        QCOMPARE(info.latestVersion, QStringLiteral("1.2.3"));
        QCOMPARE(info.downloadUrl.host(), QStringLiteral("dl.example"));
        QCOMPARE(info.sha256, QStringLiteral("abcdef"));
        QCOMPARE(info.fileSize, 1234);
        QCOMPARE(info.notesZh, (QStringList{QStringLiteral("一"), QStringLiteral("5"), QStringLiteral("二")}));
        QVERIFY(info.notesEn.isEmpty());
        QVERIFY(!AppUpdateInfo::fromJson(QJsonObject()).enabled);
    }

    // file_size is kept only when it is a JSON number with a whole, non-negative value no larger
    // than 2^53; negative, huge, just above 2^53 or given as text, it becomes 0.
    void fileSize_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("size");
        QTest::newRow("absent") << QByteArray("{}") << qint64(0);
        QTest::newRow("whole") << QByteArray("{\"file_size\": 20971520}") << qint64(20971520);
        QTest::newRow("negative") << QByteArray("{\"file_size\": -5}") << qint64(0);
        QTest::newRow("huge") << QByteArray("{\"file_size\": 1e300}") << qint64(0);
        QTest::newRow("above 2^53") << QByteArray("{\"file_size\": 9007199254740994}") << qint64(0);
        QTest::newRow("2^53") << QByteArray("{\"file_size\": 9007199254740992}") << qint64(9007199254740992);
        QTest::newRow("text") << QByteArray("{\"file_size\": \"100\"}") << qint64(0);
    }

    void fileSize()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, size);
        QCOMPARE(AppUpdateInfo::fromJson(QJsonDocument::fromJson(json).object()).fileSize, size);
    }

    // Columns: running version, version to keep, staged directories created, and what must remain
    // after pruneUpdateStaging.
    void pruning_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("keep");
        QTest::addColumn<QStringList>("staged");
        QTest::addColumn<QStringList>("remaining");
        const QStringList staged{"0.9.0", "1.0.0", "1.1.0", "1.10.0-beta", "1.2.0"};
        // With no version to keep, staged versions not newer than the running one go, and of the
        // newer ones only the highest stays: 1.10.0-beta beats 1.2.0 and 1.1.0 because 10 > 2 > 1,
        // and its pre-release suffix is ignored.
        QTest::newRow("newest pending stays") << "1.0.0" << "" << staged << QStringList{"1.10.0-beta"};
        // A version to keep removes every other one, newer versions included.
        QTest::newRow("only the target stays") << "1.0.0" << "1.1.0" << staged << QStringList{"1.1.0"};
        QTest::newRow("installed and older go") << "1.2.0" << "" << QStringList{"1.1.0", "1.2.0"} << QStringList{};
        QTest::newRow("one pending stays") << "1.0.0" << "" << QStringList{"1.1.0"} << QStringList{"1.1.0"};
        // An empty running version compares as 0.0.0, so both staged versions are pending and 0.2
        // is the one kept.
        QTest::newRow("no current version") << "" << "" << QStringList{"0.1", "0.2"} << QStringList{"0.2"};
    }

    void pruning()
    {
        QFETCH(QString, current);
        QFETCH(QString, keep);
        QFETCH(QStringList, staged);
        QFETCH(QStringList, remaining);
        QCoreApplication::setApplicationVersion(current);
        // Constructed before the files exist, so the pruning a new service does on its own (see
        // constructionPrunesOldVersions) sees an empty root and only the explicit call below
        // decides.
        UpdateCheckService service;
        for (const QString &version : staged)
            writeFile(UpdateCheckService::partPath(version), "x");
        service.pruneUpdateStaging(keep);
        QCOMPARE(stagedVersions(), remaining);
    }

    // A new service prunes by itself: 1.0.0 equals the running version and is removed, 1.1.0 is
    // newer and stays.
    void constructionPrunesOldVersions()
    {
        writeFile(UpdateCheckService::partPath(QStringLiteral("1.0.0")), "installed");
        writeFile(UpdateCheckService::partPath(QStringLiteral("1.1.0")), "pending");
        UpdateCheckService service;
        QCOMPARE(stagedVersions(), QStringList{QStringLiteral("1.1.0")});
    }

    // An invalid offer fails synchronously with the incomplete-offer message before any directory
    // is made, so the version "../../x" never reaches the file system.
    void invalidOfferIsRefusedWithoutDirectory()
    {
        UpdateCheckService service;
        QSignalSpy failed(&service, &UpdateCheckService::downloadFailed);
        service.startDownload(offer(QStringLiteral("../../x")));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("更新信息不完整。"));
        QVERIFY(!service.isDownloading());
        // The path that version would have named, outside updatesRoot, must not exist.
        QVERIFY(!QFileInfo::exists(UpdateCheckService::updatesRoot() + QStringLiteral("/../../x")));
        QVERIFY(stagedVersions().isEmpty());
    }

    // A package whose part file is already complete goes to the installation without a request;
    // every way the installation can stop is checked here, none of them starts anything.
    void installationStops_data()
    {
        // Columns: package layout, how the digest is given, whether tar can be found, whether an
        // export reports running, which failure signal is expected, the start of its message, and
        // whether the zip stays.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("digest"); // "right", "upper", "wrong"
        QTest::addColumn<bool>("noTar");
        QTest::addColumn<bool>("exporting");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("packageStays");
        // A digest mismatch counts as a download failure and deletes the file; every other row is
        // an apply failure that keeps the verified zip for a later try.
        QTest::newRow("wrong digest") << "folder" << "wrong" << false << false << "downloadFailed"
                                      << "更新包校验失败，已删除损坏文件。SHA-256 不匹配。" << false;
        // The zip holds an entry that points into the parent directory; extraction refuses it and
        // the message has to name the entry after the prefix.
        QTest::newRow("parent entry") << "dotdot" << "right" << false << false << "applyFailed"
                                      << "解压失败：" << true;
        // The executable sits two folders down, where it is not looked for; the digest in capitals
        // still verifies, since the comparison ignores case.
        QTest::newRow("two levels deep, digest in capitals")
            << "deep" << "upper" << false << false << "applyFailed"
            << "更新包内容无效：未找到 TovalySoft.exe。" << true;
        QTest::newRow("no bsdtar") << "folder" << "right" << true << false << "applyFailed"
                                   << "解压失败：无法启动 tar。" << true;
        QTest::newRow("export running") << "folder" << "right" << false << true << "applyFailed"
                                        << "正在导出视频，请在导出完成后再安装更新。" << true;
    }

    void installationStops()
    {
        QFETCH(QString, layout);
        QFETCH(QString, digest);
        QFETCH(bool, noTar);
        QFETCH(bool, exporting);
        QFETCH(QString, signal);
        QFETCH(QString, text);
        QFETCH(bool, packageStays);

        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("Tovaly.zip"));
        const QString exe = UpdateCheckService::payloadExecutableName();
        QString error;
        // The layout the installer expects: the executable inside one top-level folder.
        if (layout == QLatin1String("folder")) {
            writeFile(work.filePath(QStringLiteral("pkg/TovalySoft-1.1.0/") + exe), "program");
            error = update_test::makeZip(work.filePath(QStringLiteral("pkg")), {QStringLiteral("TovalySoft-1.1.0")}, zip);
        } else if (layout == QLatin1String("deep")) {
            writeFile(work.filePath(QStringLiteral("pkg/a/b/") + exe), "program");
            error = update_test::makeZip(work.filePath(QStringLiteral("pkg")), {QStringLiteral("a")}, zip);
        } else {
            writeFile(work.filePath(QStringLiteral("pkg/evil.txt")), "outside");
            QDir().mkpath(work.filePath(QStringLiteral("pkg/inner")));
            // pkg/inner is the base directory, so the entry "../evil.txt" leads outside it.
            error = update_test::makeZip(work.filePath(QStringLiteral("pkg/inner")), {QStringLiteral("../evil.txt")},
                                         zip, true);
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // A loopback http URL passes isValid; with the complete part file in place it is never
        // fetched.
        AppUpdateInfo info = offer(QStringLiteral("1.1.0"), QStringLiteral("http://127.0.0.1:9/never.zip"),
                                   update_test::sha256Hex(zip));
        if (digest == QLatin1String("upper"))
            info.sha256 = info.sha256.toUpper();
        else if (digest == QLatin1String("wrong"))
            info.sha256 = kDigest;
        // fileSize equals the bytes copied to partPath below.
        info.fileSize = QFileInfo(zip).size();
        const QString part = UpdateCheckService::partPath(info.latestVersion);
        QDir().mkpath(QFileInfo(part).absolutePath());
        QVERIFY(QFile::copy(zip, part));

        // With PATH holding only the work directory no tar can be found; PATH is restored right
        // after startDownload, which has finished the whole attempt by the time it returns.
        const QByteArray savedPath = qgetenv("PATH");
        if (noTar)
            qputenv("PATH", work.path().toUtf8());
        UpdateCheckService service;
        // The service asks this callback before installing; returning true makes it stop with the
        // export message.
        service.setExportRunningCheck([exporting] { return exporting; });
        QSignalSpy downloadFailed(&service, &UpdateCheckService::downloadFailed);
        QSignalSpy applyFailed(&service, &UpdateCheckService::applyFailed);
        QSignalSpy started(&service, &UpdateCheckService::applyStarted);
        service.startDownload(info);
        qputenv("PATH", savedPath);

        QVERIFY(!service.isDownloading());
        QCOMPARE(started.size(), 0);
        // References pick the spy that must fire once and the one that must stay silent, so both
        // counts are checked.
        QSignalSpy &expected = signal == QLatin1String("downloadFailed") ? downloadFailed : applyFailed;
        QSignalSpy &other = signal == QLatin1String("downloadFailed") ? applyFailed : downloadFailed;
        QCOMPARE(expected.size(), 1);
        QCOMPARE(other.size(), 0);
        const QString message = expected.at(0).at(0).toString();
        QVERIFY2(message.startsWith(text), qPrintable(message));
        if (layout == QLatin1String("dotdot"))
            QVERIFY2(message.contains(QStringLiteral("..")) && message.size() > text.size(), qPrintable(message));

        const QString staging = UpdateCheckService::stagingRoot(info.latestVersion);
        // The complete part is moved to zipPath: the part is gone in every row, and the zip
        // remains except after a digest mismatch.
        QCOMPARE(QFileInfo::exists(UpdateCheckService::zipPath(info.latestVersion)), packageStays);
        QVERIFY(!QFileInfo::exists(part));
        QVERIFY(!QFileInfo::exists(staging + QLatin1Char('/') + UpdateCheckService::applyScriptName()));
        QVERIFY(!QFileInfo::exists(staging + QStringLiteral("/evil.txt")));
        // A wrong digest and a running export both stop before extraction, so no extract directory
        // may exist.
        if (digest == QLatin1String("wrong") || exporting)
            QVERIFY(!QFileInfo::exists(UpdateCheckService::extractDir(info.latestVersion)));
    }

    // A cancel handled while the package is verified, unpacked or about to be installed (the
    // status texts let the dialog's buttons work) stops the installation for good: no script, no
    // quit, nothing unpacked left behind. The package stays, and the next try installs it.
    void cancelStopsInstallation_data()
    {
        QTest::addColumn<QString>("status");  // the status text at which the cancel is arranged
        QTest::addColumn<int>("delayMs");     // -1: queued at once; else a timer of this length
        QTest::addColumn<bool>("slowTar");
        QTest::newRow("during verification") << QStringLiteral("正在校验更新包…") << -1 << false;
        // Only this row slows the extractor, so the 200 ms timer is due while extraction still
        // runs.
        QTest::newRow("during extraction") << QStringLiteral("正在解压更新包…") << 200 << true;
        QTest::newRow("before the script") << QStringLiteral("正在安装并重启…") << -1 << false;
    }

    void cancelStopsInstallation()
    {
        QFETCH(QString, status);
        QFETCH(int, delayMs);
        QFETCH(bool, slowTar);

        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("Tovaly.zip"));
        writeFile(work.filePath(QStringLiteral("pkg/TovalySoft-1.1.0/") + UpdateCheckService::payloadExecutableName()),
                  "program");
        const QString error =
            update_test::makeZip(work.filePath(QStringLiteral("pkg")), {QStringLiteral("TovalySoft-1.1.0")}, zip);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        AppUpdateInfo info = offer(QStringLiteral("1.1.0"), QStringLiteral("http://127.0.0.1:9/never.zip"),
                                   update_test::sha256Hex(zip));
        info.fileSize = QFileInfo(zip).size();
        const QString part = UpdateCheckService::partPath(info.latestVersion);
        QDir().mkpath(QFileInfo(part).absolutePath());
        QVERIFY(QFile::copy(zip, part));

        // An extractor that takes a second, during which the window cannot react.
        const QByteArray savedPath = qgetenv("PATH");
        if (slowTar) {
            // The wrapper runs the real bsdtar after a one-second sleep, so this row needs bsdtar
            // installed.
            const QString real = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
            QVERIFY(!real.isEmpty());
            const QString fake = writeFile(work.filePath(QStringLiteral("bin/bsdtar")),
                                           "#!/bin/sh\nsleep 1\nexec '" + real.toUtf8() + "' \"$@\"\n");
            // Owner execute permission is needed for the wrapper to be run through PATH.
            QFile(fake).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // The wrapper's directory comes first, so it is found before the real bsdtar.
            qputenv("PATH", QFile::encodeName(work.filePath(QStringLiteral("bin"))) + ':' + savedPath);
        }

        UpdateCheckService service;
        // A long quit delay and a starter that only records the program keep the test process
        // alive and launch nothing real.
        service.setQuitDelay(600000);
        QStringList launches;
        service.setDetachedStarter([&launches](const QString &program, const QStringList &) {
            launches << program;
            return true;
        });
        QSignalSpy downloadFailed(&service, &UpdateCheckService::downloadFailed);
        QSignalSpy applyFailed(&service, &UpdateCheckService::applyFailed);
        QSignalSpy started(&service, &UpdateCheckService::applyStarted);
        bool armed = false;
        // Arranges a single cancel the first time the chosen status text is emitted; armed stops
        // later emissions from arranging more.
        connect(&service, &UpdateCheckService::installStatus, this, [&](const QString &text) {
            if (armed || text != status)
                return;
            armed = true;
            // Delivered like a click: through the event loop, not from inside the signal.
            if (delayMs < 0)
                QMetaObject::invokeMethod(&service, &UpdateCheckService::cancelDownload, Qt::QueuedConnection);
            else
                QTimer::singleShot(delayMs, &service, &UpdateCheckService::cancelDownload);
        });
        service.startDownload(info);
        qputenv("PATH", savedPath);

        // armed proves the chosen stage was reached, so the cancel happened there and not earlier.
        QVERIFY(armed);
        QCOMPARE(launches, QStringList());
        QCOMPARE(started.size(), 0);
        QCOMPARE(applyFailed.size(), 0);
        QCOMPARE(downloadFailed.size(), 0);
        const QString staging = UpdateCheckService::stagingRoot(info.latestVersion);
        QVERIFY(!QFileInfo::exists(staging + QLatin1Char('/') + UpdateCheckService::applyScriptName()));
        QVERIFY(!QFileInfo::exists(UpdateCheckService::extractDir(info.latestVersion)));
        // Only the verified zip is left in staging, hidden entries included, so nothing from the
        // stopped run remains.
        QVERIFY(QFileInfo::exists(UpdateCheckService::zipPath(info.latestVersion)));
        QCOMPARE(QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Tovaly.zip")});

        // The next try takes the package it already has and installs it.
        armed = true;
        // armed was set just above, so the status handler arranges no cancel this time; logging is
        // switched on to capture the event line.
        AppLogger::instance()->setEnabled(true);
        QStringList lines;
        const QMetaObject::Connection watch = connect(AppLogger::instance(), &AppLogger::messageLogged, this,
                                                      [&lines](const QString &line) { lines << line; });
        service.startDownload(info);
        disconnect(watch);
        // The second run launches the apply script through /bin/sh via the recording starter,
        // exactly once.
        QCOMPARE(launches, QStringList{QStringLiteral("/bin/sh")});
        QCOMPARE(started.size(), 1);
        QCOMPARE(applyFailed.size(), 0);
        // The event's keys in their documented order.
        QCOMPARE(lines.filter(QStringLiteral("[EVENT] app_update_apply_started {\"version\":\"1.1.0\",\"force\":false}"))
                     .size(),
                 1);
    }

    // The exact bytes a release is signed over: distributors sign the same text.
    void signedMessageAndKey()
    {
        // A fixed tag, the platform, the version, the digest and the force flag are joined with
        // newlines; version and digest are trimmed, the digest lower-cased, and force written as 1
        // or 0.
        QCOMPARE(UpdateSignature::signedMessage(QStringLiteral("linux"), QStringLiteral(" 1.2.0-rc1 "),
                                                QStringLiteral(" ABCDEF0123 "), true),
                 QByteArray("tovaly-update-v2\nlinux\n1.2.0-rc1\nabcdef0123\n1"));
        QCOMPARE(UpdateSignature::signedMessage(QStringLiteral("windows"), QStringLiteral("1.0"), kDigest, false),
                 QByteArray("tovaly-update-v2\nwindows\n1.0\n") + kDigest.toLatin1() + QByteArray("\n0"));
        // A public key must decode to exactly 32 bytes; 31 bytes or text that is not base64 give
        // an empty array.
        QCOMPARE(UpdateSignature::decodePublicKey(QString::fromLatin1(QByteArray(32, 'k').toBase64())),
                 QByteArray(32, 'k'));
        QVERIFY(UpdateSignature::decodePublicKey(QString::fromLatin1(QByteArray(31, 'k').toBase64())).isEmpty());
        QVERIFY(UpdateSignature::decodePublicKey(QStringLiteral("not base64 at all!")).isEmpty());
        // verify fails with an empty signature, and with an empty key even when a 64-byte
        // signature is given.
        QVERIFY(!UpdateSignature::verify(QByteArray(32, 'k'), QStringLiteral("1.0"), kDigest, false, QString()));
        QVERIFY(!UpdateSignature::verify(QByteArray(), QStringLiteral("1.0"), kDigest, false,
                                         QString::fromLatin1(QByteArray(64, 's').toBase64())));
    }

    // Paths reach the script only as arguments, so its text must hold neither updatesRoot nor the
    // application directory; it copies the contents of $src over $dst and then deletes $staging,
    // with "--" ending the options.
    void scriptCarriesNoPath()
    {
        const QString script = UpdateCheckService::applyScriptText();
        QVERIFY(!script.contains(UpdateCheckService::updatesRoot()));
        QVERIFY(!script.contains(QCoreApplication::applicationDirPath()));
        QVERIFY(script.contains(QStringLiteral("cp -R -f -- \"$src/.\" \"$dst/\"")));
        QVERIFY(script.contains(QStringLiteral("rm -rf -- \"$staging\"")));
    }

    // Without a source directory the script exits with code 2, creates no destination and leaves
    // staging in place.
    void scriptGivesUpWithoutSource()
    {
        QTemporaryDir work;
        const QString script = writeFile(work.filePath(QStringLiteral("apply-update.sh")),
                                         UpdateCheckService::applyScriptText().toUtf8());
        const QString staging = work.filePath(QStringLiteral("staging"));
        QDir().mkpath(staging);
        // Arguments after the script: the process id to wait for, then the missing source, the
        // destination, a name and the staging directory.
        QProcess sh;
        // No process has this id, so the script does not wait.
        sh.start(QStringLiteral("/bin/sh"), {script, QStringLiteral("999999999"), work.filePath(QStringLiteral("missing")),
                                             work.filePath(QStringLiteral("dst")), QStringLiteral("TovalySoft"), staging});
        // Bounded at ten seconds so a hanging script fails the test instead of blocking it.
        QVERIFY(sh.waitForFinished(10000));
        QCOMPARE(sh.exitCode(), 2);
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("dst"))));
        QVERIFY(QFileInfo::exists(staging));
    }
};

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication, since the service needs no widgets.
QTEST_GUILESS_MAIN(tst_UpdateCheckService)
#include "tst_updatecheckservice.moc"
