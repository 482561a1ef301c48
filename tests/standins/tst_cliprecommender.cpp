/*
 * Tests for the deterministic clip recommender and the prompt reader. Two builders write
 * transcripts as "[start --> end] text" cue lines. transcript() gives a repeating talk with varied
 * segment lengths and pauses. talk() gives topics that follow each other, and reports when each
 * topic after the first begins. Each test parses or recommends from that text, then checks the
 * JSON clips it gets back: clip edges on sentence boundaries, lengths within the normalised
 * bounds, no overlaps, ids in order, scores falling, one clip per topic, and tags and titles drawn
 * from the clip's own words. The timestamp, title, proposal-count and prompt-reader helpers are
 * also checked against fixed tables.
 */
#include <QtTest>

#include <algorithm>

#include "AnalysisPromptReader.h"
#include "ClipRecommender.h"

// The stand-in's deterministic recommender: transcript parsing, and the promises every answer
// keeps (whole sentences, lengths within bounds, inside the media, no overlaps, ordered ids).
class tst_ClipRecommender final : public QObject
{
    Q_OBJECT

private slots:
    void parseTranscript();
    void timestamps_data();
    void timestamps();
    void clipsKeepTheirPromises_data();
    void clipsKeepTheirPromises();
    void deterministicAndDescriptive();
    void sparseSpeechIsPaddedWithSilence();
    void noUsableText();
    void promptReader();
    void topics_data();
    void topics();
    void shortTopicMayBeCrossed();
    void announcedTopicsGetOneClipEach_data();
    void announcedTopicsGetOneClipEach();
    void requestRanksTopics_data();
    void requestRanksTopics();
    void longTopicIsCutAtItsPause();
    void proposalCount_data();
    void proposalCount();
    void cleanTitle_data();
    void cleanTitle();

private:
    // One sentence per segment, 6 s each with 0.4 s between; *starts gets the start of every topic
    // after the first.
    static QString talk(const QList<QStringList> &topics, QList<qint64> *starts);
    static QString transcript(int segments, double segmentSec, double gapSec, bool punctuated,
                              const QStringList &sentences = {});
};

// Segment i runs for segmentSec × (0.7 + 0.1 × (i % 7)). With segmentSec = 4.0 that is 2.8 s for i
// = 0 and 5.2 s for i = 6. The silence after each fifth segment (i % 5 == 4) is three times
// gapSec, so pauses vary too. Sentences come from the pool in turn, wrapping with i % pool.size().
// The first cue starts at 0.25 s.
QString tst_ClipRecommender::transcript(int segments, double segmentSec, double gapSec, bool punctuated,
                                        const QStringList &sentences)
{
    static const QStringList english{
        QStringLiteral("Why do most people fail at this"), QStringLiteral("Here is the secret nobody tells you"),
        QStringLiteral("First you need to stop doing the wrong thing"),
        QStringLiteral("I remember when I started ten years ago"), QStringLiteral("It changed my life"),
        QStringLiteral("The biggest mistake is waiting"), QStringLiteral("So let us talk about money and time")};
    // Both branches are const lvalues, so the reference binds to an existing list. The built-in
    // English pool needs no copy.
    const QStringList &pool = sentences.isEmpty() ? english : sentences;
    QString text;
    double t = 0.25;
    for (int i = 0; i < segments; ++i) {
        // Every third segment ends a sentence; the others run on.
        QString line = pool[i % pool.size()];
        // Segments end with "?" when i is odd and "." when it is even. For example, i = 2 ends
        // with "." and i = 5 ends with "?".
        if (punctuated && i % 3 == 2)
            line += (i % 2 ? QStringLiteral("?") : QStringLiteral("."));
        const double length = segmentSec * (0.7 + 0.1 * (i % 7));
        text += QStringLiteral("[%1 --> %2] %3\n")
                    .arg(ClipRecommender::formatTimestamp(qRound64(t * 1000)),
                         ClipRecommender::formatTimestamp(qRound64((t + length) * 1000)), line);
        t += length + gapSec * (i % 5 == 4 ? 3 : 1);
    }
    return text;
}

// Times are in milliseconds. The first cue starts at 1000, and each sentence lasts 6000 and is
// followed by 400 of silence. For example, with eight sentences per topic the second topic starts
// at 1000 + 8 × 6400 = 52200 and the third at 103400.
QString tst_ClipRecommender::talk(const QList<QStringList> &topics, QList<qint64> *starts)
{
    QString text;
    qint64 t = 1000;
    for (const QStringList &topic : topics) {
        // t only exceeds 1000 after the first topic has been written, so the first topic's start
        // is never appended.
        if (t > 1000)
            starts->append(t);
        for (const QString &sentence : topic) {
            text += QStringLiteral("[%1 --> %2] %3\n")
                        .arg(ClipRecommender::formatTimestamp(t), ClipRecommender::formatTimestamp(t + 6000),
                             sentence);
            t += 6400;
        }
    }
    return text;
}

