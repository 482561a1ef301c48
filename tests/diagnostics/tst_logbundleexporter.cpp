#include <QtTest>

#include "TestSupport.h"
#include "app/AppSettings.h"
#include "diagnostics/LogBundleExporter.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Log-like text of exactly 'size' bytes: numbered lines of the given tag.
QByteArray logText(qint64 size, char tag)
{
    QByteArray text;
    text.reserve(size);
    int line = 0;
    while (text.size() < size)
        text += QByteArray("[INFO] ") + tag + ' ' + QByteArray::number(line++).rightJustified(8, '0')
                + " some ordinary words of a log line\n";
    text.truncate(size);
    if (!text.isEmpty())
        text[text.size() - 1] = '\n';
    return text;
}

QString writeLog(const QDir &dir, const QString &name, const QByteArray &bytes, int ageSeconds)
{
    const QString path = tovaly::test::writeFile(dir.filePath(name), bytes);
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    return path;
}

QStringList bsdtar(const QStringList &arguments, bool *ok)
{
    QProcess tar;
    tar.start(QStringLiteral("bsdtar"), arguments);
    *ok = tar.waitForFinished(30000) && tar.exitStatus() == QProcess::NormalExit && tar.exitCode() == 0;
    return QString::fromUtf8(tar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// What goes into the feedback log archive, read back with bsdtar: the newest 3 MiB of log text,
// cut at a line, secrets taken out, inside a private directory.
class TestLogBundleExporter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tovaly::test::isolateHome(); }

    void init()
    {
        QVERIFY(m_root.isValid());
        m_logs = QDir(m_root.filePath(QStringLiteral("logs-%1").arg(++m_round)));
        m_temp = QDir(m_root.filePath(QStringLiteral("tmp-%1").arg(m_round)));
        QVERIFY(m_logs.mkpath(QStringLiteral(".")) && m_temp.mkpath(QStringLiteral(".")));
        AppSettings::setGeminiApiKey(QString());
        AppSettings::setAuthIdToken(QString());
        AppSettings::setAuthRefreshToken(QString());
    }

    void slices_data()
    {
        QTest::addColumn<QList<qint64>>("sizes"); // newest first
        QTest::addColumn<QList<qint64>>("limits");
        QTest::newRow("1, 1 and 2 MiB") << QList<qint64>{kMiB, kMiB, 2 * kMiB}
                                        << QList<qint64>{-1, -1, kMiB};
        QTest::newRow("one of 5 MiB") << QList<qint64>{5 * kMiB} << QList<qint64>{3 * kMiB};
        QTest::newRow("exactly the budget, then more") << QList<qint64>{3 * kMiB, 10}
                                                       << QList<qint64>{-1};
        QTest::newRow("small ones") << QList<qint64>{10, 0, 20} << QList<qint64>{-1, -1, -1};
    }

    void slices()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QList<qint64>, limits);
        QStringList names;
        for (int i = 0; i < sizes.size(); ++i) {
            const QString name = QStringLiteral("tovaly_2026-01-0%1.log").arg(9 - i);
            writeLog(m_logs, name, QByteArray(sizes.at(i), 'x'), i * 60);
            names.prepend(name); // the order given must not matter
        }
        names << QStringLiteral("absent.log");
        const QList<LogBundleExporter::LogSlice> slices =
            LogBundleExporter::selectFeedbackLogSlices(m_logs, names);
        QCOMPARE(slices.size(), limits.size());
        for (int i = 0; i < slices.size(); ++i) {
            QCOMPARE(QFileInfo(slices.at(i).path).fileName(), QStringLiteral("tovaly_2026-01-0%1.log").arg(9 - i));
            QCOMPARE(slices.at(i).limit, limits.at(i));
        }
    }

    void archiveHoldsTheNewestText()
    {
        const QByteArray newest = logText(kMiB, 'a');
        const QByteArray middle = logText(kMiB, 'b');
        const QByteArray oldest = logText(2 * kMiB, 'c');
        writeLog(m_logs, QStringLiteral("tovaly_2026-01-09.log"), newest, 0);
        writeLog(m_logs, QStringLiteral("tovaly_2026-01-08.log.1"), middle, 60);
        writeLog(m_logs, QStringLiteral("tovaly_2026-01-07.log"), oldest, 120);
        writeLog(m_logs, QStringLiteral("notes.txt"), "not a log\n", 0);

        QString error;
        const QString archive = LogBundleExporter::createFeedbackArchiveIn(m_logs.path(), m_temp.path(), &error);
        QVERIFY2(!archive.isEmpty(), qPrintable(error));
        QVERIFY(QRegularExpression(QStringLiteral("^tovaly_feedback_logs_\\d{8}_\\d{6}\\.zip$"))
                    .match(QFileInfo(archive).fileName()).hasMatch());

        // A private directory of its own under the temporary root; no staging copy is left.
        const QFileInfo parent(QFileInfo(archive).absolutePath());
        QCOMPARE(QFileInfo(parent.absolutePath()).canonicalFilePath(), QFileInfo(m_temp.path()).canonicalFilePath());
        QVERIFY(parent.fileName().startsWith(QLatin1String("tovaly-feedback-")));
        QCOMPARE(parent.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                         | QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        QCOMPARE(m_temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{parent.fileName()});

        bool ok = false;
        QStringList listed = bsdtar({QStringLiteral("-tf"), archive}, &ok);
        QVERIFY(ok);
        listed.sort();
        QCOMPARE(listed, QStringList({QStringLiteral("tovaly_2026-01-07.log"), QStringLiteral("tovaly_2026-01-08.log.1"),
                                      QStringLiteral("tovaly_2026-01-09.log")}));
        const QDir out(m_root.filePath(QStringLiteral("out-%1").arg(m_round)));
        QVERIFY(out.mkpath(QStringLiteral(".")));
        bsdtar({QStringLiteral("-xf"), archive, QStringLiteral("-C"), out.path()}, &ok);
        QVERIFY(ok);
        QCOMPARE(readAll(out.filePath(QStringLiteral("tovaly_2026-01-09.log"))), newest);
        QCOMPARE(readAll(out.filePath(QStringLiteral("tovaly_2026-01-08.log.1"))), middle);

        // The oldest is cut to the remaining 1 MiB, from the next line start, with the marker.
        const QByteArray cut = readAll(out.filePath(QStringLiteral("tovaly_2026-01-07.log")));
        const qsizetype markerEnd = cut.indexOf('\n') + 1;
        const QByteArray body = cut.mid(markerEnd);
        QCOMPARE(cut.left(markerEnd), QByteArray("... truncated, showing last " + QByteArray::number(body.size())
                                                 + " bytes ...\n"));
        QVERIFY(body.size() <= kMiB && body.size() > kMiB - 100);
        QVERIFY(oldest.endsWith(body));
        QCOMPARE(oldest.at(oldest.size() - body.size() - 1), '\n');

        LogBundleExporter::removeFeedbackArchive(archive);
        QVERIFY(!QFileInfo::exists(parent.absoluteFilePath()));
        QVERIFY(m_temp.isEmpty());
    }

    void secretsAreTakenOut()
    {
        const QByteArray gemini = "gem-key-0123456789";
        const QByteArray idToken = "eyJhbGciOiJSUzI1NiJ9.payload.signature";
        const QByteArray refresh = "refresh-token-abcdefgh";
        AppSettings::setGeminiApiKey(QString::fromLatin1(gemini));
        AppSettings::setAuthIdToken(QString::fromLatin1(idToken));
        AppSettings::setAuthRefreshToken(QString::fromLatin1(refresh));
        AppSettings::setDeepSeekApiKey(QStringLiteral("short")); // too short to be told from a word

        // One secret straddles the first copy block; the file is cut, so another sits in its tail.
        QByteArray text = logText(LogBundleExporter::kCopyBlock - 10, 'a');
        text.chop(1);
        text += " key=" + gemini + " after\n";
        text += "Authorization: Bearer sometoken.with-dots_and~more\n";
        text += logText(3 * kMiB, 'b');
        text += "refresh " + refresh + " token " + idToken + " short\n";
        writeLog(m_logs, QStringLiteral("tovaly_2026-01-09.log"), logText(kMiB / 2, 'n'), 0);
        writeLog(m_logs, QStringLiteral("tovaly_2026-01-08.log"),
                 logText(kMiB / 4, 'm') + "old id " + idToken + "\n", 60);
        writeLog(m_logs, QStringLiteral("tovaly_2026-01-07.log"), text, 120);
        // The block-straddling secret lands in a whole file here:
        writeLog(m_logs, QStringLiteral("tovaly_2026-01-10.log"), text.left(LogBundleExporter::kCopyBlock + 200), -60);

        QString error;
        const QString archive = LogBundleExporter::createFeedbackArchiveIn(m_logs.path(), m_temp.path(), &error);
        QVERIFY2(!archive.isEmpty(), qPrintable(error));
        const QDir out(m_root.filePath(QStringLiteral("out-%1").arg(m_round)));
        QVERIFY(out.mkpath(QStringLiteral(".")));
        bool ok = false;
        bsdtar({QStringLiteral("-xf"), archive, QStringLiteral("-C"), out.path()}, &ok);
        QVERIFY(ok);

        QByteArray all;
        for (const QString &name : out.entryList(QDir::Files))
            all += readAll(out.filePath(name));
        for (const QByteArray &secret : {gemini, idToken, refresh, QByteArray("sometoken")})
            QVERIFY2(!all.contains(secret), secret.constData());
        QVERIFY(all.contains("key=[redacted] after"));
        QVERIFY(all.contains("Authorization: [redacted]\n"));
        QVERIFY(all.contains("refresh [redacted] token [redacted] short\n"));
        QVERIFY(all.contains("old id [redacted]\n"));

        // The marker counts the source bytes, not the shorter scrubbed text.
        const QByteArray cut = readAll(out.filePath(QStringLiteral("tovaly_2026-01-07.log")));
        const QByteArray marker = cut.left(cut.indexOf('\n'));
        const qint64 counted = marker.mid(28, marker.indexOf(" bytes") - 28).toLongLong();
        const qint64 sourceTail = text.size() - text.lastIndexOf(cut.mid(marker.size() + 1, 64));
        QCOMPARE(counted, sourceTail);
        LogBundleExporter::removeFeedbackArchive(archive);
    }

    // A cut inside a line longer than the search window still starts at the next line: the tail
    // of a token without its "Bearer" word would pass the scrubber. A key replaced earlier in the
    // run is taken out like the current one.
    void cutLongLineAndReplacedKey()
    {
        const QByteArray oldKey = "whisper-old-0123456789";
        AppSettings::setWhisperApiKey(QString::fromLatin1(oldKey));
        AppSettings::setWhisperApiKey(QStringLiteral("whisper-new-9876543210"));

        const QByteArray prefix = logText(1000, 'p');
        const QByteArray lead = "Authorization: Bearer ";
        const QByteArray token(10000, 'Q');
        QByteArray tail = "[INFO] old key " + oldKey + " in use\n";
        tail += logText(3 * kMiB - 9901 - tail.size(), 'z');
        // The cut falls 100 bytes into the token, far more than a window away from its end.
        writeLog(m_logs, QStringLiteral("tovaly_2026-01-09.log"), prefix + lead + token + '\n' + tail, 0);

        QString error;
        const QString archive = LogBundleExporter::createFeedbackArchiveIn(m_logs.path(), m_temp.path(), &error);
        QVERIFY2(!archive.isEmpty(), qPrintable(error));
        const QDir out(m_root.filePath(QStringLiteral("out-%1").arg(m_round)));
        QVERIFY(out.mkpath(QStringLiteral(".")));
        bool ok = false;
        bsdtar({QStringLiteral("-xf"), archive, QStringLiteral("-C"), out.path()}, &ok);
        QVERIFY(ok);
        const QByteArray cut = readAll(out.filePath(QStringLiteral("tovaly_2026-01-09.log")));
        const qsizetype markerEnd = cut.indexOf('\n') + 1;
        QCOMPARE(cut.left(markerEnd), QByteArray("... truncated, showing last " + QByteArray::number(tail.size())
                                                 + " bytes ...\n"));
        QVERIFY(!cut.contains(QByteArray(16, 'Q')));
        QVERIFY(!cut.contains(oldKey));
        QVERIFY(cut.mid(markerEnd).startsWith("[INFO] old key [redacted] in use\n"));
        LogBundleExporter::removeFeedbackArchive(archive);
    }

    void failures()
    {
        QString error;
        QVERIFY(LogBundleExporter::createFeedbackArchiveIn(m_logs.filePath(QStringLiteral("absent")), m_temp.path(),
                                                           &error)
                    .isEmpty());
        QCOMPARE(error, QStringLiteral("No log directory yet."));
        writeLog(m_logs, QStringLiteral("other.txt"), "x\n", 0);
        QVERIFY(LogBundleExporter::createFeedbackArchiveIn(m_logs.path(), m_temp.path(), &error).isEmpty());
        QCOMPARE(error, QStringLiteral("No log files yet."));

        writeLog(m_logs, QStringLiteral("tovaly_2026-01-09.log"), logText(1000, 'a'), 0);
        const QString notADirectory = tovaly::test::writeFile(m_root.filePath(QStringLiteral("plain-file")), "x");
        QVERIFY(LogBundleExporter::createFeedbackArchiveIn(m_logs.path(), notADirectory, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("Failed to create temporary staging directory."));
        QVERIFY(m_temp.isEmpty());
    }

private:
    QTemporaryDir m_root;
    QDir m_logs;
    QDir m_temp;
    int m_round = 0;
};

QTEST_GUILESS_MAIN(TestLogBundleExporter)
#include "tst_logbundleexporter.moc"
