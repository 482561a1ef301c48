// The check and the resumable download against the loopback stand-in, with its faults.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "LocalService.h"
#include "TestSupport.h"
#include "diagnostics/AppLogger.h"
#include "UpdatePackages.h"
#include "update/UpdateCheckService.h"
#include "update/UpdateSignature.h"

#include <sodium.h>

using namespace tovaly::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// kPackageSize is 20971520 bytes. With 8 MiB chunks it splits into ranges 0-8388607,
// 8388608-16777215 and 16777216-20971519, and the last range is 4 MiB long.
constexpr qint64 kPackageSize = 20 * kMiB;

struct SigningKey
{
    QByteArray seed;      // what the stand-in signs with
    QByteArray publicKey; // what the application checks with
};

// A key made for this run only, the way a maker makes one offline.
SigningKey makeSigningKey()
{
    SigningKey key;
    // If libsodium cannot initialise, both arrays come back empty; callers catch that by checking
    // that publicKey has 32 bytes.
    if (sodium_init() < 0)
        return key;
    key.seed.resize(crypto_sign_SEEDBYTES);
    randombytes_buf(key.seed.data(), static_cast<size_t>(key.seed.size()));
    key.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    // The secret key is only needed here to fill the public key and is dropped on return;
    // signatureNamesThePlatform derives it again from the seed when it has to sign.
    QByteArray secret(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(key.publicKey.data()),
                             reinterpret_cast<unsigned char *>(secret.data()),
                             reinterpret_cast<const unsigned char *>(key.seed.constData()));
    return key;
}