void tst_ClipRecommender::topics_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qint64>>("starts");
    // A clip's topic is the number of recorded starts at or before the clip's start: 0 for the
    // first topic, and so on.
    QTest::addColumn<QList<QStringList>>("topicWords"); // a clip's hashtags name its topic

    const QStringList coffee{
        QStringLiteral("Welcome back to the channel, today we start with coffee."),
        QStringLiteral("Good coffee begins with fresh beans from a single farm."),
        QStringLiteral("The roast decides how sweet or bitter the coffee tastes."),
        QStringLiteral("A light roast keeps the fruit notes of the beans."),
        QStringLiteral("Grind the beans right before you brew the coffee."),
        QStringLiteral("Why does a coarse grind work best for a french press?"),
        QStringLiteral("The water needs time to pull flavour from the coffee grounds."),
        QStringLiteral("So weigh your beans and your water every single morning.")};
    const QStringList running{
        QStringLiteral("Now let's talk about running."),
        QStringLiteral("Most runners train far too fast on their easy running days."),
        QStringLiteral("Keep your heart rate low and your running pace slow."),
        QStringLiteral("Slow running builds the aerobic base that races need."),
        QStringLiteral("Good running shoes matter less than steady weekly mileage."),
        QStringLiteral("Add one interval session with short fast repeats each week."),
        QStringLiteral("Rest days let your legs absorb the training load."),
        QStringLiteral("The biggest mistake runners make is skipping rest days!")};
    const QStringList budget{
        QStringLiteral("Finally, let's look at your budget."),
        QStringLiteral("Write down every expense for one month before you change your budget."),
        QStringLiteral("Small daily spending on snacks and subscriptions adds up to a big expense."),
        QStringLiteral("Move your savings into a separate account on payday."),
        QStringLiteral("An emergency fund should cover three months of expenses."),
        QStringLiteral("Pay off the card with the highest interest first."),
        QStringLiteral("Automatic transfers to the savings account make saving effortless."),
        QStringLiteral("Your budget is a plan, not a punishment.")};
    QList<qint64> starts;
    QString text = talk({coffee, running, budget}, &starts);
    QTest::newRow("english, openers") << text << starts
                                      << QList<QStringList>{{"coffee", "beans", "roast", "grind", "water", "coarse", "french"},
                                                            {"running", "runners", "rest", "days"},
                                                            {"budget", "savings", "expense", "account"}};

    // No opener at all: only the words tell the topics apart.
    const QStringList garden{
        QStringLiteral("Tomatoes want full sun and rich garden soil."),
        QStringLiteral("Water the tomato plants deeply at the roots in the morning."),
        QStringLiteral("Mulch keeps the garden soil moist and the weeds down."),
        QStringLiteral("Prune the tomato suckers so the plants grow strong stems."),
        QStringLiteral("Compost feeds the soil better than any bottle of fertiliser."),
        QStringLiteral("Pick the tomatoes when they blush red on the plants.")};
    const QStringList photos{
        QStringLiteral("A camera sees light differently from your eyes."),
        QStringLiteral("Shoot portraits in soft light near a window."),
        QStringLiteral("A wide aperture blurs the background behind the portrait."),
        QStringLiteral("Keep the shutter speed fast when the camera is handheld."),
        QStringLiteral("Raise the camera sensor sensitivity only when the light is dim."),
        QStringLiteral("Frame the portrait so the eyes sit on the upper third.")};
    const QStringList sleep{
        QStringLiteral("Sleep is when the brain clears the waste of the day."),
        QStringLiteral("Adults need seven to nine hours of sleep a night."),
        QStringLiteral("Caffeine late in the afternoon delays deep sleep."),
        QStringLiteral("A dark, cool bedroom helps the brain fall asleep."),
        QStringLiteral("Screens before bed push the sleep hormone melatonin back."),
        QStringLiteral("Wake at the same hour so the brain keeps its sleep rhythm.")};
    starts.clear();
    text = talk({garden, photos, sleep}, &starts);
    QTest::newRow("english, words only") << text << starts
                                         << QList<QStringList>{{"tomato", "tomatoes", "soil", "garden", "plants"},
                                                               {"camera", "portrait", "light"},
                                                               {"sleep", "brain"}};

    const QStringList tea{
        QStringLiteral("首先我们来聊一聊咖啡。"),
        QStringLiteral("好咖啡从新鲜的咖啡豆开始。"),
        QStringLiteral("烘焙程度决定咖啡的甜度和苦味。"),
        QStringLiteral("浅烘焙的咖啡豆保留更多果香。"),
        QStringLiteral("冲煮之前再研磨咖啡豆。"),
        QStringLiteral("法压壶为什么要用粗研磨？"),
        QStringLiteral("热水需要时间从咖啡粉里萃取风味。"),
        QStringLiteral("每天早上称一下咖啡豆和水的重量。")};
    const QStringList run{
        QStringLiteral("另外说一说跑步训练。"),
        QStringLiteral("很多跑者在轻松跑的日子跑得太快。"),
        QStringLiteral("跑步时保持低心率和慢配速。"),
        QStringLiteral("慢跑能打下有氧基础。"),
        QStringLiteral("每周加一次间歇跑训练。"),
        QStringLiteral("休息日让双腿吸收训练负荷。"),
        QStringLiteral("跑者最大的错误就是不休息！"),
        QStringLiteral("跑步训练贵在坚持。")};
    const QStringList money{
        QStringLiteral("最后聊聊家庭预算。"),
        QStringLiteral("先把一个月的每笔开支记下来。"),
        QStringLiteral("零食和会员订阅这些小开支加起来很惊人。"),
        QStringLiteral("发工资当天把储蓄转到单独的账户。"),
        QStringLiteral("应急储蓄要够三个月的开支。"),
        QStringLiteral("先还利率最高的信用卡。"),
        QStringLiteral("自动转账让储蓄变得轻松。"),
        QStringLiteral("预算是计划，不是惩罚。")};
    starts.clear();
    text = talk({tea, run, money}, &starts);
    QTest::newRow("chinese, openers") << text << starts
                                      << QList<QStringList>{{"咖啡", "咖啡豆", "研磨", "烘焙"},
                                                            {"跑步", "跑者", "训练", "休息"},
                                                            {"储蓄", "开支", "预算", "账户"}};

    // Chinese without end punctuation: every segment is a sentence; openers and words decide.
    QList<QStringList> bare;
    // Each sentence loses its last character, which is the Chinese end punctuation, so the
    // transcript has no sentence ends at all.
    for (const QStringList &topic : {tea, run, money}) {
        QStringList stripped;
        for (QString s : topic) {
            s.chop(1);
            stripped.append(s);
        }
        bare.append(stripped);
    }
    starts.clear();
    text = talk(bare, &starts);
    QTest::newRow("chinese, no punctuation") << text << starts
                                             << QList<QStringList>{{"咖啡", "咖啡豆", "研磨", "烘焙"},
                                                                   {"跑步", "跑者", "训练", "休息"},
                                                                   {"储蓄", "开支", "预算", "账户"}};
}

