#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "MediaProbe.h"
#include "TestSupport.h"
#include "media/MediaInput.h"
#include "media/MediaReader.h"

class MediaInputTestAccess
{
public:
    // Each time libav asks whether to go on, the answer takes this long (a slow medium).
    static void setSlowAnswerMs(int ms) { MediaInput::s_slowAnswerMs.store(ms); }
};

// The in-process reader against what a file from outside can be: a FIFO nobody writes (it must not
// hold the thread), a name that looks like a URL, a medium that answers slowly (the deadline), and
// made files whose index is fine but whose pictures do not decode (the check of a made file).
namespace {

using tovaly::test::fixturePath;

struct Packet
{
    double time = 0.0;
    qint64 position = 0;
    qint64 size = 0;
    bool key = false;
};

// The video packets of a file as ffprobe lists them.
QList<Packet> videoPackets(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(tovaly::test::realFfprobe(),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                   QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time,pos,size,flags"),
                   QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    QList<Packet> packets;
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return packets;
    const QStringList lines = QString::fromUtf8(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() < 4)
            continue;
        packets.append({fields.at(0).toDouble(), fields.at(2).toLongLong(), fields.at(1).toLongLong(),
                        fields.at(3).contains(QLatin1Char('K'))});
    }
    return packets;
}

// Overwrites the keyframe at or before a time with zeros, as a second writer would leave it; with
// keep > 0 its first and last bytes stay (the picture still announces itself as a keyframe).
bool spoilKeyframeBefore(const QString &path, double time, int keep = 0)
{
    const QList<Packet> packets = videoPackets(path);
    const Packet *chosen = nullptr;
    for (const Packet &packet : packets) {
        if (packet.key && packet.time <= time + 1e-6 && (!chosen || packet.time > chosen->time))
            chosen = &packet;
    }
    QFile file(path);
    if (!chosen || chosen->size <= 2 * keep || !file.open(QIODevice::ReadWrite) || !file.seek(chosen->position + keep))
        return false;
    const qint64 length = chosen->size - 2 * keep;
    return file.write(QByteArray(int(length), '\0')) == length;
}

// Runs a read on another thread; false when it has not returned within the time.
template <typename Read>
bool returnsWithin(int ms, Read read, const QString &fifo)
{
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready)
        return true;
    // Let a reader that is stuck in open() go: a writer comes and leaves at once.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    done.wait();
    return false;
}

} // namespace

