/*
 * Exercises the local service's request-parsing and validation helpers by calling them directly
 * and comparing their results with expected values. QtTest runs each private slot in declaration
 * order. A slot with a matching _data slot runs once per row added there, and QFETCH reads that
 * row's columns by name. No state is shared between slots. Inside the fault test, one
 * FaultInjector carries consumed counts from one take call to the next.
 */
#include <QtTest>

#include "AuthRoutes.h"
#include "ByteRange.h"
#include "FaultInjector.h"
#include "FirestoreRoutes.h"
#include "MultipartForm.h"
#include "TranscriptionRoute.h"

// The stand-in service's pure pieces: Range headers, multipart bodies, field paths and masks,
// typed values, fault options, the PKCE challenge and redirect checks, SRT reading.
class tst_LocalServiceParsers final : public QObject
{
    Q_OBJECT

private slots:
    void byteRange_data();
    void byteRange();
    void multipart();
    void fieldPath_data();
    void fieldPath();
    void updateMask();
    void typedValues_data();
    void typedValues();
    void faultOptions();
    void pkceAndRedirects();
    void srt();
};

// Each row gives a Range header and a resource size, then the expected kind and inclusive first
// and last byte. Unsatisfiable rows expect first 0 and last -1. Rows that are malformed, reversed,
// use several ranges or another unit fall back to Whole, never to an error.
void tst_LocalServiceParsers::byteRange_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    // The enum is carried as int so the column needs no metatype registration for ByteRange::Kind.
    const int whole = int(ByteRange::Kind::Whole);
    const int part = int(ByteRange::Kind::Partial);
    const int none = int(ByteRange::Kind::Unsatisfiable);
    QTest::newRow("no header") << QByteArray() << qint64(100) << whole << qint64(0) << qint64(99);
    // With 20971520 bytes (20 MiB), the first 8 MiB chunk ends at 8388607. The last chunk below
    // starts at 16777216 and ends at the final byte, 20971519.
    QTest::newRow("first chunk") << QByteArray("bytes=0-8388607") << qint64(20971520) << part << qint64(0)
                                 << qint64(8388607);
    QTest::newRow("last chunk") << QByteArray("bytes=16777216-20971519") << qint64(20971520) << part
                                << qint64(16777216) << qint64(20971519);
    // An end past the resource is clipped to size - 1, so 500 becomes 99.
    QTest::newRow("end clipped") << QByteArray("bytes=90-500") << qint64(100) << part << qint64(90) << qint64(99);
    QTest::newRow("open end") << QByteArray("bytes=40-") << qint64(100) << part << qint64(40) << qint64(99);
    // A suffix range counts back from the end: the last 10 of 100 bytes gives 100 - 10 = 90
    // through 99.
    QTest::newRow("suffix") << QByteArray("bytes=-10") << qint64(100) << part << qint64(90) << qint64(99);
    // A start equal to the size leaves no bytes to send, so it is unsatisfiable rather than empty.
    QTest::newRow("at the end") << QByteArray("bytes=100-") << qint64(100) << none << qint64(0) << qint64(-1);
    QTest::newRow("past the end") << QByteArray("bytes=150-200") << qint64(100) << none << qint64(0) << qint64(-1);
    QTest::newRow("reversed ignored") << QByteArray("bytes=50-10") << qint64(100) << whole << qint64(0)
                                      << qint64(99);
    QTest::newRow("several ranges") << QByteArray("bytes=0-1,5-6") << qint64(100) << whole << qint64(0)
                                    << qint64(99);
    QTest::newRow("other unit") << QByteArray("items=0-1") << qint64(100) << whole << qint64(0) << qint64(99);
    QTest::newRow("garbage") << QByteArray("bytes=a-b") << qint64(100) << whole << qint64(0) << qint64(99);
}