// Lists the version directories staged under the updates root, sorted by name. An empty list means
// a check or a refused download left nothing on disk.
QStringList stagedVersions()
{
    return QDir(UpdateCheckService::updatesRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class tst_UpdateDownload : public QObject
{
    Q_OBJECT

private:
    LocalService m_service;
    // Filled once in initTestCase, it is the reference for seeding part files and for comparing
    // the bytes kept after a failure.
    QByteArray m_package; // the bytes the stand-in serves for the 20 MiB offer

    bool offer(const QJsonObject &manifest) const
    {
        return m_service.control("POST", QStringLiteral("/_control/update"), manifest).status == 200;
    }

    // The default offer is version 1.1.0, checked against the application version 1.0.0, with 20
    // MiB of generated bytes. A failing QVERIFY here returns only from this helper.
    void offerPackage()
    {
        QVERIFY(offer({{QStringLiteral("latest_version"), QStringLiteral("1.1.0")},
                       {QStringLiteral("generate_bytes"), double(kPackageSize)}}));
    }

    // The offer as the client sees it after a user check.
    AppUpdateInfo checkedOffer(UpdateCheckService &service)
    {
        // The spy is attached before the check starts, so a checkFinished emitted during the call
        // is not missed.
        QSignalSpy finished(&service, &UpdateCheckService::checkFinished);
        service.checkForUpdate(true);
        // Argument 0 of checkFinished says whether an update is available and argument 1 carries
        // the AppUpdateInfo. On a timeout or when there is no update, a default AppUpdateInfo is
        // returned, which callers reject with isValid().
        if (!finished.wait(15000) || !finished.at(0).at(0).toBool())
            return AppUpdateInfo();
        return finished.at(0).at(1).value<AppUpdateInfo>();
    }

    QStringList ranges() const
    {
        QStringList list;
        const QJsonArray requests = m_service.requests(QStringLiteral("download"));
        for (const QJsonValue &r : requests)
            list.append(r.toObject().value(QStringLiteral("headers")).toObject().value(QStringLiteral("range")).toString());
        return list;
    }

    // Writes the part file for the offered version ahead of time, as if an earlier download had
    // stopped there, so that startDownload resumes from its end.
    static void seedPart(const AppUpdateInfo &info, const QByteArray &bytes)
    {
        writeFile(UpdateCheckService::partPath(info.latestVersion), bytes);
    }

    // The package counts as downloaded once the installation got past verification: these
    // packages are no zip, so extraction is the step that stops.
    static bool waitForVerifiedPackage(QSignalSpy &applyFailed, const AppUpdateInfo &info)
    {
        // Waits up to 30 s for the first applyFailed. Its text must start with the
        // extraction-failure prefix, and the zip must hash to the offered sha256; together these
        // show the whole package arrived and passed verification.
        if (!QTest::qWaitFor([&] { return applyFailed.size() > 0; }, 30000))
            return false;
        return applyFailed.at(0).at(0).toString().startsWith(QStringLiteral("解压失败："))
            && update_test::sha256Hex(UpdateCheckService::zipPath(info.latestVersion)) == info.sha256;
    }

private slots:
    void initTestCase()
    {
        isolateHome();
        // Test mode points the standard locations at test-specific directories, so the updates
        // root used here is not a real user's.
        QStandardPaths::setTestModeEnabled(true);
        // 1.0.0 is the baseline every offer is compared with: 1.1.0 is newer, 1.0.0 is the same
        // and 0.9 is older.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        // The service reads its base URL from this variable. checkWithoutServiceAddress unsets it,
        // which is why init sets it again before each test.
        qputenv("TOVALY_API_BASE_URL", m_service.apiBaseUrl().toUtf8());
        offerPackage();
        UpdateCheckService service;
        const AppUpdateInfo info = checkedOffer(service);
        QVERIFY(info.isValid());
        m_package = m_service.request("GET", info.downloadUrl.path()).body;
        QCOMPARE(m_package.size(), kPackageSize);
    }

    void init()
    {
        // Every test starts with no staged versions or part files, no faults, an empty request log
        // and the default 20 MiB offer, so the result does not depend on the order tests run in.
        QDir(UpdateCheckService::updatesRoot()).removeRecursively();
        QVERIFY(m_service.clearFaults());
        m_service.clearRequests();
        qputenv("TOVALY_API_BASE_URL", m_service.apiBaseUrl().toUtf8());
        offerPackage();
    }

    void checkOutcomes_data()
    {
        QTest::addColumn<QJsonObject>("manifest"); // replaces the offer when not empty
        QTest::addColumn<QJsonObject>("fault");    // on the manifest route when not empty
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("hasUpdate");
        QTest::addColumn<QString>("failure"); // a user check's text (prefix)

        // Builds a 1 KiB offer for a given version string; none of these rows downloads, so the
        // size only has to be valid.
        const auto version = [](const QString &v) {
            return QJsonObject{{QStringLiteral("latest_version"), v}, {QStringLiteral("generate_bytes"), 1024}};
        };
        // Each case becomes two rows, one silent check and one user check, named for example
        // "newer, user" or "63 digits, silent".
        struct Case
        {
            const char *name;
            QJsonObject manifest;
            QJsonObject fault;
            bool hasUpdate;
            QString failure;
        };
        QJsonObject httpElsewhere = version(QStringLiteral("1.1.0"));
        httpElsewhere.insert(QStringLiteral("download_url"), QStringLiteral("http://dl.example/TovalySoft.zip"));
        // A digest one hex digit short of the 64 that SHA-256 needs is expected to make the offer
        // invalid.
        QJsonObject shortDigest = version(QStringLiteral("1.1.0"));
        shortDigest.insert(QStringLiteral("sha256"), QString(63, QLatin1Char('a')));
        QJsonObject disabled = version(QStringLiteral("1.1.0"));
        disabled.insert(QStringLiteral("enabled"), false);
        // Bad version strings, a disabled offer, a foreign URL and a short digest all end as "no
        // update" without an error. Only the three server-failure rows carry a failure text, and
        // it is expected only for user checks.
        const QList<Case> cases{
            {"newer", version(QStringLiteral("1.1.0")), {}, true, {}},
            {"same", version(QStringLiteral("1.0.0")), {}, false, {}},
            {"older", version(QStringLiteral("0.9")), {}, false, {}},
            {"disabled", disabled, {}, false, {}},
            {"parent path", version(QStringLiteral("../../x")), {}, false, {}},
            {"dot dot", version(QStringLiteral("..")), {}, false, {}},
            {"shell list", version(QStringLiteral("1.0;rm -rf ~")), {}, false, {}},
            {"substitution", version(QStringLiteral("$(id)")), {}, false, {}},
            {"http elsewhere", httpElsewhere, {}, false, {}},
            {"63 digits", shortDigest, {}, false, {}},
            {"not JSON", {}, {{QStringLiteral("status"), 200}, {QStringLiteral("body"), QStringLiteral("<html>hi</html>")}},
             false, QStringLiteral("检查更新失败。")},
            {"ok false", {}, {{QStringLiteral("status"), 200},
                              {QStringLiteral("body"), QJsonObject{{QStringLiteral("ok"), false},
                                                                   {QStringLiteral("error"), QStringLiteral("maintenance")}}}},
             false, QStringLiteral("检查更新失败。")},
            {"server error", {}, {{QStringLiteral("status"), 503}}, false, QStringLiteral("检查更新失败：")},
        };
        for (const Case &c : cases) {
            for (const bool user : {false, true}) {
                QTest::addRow("%s, %s", c.name, user ? "user" : "silent")
                    << c.manifest << c.fault << user << c.hasUpdate << c.failure;
            }
        }
    }

    void checkOutcomes()
    {
        QFETCH(QJsonObject, manifest);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, user);
        QFETCH(bool, hasUpdate);
        QFETCH(QString, failure);
        // An empty manifest keeps the default offer from init, so the fault rows replace the
        // answer to a valid offer.
        if (!manifest.isEmpty())
            QVERIFY(offer(manifest));
        // The fault makes the manifest route answer with the given status and body instead of the
        // offer.
        if (!fault.isEmpty())
            QVERIFY(m_service.setFault(QStringLiteral("api/app/update"), fault));

        UpdateCheckService service;
        QSignalSpy finished(&service, &UpdateCheckService::checkFinished);
        QSignalSpy failed(&service, &UpdateCheckService::checkFailed);
        service.checkForUpdate(user);
        // The check runs asynchronously: isChecking is true right after the call and false once
        // exactly one of the two signals has arrived.
        QVERIFY(service.isChecking());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + failed.size(), 1, 15000);
        QVERIFY(!service.isChecking());
        // A silent check never reports a failure; for the server-failure rows run silently, the
        // expected result is checkFinished with no update. A user failure must also carry true as
        // its second argument.
        if (user && !failure.isEmpty()) {
            QCOMPARE(failed.size(), 1);
            QVERIFY2(failed.at(0).at(0).toString().startsWith(failure), qPrintable(failed.at(0).at(0).toString()));
            QCOMPARE(failed.at(0).at(1).toBool(), true);
        } else {
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.at(0).at(0).toBool(), hasUpdate);
            QCOMPARE(finished.at(0).at(2).toBool(), user);
        }
        // Exactly one manifest request and no download request are allowed, because a check on its
        // own never starts a download or stages anything.
        QCOMPARE(m_service.requests(QStringLiteral("api/app/update")).size(), 1);
        QVERIFY(m_service.requests(QStringLiteral("download")).isEmpty());
        QVERIFY(stagedVersions().isEmpty());
    }

    // With a configured key only an offer signed with it counts; the stand-in signs with a key
    // made for this test. Without a key the offer is taken as before.
    // A release signed for another system does not verify here, whatever else it matches.
    void signatureNamesThePlatform()
    {
        const SigningKey key = makeSigningKey();
        QVERIFY(key.publicKey.size() == 32);
        // The secret key is rebuilt from the same seed so the test can sign messages itself; the
        // same seed always yields the same keypair.
        QByteArray secret(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
        QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
        crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                                 reinterpret_cast<unsigned char *>(secret.data()),
                                 reinterpret_cast<const unsigned char *>(key.seed.constData()));
        // 64 hex digits form a well-formed SHA-256 digest; only its binding into the signed
        // message matters here.
        const QString digest(64, QLatin1Char('a'));
        // Signs the exact message UpdateSignature builds for a platform, version 2.0.0, this
        // digest and a non-forced update, and returns it base64-encoded as a manifest would carry
        // it.
        const auto signFor = [&](const QString &platform) {
            const QByteArray message = UpdateSignature::signedMessage(platform, QStringLiteral("2.0.0"), digest, false);
            QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
            crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                                 reinterpret_cast<const unsigned char *>(message.constData()),
                                 static_cast<unsigned long long>(message.size()),
                                 reinterpret_cast<const unsigned char *>(secret.constData()));
            return QString::fromLatin1(signature.toBase64());
        };
        const QString here = UpdateSignature::platformName();
        // The same signature checked as a forced update fails, because the force flag is part of
        // the signed message.
        QVERIFY(UpdateSignature::verify(key.publicKey, QStringLiteral("2.0.0"), digest, false, signFor(here)));
        QVERIFY(!UpdateSignature::verify(key.publicKey, QStringLiteral("2.0.0"), digest, true, signFor(here)));
        // Every known platform name other than the current one must fail verification, so a
        // release signed for another system is refused here.
        for (const QString &elsewhere : {QStringLiteral("windows"), QStringLiteral("macos"), QStringLiteral("linux")}) {
            if (elsewhere != here)
                QVERIFY(!UpdateSignature::verify(key.publicKey, QStringLiteral("2.0.0"), digest, false,
                                                 signFor(elsewhere)));
        }
    }

    void signedOffers_data()
    {
        QTest::addColumn<QString>("signer"); // "ours", "other", "none", "other version", "garbage"
        QTest::addColumn<bool>("keyConfigured");
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("accepted");
        // Each tuple holds the signer, whether a key is configured and whether the offer is
        // accepted. With a key, only "ours" passes; without one, both unsigned and foreign-signed
        // offers pass.
        const QList<std::tuple<const char *, bool, bool>> cases{
            {"ours", true, true},           {"other", true, false},
            {"none", true, false},          {"other version", true, false},
            {"garbage", true, false},       {"made forced", true, false},
            {"none", false, true},
            {"other", false, true},
        };
        // Each case runs once as a silent check and once as a user check.
        for (const auto &[signer, configured, accepted] : cases) {
            for (const bool user : {false, true}) {
                QTest::addRow("%s, key %s, %s", signer, configured ? "set" : "unset", user ? "user" : "silent")
                    << QString::fromLatin1(signer) << configured << user << accepted;
            }
        }
    }

    void signedOffers()
    {
        QFETCH(QString, signer);
        QFETCH(bool, keyConfigured);
        QFETCH(bool, user);
        QFETCH(bool, accepted);
        // Fresh keys are made for each row. Only ours.publicKey is ever configured on the client,
        // so "other" stands for a signer the client does not know.
        const SigningKey ours = makeSigningKey();
        const SigningKey other = makeSigningKey();
        QVERIFY(ours.publicKey.size() == 32 && other.publicKey.size() == 32);
        QJsonObject manifest{{QStringLiteral("latest_version"), QStringLiteral("1.1.0")},
                             {QStringLiteral("generate_bytes"), 1024}};
        if (signer == QLatin1String("ours"))
            manifest.insert(QStringLiteral("signing_key"), QString::fromLatin1(ours.seed.toBase64()));
        else if (signer == QLatin1String("other"))
            manifest.insert(QStringLiteral("signing_key"), QString::fromLatin1(other.seed.toBase64()));
        else if (signer == QLatin1String("garbage"))
            manifest.insert(QStringLiteral("signature"), QStringLiteral("not a signature"));
        if (signer == QLatin1String("other version") || signer == QLatin1String("made forced")) {
            // A genuine signature of another release, or of this one as an optional update,
            // replayed on this offer (a server cannot turn an optional update into a forced one).
            QJsonObject older = manifest;
            // "made forced" keeps version 1.1.0 but sets force_update on the offer under test,
            // while the signature comes from the optional offer; "other version" takes its
            // signature from a 1.0.5 offer instead.
            if (signer == QLatin1String("made forced"))
                manifest.insert(QStringLiteral("force_update"), true);
            else
                older.insert(QStringLiteral("latest_version"), QStringLiteral("1.0.5"));
            older.insert(QStringLiteral("signing_key"), QString::fromLatin1(ours.seed.toBase64()));
            QVERIFY(offer(older));
            const QJsonObject olderManifest =
                QJsonDocument::fromJson(m_service.request("GET", QStringLiteral("/api/app/update")).body).object();
            const QString replayed = olderManifest.value(QStringLiteral("signature")).toString();
            QVERIFY(!replayed.isEmpty());
            manifest.insert(QStringLiteral("signature"), replayed);
        }
        QVERIFY(offer(manifest));

        UpdateCheckService service;
        // An empty key turns verification off, so the rows without a key accept offers whatever
        // their signature.
        service.setUpdatePublicKey(keyConfigured ? ours.publicKey : QByteArray());
        QSignalSpy finished(&service, &UpdateCheckService::checkFinished);
        QSignalSpy failed(&service, &UpdateCheckService::checkFailed);
        AppLogger::instance()->setEnabled(true);
        QStringList lines;
        // The lambda captures lines by reference, so the connection is removed before lines goes
        // out of scope.
        connect(AppLogger::instance(), &AppLogger::messageLogged, this, [&lines](const QString &line) { lines << line; });
        service.checkForUpdate(user);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + failed.size(), 1, 15000);
        disconnect(AppLogger::instance(), &AppLogger::messageLogged, this, nullptr);
        // An accepted offer reports an update and logs no invalid-signature line; the checks below
        // apply only to rejected rows.
        if (accepted) {
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.at(0).at(0).toBool(), true);
            QVERIFY(lines.filter(QStringLiteral("invalid signature")).isEmpty());
            return;
        }
        // A rejected offer fails a user check with the invalid-signature text but looks like "no
        // update" to a silent check. In both cases exactly one log line names the refused version.
        if (user) {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("签名无效。"));
        } else {
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.at(0).at(0).toBool(), false);
        }
        QCOMPARE(lines.filter(QStringLiteral("invalid signature version=1.1.0")).size(), 1);

        // An offer that did not pass is not downloaded either, whoever hands it over.
        const QJsonObject served =
            QJsonDocument::fromJson(m_service.request("GET", QStringLiteral("/api/app/update")).body).object();
        // startDownload verifies the offer again itself: handing it the served manifest fails at
        // once, before returning, with no download request and nothing staged.
        QSignalSpy downloadFailed(&service, &UpdateCheckService::downloadFailed);
        service.startDownload(AppUpdateInfo::fromJson(served));
        QCOMPARE(downloadFailed.size(), 1);
        QCOMPARE(downloadFailed.at(0).at(0).toString(), QStringLiteral("签名无效。"));
        QVERIFY(!service.isDownloading());
        QVERIFY(m_service.requests(QStringLiteral("download")).isEmpty());
        QVERIFY(stagedVersions().isEmpty());
    }

    void checkWithoutServiceAddress()
    {
        // Without the base URL there is nowhere to ask, and both checks below answer before
        // returning, which is why the spies are read without waiting.
        qunsetenv("TOVALY_API_BASE_URL");
        UpdateCheckService service;
        QSignalSpy finished(&service, &UpdateCheckService::checkFinished);
        QSignalSpy failed(&service, &UpdateCheckService::checkFailed);
        service.checkForUpdate(false);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        service.checkForUpdate(true);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("未配置云端地址，无法检查更新。"));
        QVERIFY(m_service.requests().isEmpty());
    }

    void secondCheckWhileRunningIsSkipped()
    {
        // A 300 ms delay keeps the first check running when the second call arrives.
        QVERIFY(m_service.setFault(QStringLiteral("api/app/update"), {{QStringLiteral("delayMs"), 300}}));
        UpdateCheckService service;
        QSignalSpy finished(&service, &UpdateCheckService::checkFinished);
        service.checkForUpdate(false);
        // The user check is dropped while the silent one runs: one finished signal, whose user
        // flag is false, and one manifest request.
        service.checkForUpdate(true);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(2).toBool(), false);
        QCOMPARE(m_service.requests(QStringLiteral("api/app/update")).size(), 1);
    }

    void chunksOfEightMebibytes()
    {
        UpdateCheckService service;
        const AppUpdateInfo info = checkedOffer(service);
        QVERIFY(info.isValid());
        // The size reported by the check equals the 20971520 generated bytes.
        QCOMPARE(info.fileSize, kPackageSize);
        QSignalSpy applyFailed(&service, &UpdateCheckService::applyFailed);
        QSignalSpy progress(&service, &UpdateCheckService::downloadProgress);
        AppLogger::instance()->setEnabled(true);
        QStringList lines;
        // Keeping the connection handle allows this lambda alone to be disconnected before lines
        // goes out of scope.
        const QMetaObject::Connection watch = connect(AppLogger::instance(), &AppLogger::messageLogged, this,
                                                      [&lines](const QString &line) { lines << line; });
        service.startDownload(info);
        QVERIFY(waitForVerifiedPackage(applyFailed, info));
        disconnect(watch);
        // HTTP ranges are inclusive, so 0-8388607 covers the first 8388608 bytes, while the logged
        // events give an exclusive end, 8388608 for the same chunk.
        QCOMPARE(ranges(), (QStringList{"bytes=0-8388607", "bytes=8388608-16777215", "bytes=16777216-20971519"}));
        // Each chunk's event lists its keys in their documented order.
        QCOMPARE(lines.filter(QStringLiteral("[EVENT] app_update_download_start ")),
                 (QStringList{"[EVENT] app_update_download_start {\"version\":\"1.1.0\",\"force\":false,\"offset\":0,\"end\":8388608}",
                              "[EVENT] app_update_download_start {\"version\":\"1.1.0\",\"force\":false,\"offset\":8388608,\"end\":16777216}",
                              "[EVENT] app_update_download_start {\"version\":\"1.1.0\",\"force\":false,\"offset\":16777216,\"end\":20971520}"}));
        // After success the part file is gone, and the last progress signal reports both the
        // received and the total bytes as the package size.
        QVERIFY(!QFileInfo::exists(UpdateCheckService::partPath(info.latestVersion)));
        QCOMPARE(progress.last().at(0).toLongLong(), kPackageSize);
        QCOMPARE(progress.last().at(1).toLongLong(), kPackageSize);
    }

    void serverIgnoringTheFirstRangeGivesOneChunk()
    {
        UpdateCheckService service;
        const AppUpdateInfo info = checkedOffer(service);
        // Because the range is ignored once, the first answer is the whole 20 MiB body; the
        // download takes it as the full package and sends no further request.
        QVERIFY(m_service.setFault(QStringLiteral("download"),
                                   {{QStringLiteral("ignoreRange"), true}, {QStringLiteral("times"), 1}}));
        QSignalSpy applyFailed(&service, &UpdateCheckService::applyFailed);
        service.startDownload(info);
        QVERIFY(waitForVerifiedPackage(applyFailed, info));
        QCOMPARE(ranges(), QStringList{QStringLiteral("bytes=0-8388607")});
    }

    // A resumed download whose chunk request is answered wrongly must neither spoil nor lose
    // the bytes already on disk.
    void resumeSurvivesAWrongAnswer_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("retried"); // automatically; otherwise the user's retry continues
        // Rows whose retried flag is true expect an automatic retry announced through
        // installStatus. The others expect a failure the user retries, an incomplete chunk or a
        // followed redirect.
        QTest::newRow("range ignored") << QJsonObject{{QStringLiteral("ignoreRange"), true}} << true;
        QTest::newRow("range starting elsewhere") << QJsonObject{{QStringLiteral("rangeStart"), 100}} << true;
        // The empty redirect target is filled with the real download URL inside the test, since
        // that URL is only known after the check.
        QTest::newRow("redirect to the same host") << QJsonObject{{QStringLiteral("redirect"), QString()}} << false;
        QTest::newRow("html error page")
            << QJsonObject{{QStringLiteral("status"), 500},
                           {QStringLiteral("body"), QStringLiteral("<html><body>Internal error</body></html>")}}
            << false;
        QTest::newRow("dropped connection") << QJsonObject{{QStringLiteral("drop"), true}} << false;
        QTest::newRow("body cut short") << QJsonObject{{QStringLiteral("truncate"), true}} << false;
    }

    void resumeSurvivesAWrongAnswer()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, retried);
        UpdateCheckService service;
        // A 10 ms retry delay keeps automatic retries quick.
        service.setRetryDelay(10);
        const AppUpdateInfo info = checkedOffer(service);
        QVERIFY(info.isValid());
        const bool redirect = fault.contains(QStringLiteral("redirect"));
        if (redirect)
            fault.insert(QStringLiteral("redirect"), info.downloadUrl.toString());
        // Qt sends a request again by itself once when a kept-alive connection closes unanswered.
        fault.insert(QStringLiteral("times"), fault.contains(QStringLiteral("drop")) ? 2 : 1);
        // The first 8 MiB are already on disk, so the resumed download must first ask for
        // bytes=8388608-16777215.
        seedPart(info, m_package.left(8 * kMiB));
        QVERIFY(m_service.setFault(QStringLiteral("download"), fault));

        QSignalSpy applyFailed(&service, &UpdateCheckService::applyFailed);
        QSignalSpy downloadFailed(&service, &UpdateCheckService::downloadFailed);
        QSignalSpy status(&service, &UpdateCheckService::installStatus);
        service.startDownload(info);
        const QString part = UpdateCheckService::partPath(info.latestVersion);
        if (!retried && !redirect) {
            // A connection that ends early is a failure the user retries, or, when Qt reports the
            // short body as complete, an incomplete chunk retried at once; either way the part
            // file keeps continuing the package and no byte is fetched twice from the start.
            QTRY_VERIFY_WITH_TIMEOUT(downloadFailed.size() + applyFailed.size() > 0, 30000);
            if (downloadFailed.size() > 0) {
                QVERIFY2(downloadFailed.at(0).at(0).toString().startsWith(QStringLiteral("下载失败：")),
                         qPrintable(downloadFailed.at(0).at(0).toString()));
                QFile file(part);
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray kept = file.readAll();
                // The part file may have grown beyond 8 MiB before the failure, but every byte it
                // keeps must still equal the package prefix.
                QVERIFY(kept.size() >= 8 * kMiB);
                QVERIFY(kept == m_package.left(kept.size()));
                file.close();
                // The user's retry, now without faults, must continue from the kept size, so its
                // first range starts at kept.size().
                QVERIFY(m_service.clearFaults());
                m_service.clearRequests();
                service.startDownload(info);
                QVERIFY(waitForVerifiedPackage(applyFailed, info));
                QVERIFY2(ranges().value(0).startsWith(QStringLiteral("bytes=%1-").arg(kept.size())),
                         qPrintable(ranges().join(QLatin1Char(' '))));
                return;
            }
            QVERIFY(waitForVerifiedPackage(applyFailed, info));
            const QStringList asked = ranges();
            for (const QString &range : asked) {
                // Takes the start A of each "bytes=A-B" range; none may fall below 8388608, so the
                // seeded 8 MiB is never fetched again.
                const qint64 first = range.section(QLatin1Char('='), 1).section(QLatin1Char('-'), 0, 0).toLongLong();
                QVERIFY2(first >= 8 * kMiB, qPrintable(asked.join(QLatin1Char(' '))));
            }
            return;
        }
        // For the automatic-retry and redirect rows, the faulty first request and its repeat both
        // ask for the second chunk, and then the third chunk follows: three requests in all.
        QVERIFY(waitForVerifiedPackage(applyFailed, info));
        QCOMPARE(downloadFailed.size(), 0);
        QCOMPARE(ranges().value(0), QStringLiteral("bytes=8388608-16777215"));
        QCOMPARE(ranges().value(1), QStringLiteral("bytes=8388608-16777215"));
        QCOMPARE(ranges().size(), 3);
        // Only automatic retries announce themselves through installStatus.
        if (retried)
            QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("下载中断，正在自动重试…"));
    }

    void fourthStallIsReported()
    {
        UpdateCheckService service;
        service.setRetryDelay(10);
        const AppUpdateInfo info = checkedOffer(service);
        seedPart(info, m_package.left(8 * kMiB));
        // Each range-ignoring answer counts as a stall. Four in a row, the first attempt plus
        // three retries, use up the chunk and bring the stall message.
        QVERIFY(m_service.setFault(QStringLiteral("download"),
                                   {{QStringLiteral("ignoreRange"), true}, {QStringLiteral("times"), 4}}));
        QSignalSpy downloadFailed(&service, &UpdateCheckService::downloadFailed);
        service.startDownload(info);
        QTRY_COMPARE_WITH_TIMEOUT(downloadFailed.size(), 1, 30000);
        QCOMPARE(downloadFailed.at(0).at(0).toString(),
                 QStringLiteral("下载卡住或超时（较长时间没有收到数据）。请检查网络后点「重试」，将从已下载位置继续。"));
        QCOMPARE(ranges().size(), 4);
        // The part file stays at the seeded 8 MiB; nothing from the ignored-range answers is
        // appended.
        QCOMPARE(QFileInfo(UpdateCheckService::partPath(info.latestVersion)).size(), 8 * kMiB);
    }

    void completedChunkRestoresRetries()
    {
        UpdateCheckService service;
        service.setRetryDelay(10);
        const AppUpdateInfo info = checkedOffer(service);
        // Three stalls use up the second chunk's retries; the third chunk starts with all of them.
        seedPart(info, m_package.left(8 * kMiB));
        // Three stalls make the second chunk start four times, the last time with retriesLeft=0.
        // The third chunk then starts at 16777216 with retriesLeft=3, giving five chunk starts in
        // all.
        QVERIFY(m_service.setFault(QStringLiteral("download"),
                                   {{QStringLiteral("ignoreRange"), true}, {QStringLiteral("times"), 3}}));
        AppLogger::instance()->setEnabled(true);
        QStringList chunkStarts;
        // The connection's context is the service, so it ends when service is destroyed at the end
        // of the test.
        connect(AppLogger::instance(), &AppLogger::messageLogged, &service, [&chunkStarts](const QString &line) {
            if (line.contains(QStringLiteral("chunk start")))
                chunkStarts.append(line.mid(line.indexOf(QStringLiteral("offset="))));
        });
        QSignalSpy applyFailed(&service, &UpdateCheckService::applyFailed);
        QSignalSpy downloadFailed(&service, &UpdateCheckService::downloadFailed);
        service.startDownload(info);
        const bool verified = waitForVerifiedPackage(applyFailed, info);
        // Logging is switched off before any check can return from the test early.
        AppLogger::instance()->setEnabled(false);
        QVERIFY(verified);
        QCOMPARE(downloadFailed.size(), 0);
        QCOMPARE(chunkStarts.size(), 5);
        QVERIFY2(chunkStarts.at(3).contains(QStringLiteral("retriesLeft=0")), qPrintable(chunkStarts.at(3)));
        QVERIFY2(chunkStarts.at(4).startsWith(QStringLiteral("offset=16777216")), qPrintable(chunkStarts.at(4)));
        QVERIFY2(chunkStarts.at(4).endsWith(QStringLiteral("retriesLeft=3")), qPrintable(chunkStarts.at(4)));
    }

    void cancelThenRestartResumes()
    {
        UpdateCheckService service;
        const AppUpdateInfo info = checkedOffer(service);
        seedPart(info, m_package.left(8 * kMiB));
        // A 5 s delay keeps the first chunk request open long enough to cancel it.
        QVERIFY(m_service.setFault(QStringLiteral("download"),
                                   {{QStringLiteral("delayMs"), 5000}, {QStringLiteral("times"), 1}}));
        service.startDownload(info);
        QTRY_COMPARE(m_service.requests(QStringLiteral("download")).size(), 1);
        QVERIFY(service.isDownloading());
        // Cancelling takes effect at once and leaves the part file at exactly the seeded 8 MiB.
        service.cancelDownload();
        QVERIFY(!service.isDownloading());
        QCOMPARE(QFileInfo(UpdateCheckService::partPath(info.latestVersion)).size(), 8 * kMiB);

        QVERIFY(m_service.clearFaults());
        m_service.clearRequests();
        QSignalSpy applyFailed(&service, &UpdateCheckService::applyFailed);
        service.startDownload(info);
        QVERIFY(waitForVerifiedPackage(applyFailed, info));
        // The restart resumes at 8388608 instead of starting from zero.
        QCOMPARE(ranges().value(0), QStringLiteral("bytes=8388608-16777215"));
    }

    void completePartNeedsNoRequest()
    {
        UpdateCheckService service;
        const AppUpdateInfo info = checkedOffer(service);
        // A part file that already holds all 20 MiB goes straight to verification without any
        // download request.
        seedPart(info, m_package);
        QSignalSpy applyFailed(&service, &UpdateCheckService::applyFailed);
        service.startDownload(info);
        QVERIFY(waitForVerifiedPackage(applyFailed, info));
        QVERIFY(ranges().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_UpdateDownload)
#include "tst_updatedownload.moc"