class TestMediaReader : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        MediaReader::setTimeoutMs(0);
        MediaInputTestAccess::setSlowAnswerMs(0);
    }

    void defaultDeadlineIsTheProbeProgramsLimit()
    {
        QCOMPARE(MediaReader::timeoutMs(), 20000);
        MediaReader::setTimeoutMs(250);
        QCOMPARE(MediaReader::timeoutMs(), 250);
        MediaReader::setTimeoutMs(-1);
        QCOMPARE(MediaReader::timeoutMs(), 20000);
    }

    // A FIFO that nobody writes: opening it for reading would wait for a writer for ever.
    void fifoNobodyWritesReturnsAnError_data()
    {
        QTest::addColumn<QString>("read");
        QTest::newRow("probe") << QStringLiteral("probe");
        QTest::newRow("check") << QStringLiteral("check");
        QTest::newRow("keyframes") << QStringLiteral("keyframes");
    }

    void fifoNobodyWritesReturnsAnError()
    {
        QFETCH(QString, read);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("stalled.mp4"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        MediaReader::setTimeoutMs(300);
        QString error;
        bool valid = true;
        QElapsedTimer clock;
        clock.start();
        const bool returned = returnsWithin(
            5000,
            [&] {
                if (read == QLatin1String("probe")) {
                    valid = MediaReader::probe(fifo, &error).valid;
                } else if (read == QLatin1String("check")) {
                    QString decodeError;
                    valid = MediaReader::probeAndDecode(fifo, &error, &decodeError).valid;
                } else {
                    valid = MediaReader::keyframesAround(fifo, {1.0}, &error).constFirst().read;
                }
            },
            fifo);
        QVERIFY2(returned, "the read waited for a writer");
        QVERIFY(clock.elapsed() < 1000);
        QVERIFY(!valid);
        QVERIFY2(error.contains(QLatin1String("not a regular file")), qPrintable(error));
    }

    // A medium that answers, but slowly: each step is given up when its deadline has passed.
    void slowMediumIsGivenUpAtTheDeadline()
    {
        const QString path = fixturePath(QStringLiteral("sample_16x9.mp4"));
        MediaReader::setTimeoutMs(200);
        // Two answers already take longer than a step may.
        MediaInputTestAccess::setSlowAnswerMs(150);
        QString error;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!MediaReader::probe(path, &error).valid);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(error.contains(QLatin1String("no answer within 0.2 s")), qPrintable(error));

        error.clear();
        const QList<MediaReader::KeyframesAround> around = MediaReader::keyframesAround(path, {1.5, 3.5}, &error);
        QVERIFY(!around.constFirst().read);
        QVERIFY2(error.contains(QLatin1String("no answer within")), qPrintable(error));

        // The same file answering at its own speed is read.
        MediaInputTestAccess::setSlowAnswerMs(0);
        error.clear();
        QVERIFY2(MediaReader::probe(path, &error).valid, qPrintable(error));
        QVERIFY(MediaReader::keyframesAround(path, {1.5}, &error).constFirst().hasPrevious);
    }

    // A name is a local file name, never a URL.
    void urlsAreNotFetched_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:9/clip.mp4");
        QTest::newRow("tcp") << QStringLiteral("tcp://127.0.0.1:9");
        QTest::newRow("concat") << QStringLiteral("concat:/etc/hostname");
    }

    void urlsAreNotFetched()
    {
        QFETCH(QString, name);
        QString error;
        QVERIFY(!MediaReader::probe(name, &error).valid);
        QVERIFY(!error.isEmpty());
    }

    // The check of a made file: an intact one decodes at its start, middle and end.
    void intactFileDecodesThroughout()
    {
        QString error;
        QString decodeError = QStringLiteral("not run");
        const MediaProbeInfo info =
            MediaReader::probeAndDecode(fixturePath(QStringLiteral("sample_16x9.mp4")), &error, &decodeError);
        QVERIFY2(info.valid, qPrintable(error));
        QVERIFY2(decodeError.isEmpty(), qPrintable(decodeError));
        QCOMPARE(info.displaySize(), QSize(320, 180));
        QCOMPARE(MediaReader::checkTimes(6.0), (QList<double>{0.0, 3.0, 5.9}));
        QCOMPARE(MediaReader::checkTimes(0.0), QList<double>{0.0});
    }

    // Files whose index reads fine (the probe alone passes them) but whose pictures are gone.
    void damagedFileFailsTheCheck_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("start") << QStringLiteral("start");
        QTest::newRow("middle") << QStringLiteral("middle");
        QTest::newRow("end") << QStringLiteral("end");
        QTest::newRow("inside the middle picture") << QStringLiteral("inside");
        QTest::newRow("cut short") << QStringLiteral("cut short");
    }

    void damagedFileFailsTheCheck()
    {
        QFETCH(QString, damage);
        if (tovaly::test::realFfmpeg().isEmpty())
            QSKIP("no ffmpeg on this system");
        QTemporaryDir dir;
        // As an export writes it: the index at the front.
        const QString path = dir.filePath(QStringLiteral("made.mp4"));
        QCOMPARE(QProcess::execute(tovaly::test::realFfmpeg(),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                    fixturePath(QStringLiteral("sample_16x9.mp4")), QStringLiteral("-c"),
                                    QStringLiteral("copy"), QStringLiteral("-movflags"), QStringLiteral("+faststart"),
                                    path}),
                 0);
        QString error;
        const MediaProbeInfo intact = MediaReader::probe(path, &error);
        QVERIFY2(intact.valid, qPrintable(error));
        const QList<double> times = MediaReader::checkTimes(intact.videoDuration);
        QCOMPARE(times.size(), 3);
        if (damage == QLatin1String("cut short")) {
            QFile file(path);
            QVERIFY(file.resize(file.size() * 6 / 10));
        } else {
            const double at = damage == QLatin1String("start")                                         ? times.at(0)
                              : damage == QLatin1String("middle") || damage == QLatin1String("inside") ? times.at(1)
                                                                                                      : times.at(2);
            QVERIFY(spoilKeyframeBefore(path, intact.startTime + at, damage == QLatin1String("inside") ? 300 : 0));
        }
        // The header still reads: a check that only probes passes the file.
        QVERIFY2(MediaReader::probe(path, &error).valid, qPrintable(error));
        QString decodeError;
        const MediaProbeInfo checked = MediaReader::probeAndDecode(path, &error, &decodeError);
        QVERIFY(checked.valid);
        QVERIFY2(!decodeError.isEmpty(), "the damaged file passed");
        QVERIFY2(decodeError.startsWith(path + QStringLiteral(": ")), qPrintable(decodeError));
    }
};

QTEST_GUILESS_MAIN(TestMediaReader)
#include "tst_mediareader.moc"