void tst_LocalServiceParsers::byteRange()
{
    QFETCH(QByteArray, header);
    QFETCH(qint64, size);
    QFETCH(int, kind);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    // The size is passed in because open, suffix and clipped ranges are resolved against it.
    const ByteRange r = ByteRange::parse(header, size);
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(r.first, first);
    QCOMPARE(r.last, last);
}

void tst_LocalServiceParsers::multipart()
{
    // The file part holds an embedded CRLF and a NUL byte, so the parser must split on the
    // boundary line and not on text or string ends.
    static const char raw[] = "--XyZ\r\n"
                            "Content-Type: audio/mpeg\r\n"
                            "Content-Disposition: form-data; name=\"file\"; filename=\"audio.mp3\"\r\n\r\n"
                            "ID3\r\n\0binary\r\n"
                            "--XyZ\r\n"
                            "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
                            "whisper-1\r\n"
                            "--XyZ--\r\n";
    const QByteArray body(raw, sizeof(raw) - 1); // keeps the NUL byte of the file part
    QList<MultipartPart> parts;
    QString error;
    QVERIFY2(MultipartForm::parse("multipart/form-data; boundary=\"XyZ\"", body, &parts, &error), qPrintable(error));
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[0].name, QStringLiteral("file"));
    QCOMPARE(parts[0].fileName, QStringLiteral("audio.mp3"));
    QCOMPARE(parts[0].contentType, QByteArray("audio/mpeg"));
    // The expected 12 bytes are I, D, 3, CR, LF, NUL and the six letters of binary. The CRLF just
    // before the next boundary belongs to the delimiter, not to the data.
    QCOMPARE(parts[0].data, QByteArray("ID3\r\n\0binary", 12));
    QCOMPARE(parts[1].data, QByteArray("whisper-1"));

    // A content type that is not multipart is refused before the body is read.
    QVERIFY(!MultipartForm::parse("application/json", body, &parts, &error));
    // Removing the last 20 bytes drops "whisper-1\r\n" (11 bytes) and "--XyZ--\r\n" (9 bytes). The
    // body then ends after the model part's headers with no closing delimiter. The boundary is
    // unquoted here, while the first call quoted it.
    QVERIFY(!MultipartForm::parse("multipart/form-data; boundary=XyZ", body.left(body.size() - 20), &parts, &error));
    // A boundary that never appears in the body must fail instead of yielding zero parts.
    QVERIFY(!MultipartForm::parse("multipart/form-data; boundary=Other", body, &parts, &error));
}

void tst_LocalServiceParsers::fieldPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("segments"); // empty: invalid
    QTest::newRow("simple") << QStringLiteral("a") << QStringList{QStringLiteral("a")};
    QTest::newRow("nested") << QStringLiteral("b.c") << QStringList{QStringLiteral("b"), QStringLiteral("c")};
    QTest::newRow("quoted dot") << QStringLiteral("a.`x.y`")
                                << QStringList{QStringLiteral("a"), QStringLiteral("x.y")};
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("double dot") << QStringLiteral("a..b") << QStringList();
    QTest::newRow("open quote") << QStringLiteral("`a") << QStringList();
}

// The output list is compared only for valid rows, since its content after a rejected path is not
// checked.
void tst_LocalServiceParsers::fieldPath()
{
    QFETCH(QString, path);
    QFETCH(QStringList, segments);
    QStringList out;
    QCOMPARE(FirestoreRoutes::splitFieldPath(path, &out), !segments.isEmpty());
    if (!segments.isEmpty())
        QCOMPARE(out, segments);
}