void tst_ClipRecommender::topics()
{
    QFETCH(QString, text);
    QFETCH(QList<qint64>, starts);
    QFETCH(QList<QStringList>, topicWords);

    const QList<TranscriptSegment> segments = ClipRecommender::parseTranscript(text);
    // Fields in order: media duration (0 here), shortest clip, longest clip, and maximum number of
    // clips (seconds, seconds, count). So these clips run from 15 to 45 s.
    const RecommendOptions options{0, 15, 45, 20};
    QCOMPARE(ClipRecommender::topicStarts(segments, options), starts);

    const QJsonArray clips = ClipRecommender::recommend(segments, options);
    // Three topics of about 51 s each must give exactly three clips, whatever the cap of 20 would
    // allow.
    QCOMPARE(clips.size(), 3); // one clip per topic
    QSet<int> topicsSeen;
    // Only "." and the Chinese full stop count as punctuation here. In the "no punctuation" row
    // this is false, and then every segment counts as a sentence start.
    const bool punctuated = std::any_of(segments.cbegin(), segments.cend(), [](const TranscriptSegment &s) {
        return s.text.endsWith(QLatin1Char('.')) || s.text.endsWith(QChar(0x3002));
    });
    for (const QJsonValue &value : clips) {
        const QJsonObject c = value.toObject();
        const qint64 start = ClipRecommender::parseTimestamp(c.value(QStringLiteral("start_time")).toString());
        const qint64 end = ClipRecommender::parseTimestamp(c.value(QStringLiteral("end_time")).toString());
        const QByteArray where = QJsonDocument(c).toJson(QJsonDocument::Compact);

        // Inside one topic.
        const int topic = static_cast<int>(std::count_if(starts.cbegin(), starts.cend(),
                                                         [&](qint64 s) { return s <= start; }));
        // A clip in topic k must end at or before the start of topic k + 1. The last topic has no
        // such limit.
        QVERIFY2(topic == starts.size() || end <= starts[topic], where.constData());
        topicsSeen.insert(topic);

        // From the silence before a sentence's first segment to the silence after its last.
        bool startsAtSentence = false;
        bool endsAtSentence = false;
        for (int i = 0; i < segments.size(); ++i) {
            const qint64 before = i > 0 ? segments[i - 1].endMs : 0;
            // The segment before ends with any of the six end marks (Latin or full-width . ? !),
            // or the transcript has no punctuation at all.
            const bool sentenceStart = i == 0 || segments[i - 1].text.endsWith(QLatin1Char('.'))
                                       || segments[i - 1].text.endsWith(QChar(0x3002))
                                       || segments[i - 1].text.endsWith(QLatin1Char('?'))
                                       || segments[i - 1].text.endsWith(QChar(0xFF1F))
                                       || segments[i - 1].text.endsWith(QLatin1Char('!'))
                                       || segments[i - 1].text.endsWith(QChar(0xFF01))
                                       || !punctuated;
            // The clip may start anywhere in the silence between the previous segment's end and
            // this segment's start, or exactly on either edge.
            startsAtSentence |= sentenceStart && start >= before && start <= segments[i].startMs;
            // For the last segment, "after" is its own end, so a clip that ends with the
            // transcript must end exactly on the last segment's end.
            const qint64 after = i + 1 < segments.size() ? segments[i + 1].startMs : segments[i].endMs;
            endsAtSentence |= end >= segments[i].endMs && end <= after;
        }
        QVERIFY2(startsAtSentence, where.constData());
        QVERIFY2(endsAtSentence, where.constData());

        // The description is the clip's own text; the hashtags are the topic's words.
        const QString description = c.value(QStringLiteral("description")).toString();
        for (const TranscriptSegment &s : segments) {
            // Only segments lying entirely inside the clip must appear word for word in the
            // description.
            if (s.startMs >= start && s.endMs <= end)
                QVERIFY2(description.contains(s.text), where.constData());
        }
        const QJsonArray tags = c.value(QStringLiteral("hashtags")).toArray();
        QVERIFY2(!tags.isEmpty(), where.constData());
        bool named = false;
        for (const QJsonValue &tag : tags) {
            // mid(1) drops the leading '#' so that the word can be compared with the stop list,
            // the description and the topic words.
            const QString word = tag.toString().mid(1);
            QVERIFY2(tag.toString().startsWith(QLatin1Char('#')), where.constData());
            QVERIFY2(!QStringList({"welcome", "back", "every", "today", "the", "your", "let"}).contains(word),
                     where.constData());
            QVERIFY2(description.contains(word, Qt::CaseInsensitive), where.constData());
            // At least one tag must be a word listed for the clip's own topic. The others only
            // have to appear in the description.
            named |= topicWords[topic].contains(word);
        }
        QVERIFY2(named, where.constData());

        const QString title = c.value(QStringLiteral("title")).toString();
        QVERIFY2(!title.isEmpty() && title.size() <= 60 && !title.front().isLower(), where.constData());
        // A title shortened with a trailing ellipsis (U+2026) is matched without it, because the
        // description holds the full sentence.
        QVERIFY2(description.contains(title.endsWith(QChar(0x2026)) ? title.chopped(1) : title,
                                      Qt::CaseInsensitive),
                 where.constData());
        const QJsonArray platforms = c.value(QStringLiteral("best_platforms")).toArray();
        QVERIFY2(!platforms.contains(QStringLiteral("linkedin")), where.constData());
    }
    QCOMPARE(topicsSeen.size(), 3); // three clips, three topics
}