// Masked paths a, b.c and gone are applied to the existing document. The result keeps fields
// outside the mask, overwrites masked fields present in the update, and deletes masked fields the
// update lacks.
void tst_LocalServiceParsers::updateMask()
{
    auto str = [](const char *s) { return QJsonObject{{QStringLiteral("stringValue"), QString::fromLatin1(s)}}; };
    auto map = [](const QJsonObject &f) {
        return QJsonObject{{QStringLiteral("mapValue"), QJsonObject{{QStringLiteral("fields"), f}}}};
    };
    const QJsonObject existing{{QStringLiteral("a"), str("old")},
                               {QStringLiteral("keep"), str("k")},
                               {QStringLiteral("b"), map({{QStringLiteral("c"), str("c0")},
                                                          {QStringLiteral("d"), str("d0")}})},
                               {QStringLiteral("gone"), str("g")}};
    const QJsonObject update{{QStringLiteral("a"), str("new")},
                             {QStringLiteral("b"), map({{QStringLiteral("c"), str("c1")}})},
                             {QStringLiteral("unmasked"), str("u")}};
    const QJsonObject result = FirestoreRoutes::applyMask(
        existing, update,
        {{QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("c")}, {QStringLiteral("gone")}});
    QCOMPARE(result.value(QStringLiteral("a")).toObject(), str("new"));
    QCOMPARE(result.value(QStringLiteral("keep")).toObject(), str("k"));
    // Only the masked leaf b.c changes inside the map. Its sibling d keeps d0, so a masked nested
    // path merges into the map instead of replacing it whole.
    QCOMPARE(result.value(QStringLiteral("b")).toObject(),
             map({{QStringLiteral("c"), str("c1")}, {QStringLiteral("d"), str("d0")}}));
    QVERIFY(!result.contains(QStringLiteral("gone")));      // masked and absent: removed
    QVERIFY(!result.contains(QStringLiteral("unmasked")));  // not masked: not written
}

// Each value must be an object with exactly one typed member. Integers arrive as decimal text,
// booleans as JSON booleans, and timestamps as parseable date-time text. Arrays and maps are
// checked down to their inner values.
void tst_LocalServiceParsers::typedValues_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::newRow("string") << QByteArray(R"({"stringValue":"x"})") << true;
    QTest::newRow("integer text") << QByteArray(R"({"integerValue":"5"})") << true;
    QTest::newRow("integer junk") << QByteArray(R"({"integerValue":"5x"})") << false;
    QTest::newRow("boolean") << QByteArray(R"({"booleanValue":true})") << true;
    QTest::newRow("boolean as text") << QByteArray(R"({"booleanValue":"true"})") << false;
    QTest::newRow("timestamp") << QByteArray(R"({"timestampValue":"2024-05-01T12:00:00Z"})") << true;
    QTest::newRow("bad timestamp") << QByteArray(R"({"timestampValue":"yesterday"})") << false;
    QTest::newRow("array of strings")
        << QByteArray(R"({"arrayValue":{"values":[{"stringValue":"a"},{"stringValue":"b"}]}})") << true;
    QTest::newRow("map") << QByteArray(R"({"mapValue":{"fields":{"k":{"integerValue":"1"}}}})") << true;
    QTest::newRow("bad inner") << QByteArray(R"({"mapValue":{"fields":{"k":"raw"}}})") << false;
    QTest::newRow("untyped") << QByteArray(R"({"value":"x"})") << false;
    QTest::newRow("two members") << QByteArray(R"({"stringValue":"x","booleanValue":true})") << false;
}

void tst_LocalServiceParsers::typedValues()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QString error;
    // An unparseable document would give an empty object here, which the validator must reject.
    QCOMPARE(FirestoreRoutes::isValidValue(QJsonDocument::fromJson(json).object(), &error), valid);
}