// Middle topic: 2 × 6400 = 12800 ms, starting at starts[0] = 1000 + 5 × 6400 = 33000 and ending at
// starts[1] = 45800. A clip of at least 20 s must therefore take in one of its neighbours.
void tst_ClipRecommender::shortTopicMayBeCrossed()
{
    // The middle topic (13 s) is shorter than the shortest clip (20 s): it joins a neighbour.
    QList<qint64> starts;
    const QString text = talk({{QStringLiteral("Coffee beans need a careful roast."),
                                QStringLiteral("A fresh roast makes the coffee beans sweet."),
                                QStringLiteral("Grind the coffee beans before the brew."),
                                QStringLiteral("The coffee roast decides the taste of the beans."),
                                QStringLiteral("Weigh the coffee beans every morning.")},
                               {QStringLiteral("Running shoes wear out after many miles."),
                                QStringLiteral("Replace running shoes when the running feels harsh.")},
                               {QStringLiteral("A budget starts with every expense written down."),
                                QStringLiteral("Savings go into the budget account on payday."),
                                QStringLiteral("The budget covers rent before any other expense."),
                                QStringLiteral("Review the budget and the savings each month."),
                                QStringLiteral("A budget is a plan for your savings.")}},
                              &starts);
    // recommend() is given the raw text here, not parsed segments: the overload that takes a
    // string does the parsing itself.
    const QJsonArray clips = ClipRecommender::recommend(text, {0, 20, 45, 20});
    QVERIFY(!clips.isEmpty());
    for (const QJsonValue &value : clips) {
        const qint64 start = ClipRecommender::parseTimestamp(value[QStringLiteral("start_time")].toString());
        const qint64 end = ClipRecommender::parseTimestamp(value[QStringLiteral("end_time")].toString());
        QVERIFY(end - start >= 20000);
        // No clip crosses both boundaries of the short topic, and none splits a long topic in two.
        QVERIFY(!(start < starts[0] && end > starts[1]));
    }
}

namespace {

// A woodwork talk: a greeting, three announced parts (the last a little under the shortest clip
// of 30 s) and a sign-off, in English or in Chinese.
QList<QStringList> woodworkTalk(bool inChinese)
{
    // Part sizes are 2, 5, 5, 4 and 2 sentences. The three middle parts run about 31.6, 31.6 and
    // 25.2 s of speech.
    const QList<QStringList> english{
        {QStringLiteral("Hello and welcome back to the workshop."),
         QStringLiteral("Today I will build a small cutting board with you.")},
        {QStringLiteral("Let us start with the wood."),
         QStringLiteral("Maple and walnut are hard woods that resist knife marks."),
         QStringLiteral("Pick boards with straight grain and no knots."),
         QStringLiteral("Let the lumber rest in your shop for a week."),
         QStringLiteral("Then plane each board flat and square.")},
        {QStringLiteral("Now, sharpening."),
         QStringLiteral("A dull chisel tears the fibres instead of slicing them."),
         QStringLiteral("Flatten the back of the blade on a coarse stone."),
         QStringLiteral("Hold the bevel angle steady with a honing guide."),
         QStringLiteral("Finish the edge on a fine stone and strop it.")},
        {QStringLiteral("Finally, the finish."),
         QStringLiteral("Food safe mineral oil soaks deep into the board."),
         QStringLiteral("Wipe on a thin coat and let it soak overnight."),
         QStringLiteral("Buff the board with beeswax for a soft sheen.")},
        {QStringLiteral("Thanks for watching, see you next time."),
         QStringLiteral("Subscribe for more projects.")}};
    const QList<QStringList> chinese{
        {QStringLiteral("大家好，欢迎回到木工频道。"), QStringLiteral("今天和大家一起做一块砧板。")},
        {QStringLiteral("首先我们从木料说起。"), QStringLiteral("枫木和胡桃木硬度高，不容易留下刀痕。"),
         QStringLiteral("挑选纹理笔直、没有节疤的木板。"), QStringLiteral("木料要在工作间里放上一周。"),
         QStringLiteral("然后把每块木板刨平刨方。")},
        {QStringLiteral("接下来讲磨刀。"), QStringLiteral("钝的凿子会撕裂木纤维。"),
         QStringLiteral("先在粗磨石上把刀背磨平。"), QStringLiteral("用导向器稳住刀刃的角度。"),
         QStringLiteral("最后在细磨石上开刃再抛光。")},
        {QStringLiteral("最后是表面处理。"), QStringLiteral("食品级矿物油能渗进砧板深处。"),
         QStringLiteral("薄薄涂一层，放置一夜。"), QStringLiteral("再用蜂蜡抛出柔和的光泽。")},
        {QStringLiteral("感谢观看，我们下期再见。"), QStringLiteral("记得订阅频道。")}};
    return inChinese ? chinese : english;
}

} // namespace

void tst_ClipRecommender::announcedTopicsGetOneClipEach_data()
{
    QTest::addColumn<QList<QStringList>>("parts");
    // Parts 0 and 4, the greeting and the sign-off, must get no clip.
    QTest::addColumn<QList<int>>("proposed"); // the parts that get a clip of their own
    QTest::newRow("english") << woodworkTalk(false) << QList<int>{1, 2, 3};
    QTest::newRow("chinese") << woodworkTalk(true) << QList<int>{1, 2, 3};
}

void tst_ClipRecommender::announcedTopicsGetOneClipEach()
{
    QFETCH(QList<QStringList>, parts);
    QFETCH(QList<int>, proposed);

    QList<qint64> starts;
    const QString text = talk(parts, &starts);
    const QList<TranscriptSegment> segments = ClipRecommender::parseTranscript(text);
    // Clips of 30 to 90 s, at most 4.
    const RecommendOptions options{0, 30, 90, 4};
    QCOMPARE(ClipRecommender::topicStarts(segments, options), starts);

    // Each announced part from its first sentence to its last: no clip runs into a neighbour.
    const QJsonArray clips = ClipRecommender::recommend(segments, options);
    QList<int> covered;
    for (const QJsonValue &value : clips) {
        const qint64 start = ClipRecommender::parseTimestamp(value[QStringLiteral("start_time")].toString());
        const qint64 end = ClipRecommender::parseTimestamp(value[QStringLiteral("end_time")].toString());
        const QByteArray where = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        const int part = static_cast<int>(std::count_if(starts.cbegin(), starts.cend(),
                                                        [&](qint64 s) { return s <= start + 500; }));
        // Part 0 starts at the first cue, 1000 ms. For example, part 1 starts at 1000 + 2 × 6400 =
        // 13800.
        const qint64 partStart = part == 0 ? 1000 : starts[part - 1];
        // A part's last sentence ends 400 ms before the next part starts. For the last part, it
        // ends 400 ms before where that next start would fall. For example, part 1 ends at 45800 -
        // 400 = 45400.
        const qint64 partEnd = (part < starts.size() ? starts[part] : partStart + 6400 * parts[part].size()) - 400;
        // Each clip edge may sit at most 400 ms out, inside the silence on its own side of the
        // part, never inside a neighbouring part.
        QVERIFY2(start <= partStart && start >= partStart - 400, where.constData());
        QVERIFY2(end >= partEnd && end <= partEnd + 400, where.constData());
        covered.append(part);
    }
    std::sort(covered.begin(), covered.end());
    // Sorting makes the check independent of the clips' ranked order. Duplicates would remain and
    // make the comparison fail.
    QCOMPARE(covered, proposed);
}

void tst_ClipRecommender::requestRanksTopics_data()
{
    QTest::addColumn<QList<QStringList>>("parts");
    QTest::addColumn<QString>("about");
    QTest::addColumn<int>("firstPart"); // -1: nothing answers the request
    QTest::newRow("sharpening") << woodworkTalk(false) << QStringLiteral("sharpening") << 2;
    // "sharpen" has to match the part that contains "sharpening" (part 2).
    QTest::newRow("another form of the word") << woodworkTalk(false) << QStringLiteral("how to sharpen") << 2;
    // Only the finish part (part 3) holds both "finish" and "oil".
    QTest::newRow("two words, one topic holds both") << woodworkTalk(false) << QStringLiteral("the finish with oil") << 3;
    QTest::newRow("nothing about it") << woodworkTalk(false) << QStringLiteral("quantum physics") << -1;
    QTest::newRow("chinese") << woodworkTalk(true) << QStringLiteral("磨刀") << 2;
    QTest::newRow("chinese, nothing about it") << woodworkTalk(true) << QStringLiteral("量子物理") << -1;
}

// A request puts the topic that answers it first and leaves out what does not answer it; a
// request nothing answers proposes nothing.
void tst_ClipRecommender::requestRanksTopics()
{
    QFETCH(QList<QStringList>, parts);
    QFETCH(QString, about);
    QFETCH(int, firstPart);
    QList<qint64> starts;
    const QString text = talk(parts, &starts);
    // Not const, because about is set here and cleared again further down.
    RecommendOptions options{0, 30, 90, 4};
    options.about = about;
    const QJsonArray clips = ClipRecommender::recommend(text, options);
    if (firstPart < 0) {
        QVERIFY(clips.isEmpty());
        return;
    }
    QVERIFY(!clips.isEmpty());
    const qint64 start = ClipRecommender::parseTimestamp(clips.first()[QStringLiteral("start_time")].toString());
    // Same part arithmetic and 500 ms slack as in announcedTopicsGetOneClipEach.
    const int part = static_cast<int>(std::count_if(starts.cbegin(), starts.cend(), [&](qint64 s) { return s <= start + 500; }));
    QCOMPARE(part, firstPart);
    // The same talk without a request still proposes every part.
    options.about.clear();
    // Three or more clips: one for each of the three announced parts that normally get a clip.
    QVERIFY(ClipRecommender::recommend(text, options).size() >= 3);
}

void tst_ClipRecommender::longTopicIsCutAtItsPause()
{
    // One topic of eleven sentences (about 72 s) with a long pause after the sixth: with clips of
    // 20 to 45 s it is cut there, and no clip runs across that pause.
    QString text;
    qint64 t = 1000;
    qint64 pause = 0;
    for (int i = 0; i < 11; ++i) {
        const QString line = QStringLiteral("Coffee beans need a careful roast and a fresh grind number %1.").arg(i);
        text += QStringLiteral("[%1 --> %2] %3\n")
                    .arg(ClipRecommender::formatTimestamp(t), ClipRecommender::formatTimestamp(t + 6000), line);
        // After the sixth sentence (i = 5) the next cue starts 9000 ms later instead of 6400,
        // leaving 3000 ms of silence instead of 400. pause is set to that next start: 33000 + 9000
        // = 42000.
        t += i == 5 ? 9000 : 6400;
        if (i == 5)
            pause = t;
    }
    // The talk runs 1000 to 73600 ms. The two halves, 1000 to 39000 (38 s) and 42000 to 73600
    // (31.6 s), both fit within 20 to 45 s.
    const QJsonArray clips = ClipRecommender::recommend(text, {0, 20, 45, 4});
    QCOMPARE(clips.size(), 2);
    for (const QJsonValue &value : clips) {
        const qint64 start = ClipRecommender::parseTimestamp(value[QStringLiteral("start_time")].toString());
        const qint64 end = ClipRecommender::parseTimestamp(value[QStringLiteral("end_time")].toString());
        // pause - 3000 is where the sixth sentence ends (39000). A clip may start anywhere in the
        // silence or after it, and must otherwise end by 42000.
        QVERIFY2(end <= pause || start >= pause - 3000, qPrintable(QStringLiteral("%1-%2").arg(start).arg(end)));
        QVERIFY(end - start >= 20000 && end - start <= 45000);
    }
}