void tst_LocalServiceParsers::faultOptions()
{
    QString error;
    // Options are comma-separated key=value pairs or bare flags such as drop. times=2 lets the
    // fault fire twice, which the take calls below count.
    const std::optional<Fault> f = FaultInjector::parseOption(QStringLiteral("status=503,delay=20,times=2,drop"), &error);
    QVERIFY2(f, qPrintable(error));
    QCOMPARE(f->status, 503);
    QCOMPARE(f->delayMs, 20);
    QVERIFY(f->drop);
    QVERIFY(!FaultInjector::parseOption(QStringLiteral("status=99"), &error));
    QVERIFY(!FaultInjector::parseOption(QStringLiteral("explode"), &error));
    // Setting a redirect without a status gives status 302, with the target kept as the location
    // bytes.
    const std::optional<Fault> moved =
        FaultInjector::parseOption(QStringLiteral("range-start=100,redirect=http://127.0.0.1:1/x"), &error);
    QVERIFY2(moved, qPrintable(error));
    QCOMPARE(moved->rangeStart, 100);
    QCOMPARE(moved->status, 302);
    QCOMPARE(moved->location, QByteArray("http://127.0.0.1:1/x"));
    QVERIFY(!FaultInjector::parseOption(QStringLiteral("range-start=-1"), &error));

    FaultInjector faults;
    // The two successful takes plus one refused one follow from times=2 in the option string
    // parsed above.
    faults.set(QStringLiteral("healthz"), *f);
    QVERIFY(faults.take(QStringLiteral("healthz")));
    QVERIFY(faults.take(QStringLiteral("healthz")));
    QVERIFY(!faults.take(QStringLiteral("healthz"))); // used up
    // The key * matches any route name passed to take.
    faults.set(QStringLiteral("*"), Fault{});
    QVERIFY(faults.take(QStringLiteral("anything")));
}

void tst_LocalServiceParsers::pkceAndRedirects()
{
    // The S256 example pair of the PKCE standard.
    QCOMPARE(AuthRoutes::challengeFor(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
             QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    QVERIFY(AuthRoutes::isLoopbackRedirect(QStringLiteral("http://127.0.0.1:43123/callback")));
    QVERIFY(AuthRoutes::isLoopbackRedirect(QStringLiteral("http://localhost:5000/callback")));
    QVERIFY(!AuthRoutes::isLoopbackRedirect(QStringLiteral("http://127.0.0.1/callback")));      // no port
    QVERIFY(!AuthRoutes::isLoopbackRedirect(QStringLiteral("https://evil.example:443/cb")));
    QVERIFY(!AuthRoutes::isLoopbackRedirect(QStringLiteral("http://127.0.0.1.evil.example:80/cb")));
    QVERIFY(!AuthRoutes::isLoopbackRedirect(QStringLiteral("http://user@127.0.0.1:80/cb")));
}

void tst_LocalServiceParsers::srt()
{
    // The input mixes CRLF and LF line ends. The third cue has timing but no text and is expected
    // to be dropped, leaving two segments.
    const QList<TranscriptionRoute::Segment> s = TranscriptionRoute::parseSrt(QStringLiteral(
        "1\r\n00:00:00,000 --> 00:00:02,500\r\n Hello\r\nworld \r\n\r\n"
        "2\n01:02:05,500 --> 01:02:07,000\nagain\n\n3\n00:00:09,000 --> 00:00:10,000\n\n"));
    QCOMPARE(s.size(), 2);
    QCOMPARE(s[0].end, 2.5);
    // The cue's two lines, " Hello" and "world ", are trimmed and joined with one space.
    QCOMPARE(s[0].text, QStringLiteral("Hello world"));
    // The start time 01:02:05,500 is 3600 + 120 + 5 + 0.5 = 3725.5 seconds.
    QCOMPARE(s[1].start, 3725.5);
    const QJsonObject v = TranscriptionRoute::verboseJson(s, QStringLiteral("english"), 12.0);
    QCOMPARE(v.value(QStringLiteral("segments")).toArray().size(), 2);
    // The top-level text joins the segment texts with single spaces.
    QCOMPARE(v.value(QStringLiteral("text")).toString(), QStringLiteral("Hello world again"));
}

// Builds a main that runs every slot with a QCoreApplication, so no GUI is needed. The moc include
// is required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_LocalServiceParsers)
#include "tst_localservice_parsers.moc"