void tst_ClipRecommender::proposalCount_data()
{
    QTest::addColumn<qint64>("speechMs");
    QTest::addColumn<int>("maxClips");
    QTest::addColumn<int>("expected");
    // The expected counts grow slowly with speech length (1, 2, 4, then 20) and are capped at
    // maxClips. With a maxClips of 0, the count is 0.
    QTest::newRow("half a minute") << qint64(30000) << 20 << 1;
    QTest::newRow("just over a minute") << qint64(61000) << 20 << 2;
    QTest::newRow("ten minutes") << qint64(600000) << 20 << 4;
    QTest::newRow("an hour") << qint64(3600000) << 20 << 20;
    QTest::newRow("an hour, five asked") << qint64(3600000) << 5 << 5;
    QTest::newRow("none asked") << qint64(600000) << 0 << 0;
}

void tst_ClipRecommender::proposalCount()
{
    QFETCH(qint64, speechMs);
    QFETCH(int, maxClips);
    QFETCH(int, expected);
    QCOMPARE(ClipRecommender::proposalCount(speechMs, maxClips), expected);
}

void tst_ClipRecommender::cleanTitle_data()
{
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("title");
    // The leading fillers "so," and "um," are removed, the first letter is capitalised, and the
    // final full stop is dropped.
    QTest::newRow("fillers") << QStringLiteral("so, um, the roast decides the taste.")
                             << QStringLiteral("The roast decides the taste");
    // A leading "And" is removed, but the question mark stays.
    QTest::newRow("question kept") << QStringLiteral("And why does it work?") << QStringLiteral("Why does it work?");
    // "Soil" starts with the letters of the filler "so", but it is a different word and must stay
    // whole.
    QTest::newRow("filler prefix of a word stays") << QStringLiteral("Soil needs compost.")
                                                   << QStringLiteral("Soil needs compost");
    // The expected title is 57 characters plus the ellipsis. Keeping " first" as well would make
    // it 64 characters, over the 60 the topics test allows. The cut falls between words and drops
    // the leading "Now".
    QTest::newRow("word boundary")
        << QStringLiteral("Now the single biggest mistake that new runners make in their first marathon season")
        << QStringLiteral("The single biggest mistake that new runners make in their…");
    // The opening connective and its comma go, and so does the final full stop.
    QTest::newRow("chinese") << QStringLiteral("所以，热水需要时间从咖啡粉里萃取风味。")
                             << QStringLiteral("热水需要时间从咖啡粉里萃取风味");
    QTest::newRow("chinese, long")
        << QStringLiteral("首先我们要知道，浅烘焙的咖啡豆保留更多果香而深烘焙的咖啡豆更加浓郁苦涩")
        << QStringLiteral("我们要知道，浅烘焙的咖啡豆保留更多果香而深烘焙…");
    // A sentence that is nothing but a filler keeps the word and loses only its full stop.
    QTest::newRow("only a filler") << QStringLiteral("Okay.") << QStringLiteral("Okay");
}

void tst_ClipRecommender::cleanTitle()
{
    QFETCH(QString, sentence);
    QFETCH(QString, title);
    QCOMPARE(ClipRecommender::cleanTitle(sentence), title);
}

void tst_ClipRecommender::parseTranscript()
{
    // Seven lines, four segments. Dropped: a line that is not a cue, a cue whose text is only
    // spaces, and a cue with a start time that cannot be read. The comma separator and short
    // fractions are accepted, with "4,25" read as 4250 ms. Hours may have three digits, and
    // minutes or seconds above 59 are accepted.
    const QString text = QStringLiteral(
        "[00:00:01.000 --> 00:00:03.500] Hello there.\n"
        "not a cue line\n"
        "[00:00:04,25 --> 00:00:05.5]  comma and short millis  \n"
        "[00:00:06.000 --> 00:00:07.000]    \n"
        "[bad --> 00:00:09.000] broken start\n"
        "[01:02:05.500 --> 100:00:00.000] long hours\n"
        "[00:00:00.000 --> 99:99:99.999] whole-file fallback\n");
    const QList<TranscriptSegment> s = ClipRecommender::parseTranscript(text);
    QCOMPARE(s.size(), 4);
    QCOMPARE(s[0].startMs, 1000);
    QCOMPARE(s[0].endMs, 3500);
    QCOMPARE(s[0].text, QStringLiteral("Hello there."));
    QCOMPARE(s[1].startMs, 4250);
    QCOMPARE(s[1].endMs, 5500);
    QCOMPARE(s[1].text, QStringLiteral("comma and short millis"));
    // 1 h + 2 min + 5.5 s = 3600000 + 120000 + 5500 = 3725500 ms.
    QCOMPARE(s[2].startMs, 3725500);
    QCOMPARE(s[2].endMs, 360000000);
    // 99 minutes and 99 seconds are counted as written, without wrapping: ((99 × 60 + 99) × 60 +
    // 99) × 1000 + 999.
    QCOMPARE(s[3].endMs, ((99LL * 60 + 99) * 60 + 99) * 1000 + 999);
}

void tst_ClipRecommender::timestamps_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00.000");
    QTest::newRow("mixed") << qint64(3725500) << QStringLiteral("01:02:05.500");
    // Hours are not limited to two digits: 360000001 ms is 100 h and 1 ms.
    QTest::newRow("hundred hours") << qint64(360000001) << QStringLiteral("100:00:00.001");
}

void tst_ClipRecommender::timestamps()
{
    // Not times: refused, not overflowed (an hour count of 30 digits once did).
    for (const QString &bad : {QStringLiteral("999999999999999999999999999999:00:00.000"),
                               QStringLiteral("\u0661\u0662:00:00.000"), QStringLiteral("1:2")}) {
        // The flag starts out true, so the test passes only if parseTimestamp actually writes
        // false, as well as returning 0.
        bool refused = true;
        QCOMPARE(ClipRecommender::parseTimestamp(bad, &refused), qint64(0));
        QVERIFY(!refused);
    }

    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(ClipRecommender::formatTimestamp(ms), text);
    bool ok = false;
    // Each formatted string must parse back to the same milliseconds, with ok set to true.
    QCOMPARE(ClipRecommender::parseTimestamp(text, &ok), ms);
    QVERIFY(ok);
}

void tst_ClipRecommender::clipsKeepTheirPromises_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("minSec");
    QTest::addColumn<int>("maxSec");
    QTest::addColumn<int>("maxClips");
    // Each row passes media duration in seconds, the clip length range and the cap. A negative
    // expectedClips means "at least -expectedClips clips".
    QTest::addColumn<int>("expectedClips"); // negative: at least that many

    const QString tenMinutes = transcript(150, 4.0, 0.3, true);
    QTest::newRow("defaults, ten minutes") << tenMinutes << 600 << 30 << 90 << 20 << -1;
    QTest::newRow("one clip asked") << tenMinutes << 600 << 30 << 90 << 1 << 1;
    // Ten minutes of speech: about one clip per two and a half minutes, and one for every topic.
    QTest::newRow("short clips") << tenMinutes << 600 << 5 << 12 << 20 << -4;
    // A minimum above the maximum is expected to be normalised. That is why lengths are checked
    // against b below, not against minSec and maxSec.
    QTest::newRow("min above max") << tenMinutes << 600 << 80 << 40 << 5 << -1;
    // The speech runs past the 200 s media end, so no clip may end after 200000 ms.
    QTest::newRow("media ends before speech") << tenMinutes << 200 << 30 << 90 << 20 << -1;
    QTest::newRow("no punctuation") << transcript(150, 4.0, 0.3, false) << 600 << 30 << 90 << 20 << -1;
    // Media of 20 s is shorter than the 30 s minimum, and exactly one clip is still expected.
    QTest::newRow("twenty second video")
        << QStringLiteral("[00:00:00.500 --> 00:00:06.000] Hello and welcome.\n"
                          "[00:00:06.500 --> 00:00:19.000] This is the whole story!\n")
        << 20 << 30 << 90 << 20 << 1;
}

void tst_ClipRecommender::clipsKeepTheirPromises()
{
    QFETCH(QString, text);
    QFETCH(int, duration);
    QFETCH(int, minSec);
    QFETCH(int, maxSec);
    QFETCH(int, maxClips);
    QFETCH(int, expectedClips);

    const QList<TranscriptSegment> segments = ClipRecommender::parseTranscript(text);
    const RecommendOptions options{duration, minSec, maxSec, maxClips};
    // The normalised bounds are computed from the same options and segments that recommend()
    // receives, so their minMs and maxMs are the limits the clips must respect.
    const ClipRecommender::Bounds b = ClipRecommender::normalized(options, segments);
    const QJsonArray clips = ClipRecommender::recommend(segments, options);

    if (expectedClips >= 0)
        QCOMPARE(clips.size(), expectedClips);
    else
        QVERIFY2(clips.size() >= -expectedClips, qPrintable(QString::number(clips.size())));
    QVERIFY(clips.size() <= maxClips);
    QList<QPair<qint64, qint64>> ranges;
    // 101 is above the highest score allowed, so the first clip always passes the falling-order
    // check.
    int previousScore = 101;
    for (int i = 0; i < clips.size(); ++i) {
        const QJsonObject c = clips[i].toObject();
        // Ids follow the order of the array, zero-padded to three digits: clip_001, clip_002, and
        // so on.
        QCOMPARE(c.value(QStringLiteral("clip_id")).toString(),
                 QStringLiteral("clip_%1").arg(i + 1, 3, 10, QLatin1Char('0')));
        bool okStart = false;
        bool okEnd = false;
        const qint64 start = ClipRecommender::parseTimestamp(c.value(QStringLiteral("start_time")).toString(), &okStart);
        const qint64 end = ClipRecommender::parseTimestamp(c.value(QStringLiteral("end_time")).toString(), &okEnd);
        QVERIFY(okStart && okEnd);
        const QByteArray where = QStringLiteral("clip %1: %2-%3").arg(i).arg(start).arg(end).toUtf8();
        QVERIFY2(start >= 0 && end <= qint64(duration) * 1000, where.constData());
        QVERIFY2(end - start >= b.minMs && end - start <= b.maxMs, where.constData());
        // Every new clip is compared with all the earlier ones. Clips that only touch at an edge
        // count as not overlapping.
        for (const auto &other : std::as_const(ranges))
            QVERIFY2(end <= other.first || start >= other.second, where.constData());
        ranges.append({start, end});
        // Whole sentences: no clip edge falls inside a spoken segment.
        for (const TranscriptSegment &s : segments) {
            QVERIFY2(!(start > s.startMs && start < s.endMs), where.constData());
            // The end check is skipped for segments that finish after the media end, because a
            // clip cut at the media end may fall inside one of them.
            if (s.endMs <= qint64(duration) * 1000)
                QVERIFY2(!(end > s.startMs && end < s.endMs), where.constData());
        }
        const int score = c.value(QStringLiteral("virality_score")).toInt();
        QVERIFY(score >= 1 && score <= 100);
        QVERIFY2(score <= previousScore, where.constData()); // ranked, best first
        previousScore = score;
        QVERIFY(!c.value(QStringLiteral("title")).toString().isEmpty());
        QVERIFY(!c.value(QStringLiteral("description")).toString().isEmpty());
        QVERIFY(!c.value(QStringLiteral("category")).toString().isEmpty());
        QVERIFY(!c.value(QStringLiteral("hashtags")).toArray().isEmpty());
        QVERIFY(c.value(QStringLiteral("best_platforms")).toArray().contains(QStringLiteral("tiktok")));
    }
}

void tst_ClipRecommender::deterministicAndDescriptive()
{
    // Two runs with the same text and options must produce identical JSON.
    const QString text = transcript(90, 4.0, 0.3, true);
    const RecommendOptions options{400, 30, 60, 5};
    QCOMPARE(ClipRecommender::recommend(text, options), ClipRecommender::recommend(text, options));

    // A hook-heavy stretch outscores a flat one and names the clip.
    QString mixed;
    for (int i = 0; i < 10; ++i) {
        // Ten flat cues at 0, 5, ... 45 s, each 4 s long, followed by four hook sentences from 60
        // to 80 s.
        mixed += QStringLiteral("[00:00:%1.000 --> 00:00:%2.000] The weather report is on the table.\n")
                     .arg(i * 5, 2, 10, QLatin1Char('0'))
                     .arg(i * 5 + 4, 2, 10, QLatin1Char('0'));
    }
    mixed += QStringLiteral("[00:01:00.000 --> 00:01:05.000] Why is this the biggest secret?\n"
                            "[00:01:05.500 --> 00:01:10.000] Stop making this mistake!\n"
                            "[00:01:10.500 --> 00:01:15.000] Learn how in three steps.\n"
                            "[00:01:15.500 --> 00:01:20.000] You will never forget it!\n");
    // Media of 80 s, clips of 15 to 20 s, one clip. The single clip has to be the best one.
    const QJsonArray clips = ClipRecommender::recommend(mixed, {80, 15, 20, 1});
    QCOMPARE(clips.size(), 1);
    const QJsonObject best = clips.first().toObject();
    // Timestamps are fixed-width and zero-padded, so comparing the strings orders them by time.
    QVERIFY2(best.value(QStringLiteral("start_time")).toString() >= QLatin1String("00:00:59"),
             qPrintable(best.value(QStringLiteral("start_time")).toString()));
    QCOMPARE(best.value(QStringLiteral("title")).toString(), QStringLiteral("Why is this the biggest secret?"));
    QCOMPARE(best.value(QStringLiteral("category")).toString(), QStringLiteral("how_to"));

    const QJsonArray chinese = ClipRecommender::recommend(
        QStringLiteral("[00:00:00.000 --> 00:00:10.000] 为什么大多数人都会失败？\n"
                       "[00:00:10.500 --> 00:00:20.000] 我记得那时候的故事。\n"),
        {30, 10, 30, 1});
    QCOMPARE(chinese.size(), 1);
    QVERIFY(!chinese.first().toObject().value(QStringLiteral("hashtags")).toArray().isEmpty());
}

void tst_ClipRecommender::sparseSpeechIsPaddedWithSilence()
{
    // Ten seconds of speech in a minute of media still gives a clip of the shortest length.
    const QJsonArray clips = ClipRecommender::recommend(
        QStringLiteral("[00:00:20.000 --> 00:00:30.000] Only one sentence here.\n"), {60, 30, 45, 3});
    QCOMPARE(clips.size(), 1);
    const QJsonObject c = clips.first().toObject();
    const qint64 start = ClipRecommender::parseTimestamp(c.value(QStringLiteral("start_time")).toString());
    const qint64 end = ClipRecommender::parseTimestamp(c.value(QStringLiteral("end_time")).toString());
    QCOMPARE(end - start, 30000);
    // The padded clip must still contain the whole sentence, from 20000 to 30000.
    QVERIFY(start <= 20000 && end >= 30000);
}

void tst_ClipRecommender::noUsableText()
{
    // Default options, with empty text and then with text that has no cue lines. Both give no
    // clips.
    QVERIFY(ClipRecommender::recommend(QString(), {}).isEmpty());
    QVERIFY(ClipRecommender::recommend(QStringLiteral("no cues at all\n"), {}).isEmpty());
    // A readable cue, but with a maximum of 0 clips.
    QVERIFY(ClipRecommender::recommend(QStringLiteral("[00:00:01.000 --> 00:00:09.000] Hi.\n"),
                                       {600, 30, 90, 0})
                .isEmpty());
}

void tst_ClipRecommender::promptReader()
{
    // Laid out as the application's prompt builder writes it.
    const QString cues = QStringLiteral("[00:00:01.000 --> 00:00:04.000] 50% off, %1 and %2 stay.\n");
    const QString prompt = QStringLiteral(
        "You are a viral content strategist specializing in short-form video.\n"
        "CRITICAL TIMELINE CONSTRAINT:\n"
        "- The source media duration is exactly 600 seconds.\n"
        "- Valid timestamps are ONLY from 00:00:00.000 through 00:10:00.000 (inclusive).\n"
        "- Every start_time and end_time MUST fall within this window on the same timeline.\n"
        "- No clip may extend past the media end. If the media is shorter than a typical social clip, "
        "output fewer clips (even a single clip spanning the full 600 seconds).\n"
        "\n"
        "Analyze the transcript and propose up to 12 clips.\n"
        "\n"
        "Requirements:\n"
        "- Target clip length roughly 25-70 seconds when the timeline allows; never exceed the 600 second "
        "total duration.\n"
        "- Respect cue timestamps in the transcript when present.\n"
        "\n"
        "TRANSCRIPT:\n") + cues;
    const AnalysisPromptReader::Result r = AnalysisPromptReader::read(prompt);
    QVERIFY(r.hasTranscript);
    // The transcript is exactly the text after the "TRANSCRIPT:" line, byte for byte.
    QCOMPARE(r.transcript, cues);
    QCOMPARE(r.options.durationSec, 600);
    QCOMPARE(r.options.maxClips, 12);
    QCOMPARE(r.options.minClipSec, 25);
    QCOMPARE(r.options.maxClipSec, 70);

    // A prompt without the expected layout gives no transcript and the default cap of 20 clips.
    const AnalysisPromptReader::Result none = AnalysisPromptReader::read(QStringLiteral("hello"));
    QVERIFY(!none.hasTranscript);
    QCOMPARE(none.options.maxClips, 20);
}

QTEST_GUILESS_MAIN(tst_ClipRecommender)
#include "tst_cliprecommender.moc"
