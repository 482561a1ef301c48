#include <QTest>

#include <cmath>
#include <functional>

#include "media/FramingPath.h"
#include "app/ProjectContext.h"
#include "media/FramingPlanner.h"

namespace {

constexpr double kFps = 5.0;
// A 16:9 picture cropped to 9:16.
const double kWindow = FramingPlanner::windowWidth(1920, 1080, 1080, 1920);

QVector<float> shotHistogram(int shot)
{
    // Each shot's picture has its own grey levels, so a cut is a full histogram jump.
    QVector<float> bins(32, 0.0f);
    bins[(shot * 7) % 32] = 1.0f;
    return bins;
}

struct Face
{
    double cx = 0.5;
    double w = 0.05;
};

// seconds of clip, 5 samples a second; faces(t) and shot(t) describe the picture.
FramingAnalysis makeAnalysis(double seconds, const std::function<QList<Face>(double)> &faces,
                             const std::function<int(double)> &shot = [](double) { return 0; })
{
    FramingAnalysis analysis;
    analysis.ok = true;
    for (int i = 0; i < int(seconds * kFps); ++i) {
        FramingSample sample;
        sample.time = i / kFps;
        for (const Face &face : faces(sample.time))
            sample.faces.append(FaceBox{face.cx, 0.4, face.w, face.w * 16.0 / 9.0});
        sample.histogram = shotHistogram(shot(sample.time));
        analysis.samples.append(sample);
    }
    return analysis;
}

double maxSpeed(const FramingPath &path, double from, double to)
{
    double fastest = 0.0;
    const double step = 0.01;
    for (double t = from; t + step <= to; t += step)
        fastest = std::max(fastest, std::abs(path.centreAt(t + step) - path.centreAt(t)) / step);
    return fastest;
}

} // namespace

class TestFramingPlanner : public QObject
{
    Q_OBJECT

private slots:
    void windowWidth_data()
    {
        QTest::addColumn<int>("sw");
        QTest::addColumn<int>("sh");
        QTest::addColumn<int>("ow");
        QTest::addColumn<int>("oh");
        QTest::addColumn<double>("expected");
        QTest::newRow("16:9 to 9:16") << 1920 << 1080 << 1080 << 1920 << 0.31640625;
        QTest::newRow("16:9 to 1:1") << 1920 << 1080 << 1080 << 1080 << 0.5625;
        QTest::newRow("16:9 to 4:5") << 1920 << 1080 << 1080 << 1350 << 0.45;
        QTest::newRow("9:16 to 9:16: not wider") << 1080 << 1920 << 1080 << 1920 << 1.0;
        QTest::newRow("9:16 to 1:1: narrower") << 1080 << 1920 << 1080 << 1080 << 1.0;
        QTest::newRow("unknown size") << 0 << 0 << 1080 << 1920 << 1.0;
    }
    void windowWidth()
    {
        QFETCH(int, sw);
        QFETCH(int, sh);
        QFETCH(int, ow);
        QFETCH(int, oh);
        QFETCH(double, expected);
        QVERIFY(std::abs(FramingPlanner::windowWidth(sw, sh, ow, oh) - expected) < 1e-9);
    }

    // The window stays still while the face stays within the dead zone around its centre, and
    // moves when it leaves it.
    void deadZone_data()
    {
        QTest::addColumn<double>("drift"); // picture widths the face walks between 1 s and 2 s
        QTest::addColumn<bool>("moves");
        const double zone = FramingPlanner::Params{}.deadZone * kWindow;
        QTest::newRow("jitter") << 0.01 << false;
        QTest::newRow("just inside") << zone * 0.9 << false;
        QTest::newRow("just outside") << zone * 1.2 << true;
        QTest::newRow("far, left") << -0.3 << true;
    }
    void deadZone()
    {
        QFETCH(double, drift);
        QFETCH(bool, moves);
        const FramingPath path = FramingPlanner::plan(
            makeAnalysis(6.0, [drift](double t) { return QList<Face>{{0.5 + drift * std::clamp(t - 1.0, 0.0, 1.0)}}; }),
            kWindow);
        QVERIFY(!path.isEmpty());
        QCOMPARE(path.centreAt(0.0), 0.5);
        const double end = path.centreAt(6.0);
        if (moves) {
            // Back on the face, within the settling margin.
            QVERIFY2(std::abs(end - (0.5 + drift)) <= FramingPlanner::Params{}.settle * kWindow + 1e-9,
                     qPrintable(QString::number(end)));
        } else {
            for (const FramingKeyframe &key : path.keys)
                QCOMPARE(key.position, 0.5);
        }
    }

    // A face that moves within one shot is followed no faster than the speed limit.
    void speedLimit_data()
    {
        QTest::addColumn<double>("speed");
        QTest::newRow("slow") << 0.2;
        QTest::newRow("default") << FramingPlanner::Params{}.maxSpeed;
        QTest::newRow("fast") << 1.0;
    }
    void speedLimit()
    {
        QFETCH(double, speed);
        FramingPlanner::Params params;
        params.maxSpeed = speed;
        const FramingAnalysis analysis =
            makeAnalysis(6.0, [](double t) { return QList<Face>{{t < 1.0 ? 0.3 : 0.7}}; });
        const FramingPath path = FramingPlanner::plan(analysis, kWindow, {}, 0.0, params);
        QVERIFY(maxSpeed(path, 0.0, 6.0) <= speed + 1e-6);
        // It gets there: 0.4 picture widths at the limit, started at the first frame after the move.
        const double arrival = 1.0 + 0.4 / speed + 1.0 / kFps;
        QVERIFY2(std::abs(path.centreAt(arrival) - 0.7) <= params.settle * kWindow + 1e-9,
                 qPrintable(QString::number(path.centreAt(arrival))));
    }

    // At a cut the window jumps to the new shot's subject; the same move without a cut is slewed.
    void shotChange_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("cut") << true;
        QTest::newRow("same shot") << false;
    }
    void shotChange()
    {
        QFETCH(bool, cut);
        const FramingAnalysis analysis = makeAnalysis(
            4.0, [](double t) { return QList<Face>{{t < 2.0 ? 0.25 : 0.8}}; },
            [cut](double t) { return cut && t >= 2.0 ? 1 : 0; });
        QCOMPARE(FramingPlanner::shotStarts(analysis.samples, 0.35).size(), cut ? 2 : 1);
        const FramingPath path = FramingPlanner::plan(analysis, kWindow);
        QCOMPARE(path.centreAt(1.8), 0.25);
        if (cut) {
            QCOMPARE(path.shotStarts.size(), 2);
            const double at = path.shotStarts.at(1);
            QVERIFY(at > 1.8 && at <= 2.0);
            QCOMPARE(path.centreAt(at - 0.001), 0.25);
            QVERIFY(std::abs(path.centreAt(at) - 0.8) < 1e-9);
            QCOMPARE(path.shotIndexAt(3.0), 1);
        } else {
            QVERIFY(path.centreAt(2.2) < 0.5);
            QVERIFY(maxSpeed(path, 0.0, 4.0) <= FramingPlanner::Params{}.maxSpeed + 1e-6);
        }
    }

    // No face known: the centre at the start, the last position after a shot with a face;
    // flickering detections do not count as a face.
    void noFace_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("early"); // centre at 1 s
        QTest::addColumn<double>("late");  // centre at 3.5 s
        QTest::newRow("never a face") << 0 << 0.5 << 0.5;
        QTest::newRow("face, then a shot without") << 1 << 0.25 << 0.25;
        QTest::newRow("a shot without, then face") << 2 << 0.5 << 0.75;
        QTest::newRow("flicker only") << 3 << 0.5 << 0.5;
    }
    void noFace()
    {
        QFETCH(int, kind);
        QFETCH(double, early);
        QFETCH(double, late);
        const auto faces = [kind](double t) -> QList<Face> {
            switch (kind) {
            case 1:
                return t < 2.0 ? QList<Face>{{0.25}} : QList<Face>{};
            case 2:
                return t < 2.0 ? QList<Face>{} : QList<Face>{{0.75}};
            case 3:
                // One frame in twenty: a false find on a background.
                return std::abs(t - 1.4) < 0.01 ? QList<Face>{{0.9, 0.1}} : QList<Face>{};
            default:
                return {};
            }
        };
        const FramingPath path = FramingPlanner::plan(
            makeAnalysis(4.0, faces, [](double t) { return t < 2.0 ? 0 : 1; }), kWindow);
        QVERIFY(std::abs(path.centreAt(1.0) - early) < 1e-9);
        QVERIFY(std::abs(path.centreAt(3.5) - late) < 1e-9);
    }

    // The window never leaves the picture, whatever the face does.
    void edges_data()
    {
        QTest::addColumn<double>("window");
        QTest::addColumn<double>("face");
        QTest::addColumn<double>("position");
        QTest::newRow("9:16, far left") << kWindow << 0.02 << 0.0;
        QTest::newRow("9:16, far right") << kWindow << 0.99 << 1.0;
        QTest::newRow("1:1, far left") << 0.5625 << 0.1 << 0.0;
        QTest::newRow("4:5, far right") << 0.45 << 0.95 << 1.0;
        QTest::newRow("4:5, centre") << 0.45 << 0.5 << 0.5;
    }
    void edges()
    {
        QFETCH(double, window);
        QFETCH(double, face);
        QFETCH(double, position);
        // Starts at the other side and runs over: every key stays inside.
        const FramingPath path = FramingPlanner::plan(
            makeAnalysis(8.0, [face](double t) { return QList<Face>{{t < 0.5 ? 1.0 - face : face}}; }),
            window);
        for (const FramingKeyframe &key : path.keys)
            QVERIFY(key.position >= 0.0 && key.position <= 1.0);
        QVERIFY(std::abs(path.positionAt(8.0) - position) < 1e-9);
        QVERIFY(path.centreAt(8.0) >= window / 2.0 - 1e-9 && path.centreAt(8.0) <= 1.0 - window / 2.0 + 1e-9);
    }

    // The subject is the largest face that persists; a larger face seen twice is ignored.
    void subject_data()
    {
        QTest::addColumn<int>("largeEvery"); // the large face at 0.75 appears every n-th frame
        QTest::addColumn<double>("expected");
        QTest::newRow("large face persists") << 1 << 0.75;
        QTest::newRow("large face flickers") << 10 << 0.25;
    }
    void subject()
    {
        QFETCH(int, largeEvery);
        QFETCH(double, expected);
        const FramingPath path = FramingPlanner::plan(
            makeAnalysis(4.0,
                         [largeEvery](double t) {
                             QList<Face> faces{{0.25, 0.05}};
                             if (int(std::lround(t * kFps)) % largeEvery == 0)
                                 faces.append({0.75, 0.12});
                             return faces;
                         }),
            kWindow);
        QVERIFY(std::abs(path.centreAt(2.0) - expected) < 1e-9);
    }

    // A hand correction picks the face nearest to it in its shot, or holds the window where the
    // user put it; other shots keep their own choice.
    void correction_data()
    {
        QTest::addColumn<double>("centre");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("second");
        QTest::newRow("none") << -1.0 << 0.25 << 0.25;
        QTest::newRow("the other face") << 0.7 << 0.75 << 0.25;
        QTest::newRow("no face near: held") << 0.5 << 0.5 << 0.25;
    }
    void correction()
    {
        QFETCH(double, centre);
        QFETCH(double, first);
        QFETCH(double, second);
        const double clipStart = 100.0;
        QList<FramingCorrection> corrections;
        if (centre >= 0)
            corrections.append({clipStart + 1.0, centre});
        const FramingPath path = FramingPlanner::plan(
            makeAnalysis(4.0, [](double) { return QList<Face>{{0.25, 0.1}, {0.75, 0.05}}; },
                         [](double t) { return t < 2.0 ? 0 : 1; }),
            kWindow, corrections, clipStart);
        QVERIFY(std::abs(path.centreAt(1.5) - first) < 1e-9);
        QVERIFY(std::abs(path.centreAt(3.5) - second) < 1e-9);
    }

    // A shot is split for two when two faces each stay in at least 30 % of its frames and their
    // boxes do not overlap; the left face goes on top whatever order the analysis lists them in.
    void splitShots_data()
    {
        QTest::addColumn<double>("aCentre");
        QTest::addColumn<double>("aWidth");
        QTest::addColumn<int>("aTenths"); // of the frames that show face a
        QTest::addColumn<double>("bCentre");
        QTest::addColumn<double>("bWidth");
        QTest::addColumn<int>("bTenths");
        QTest::addColumn<bool>("split");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        QTest::newRow("two apart") << 0.3 << 0.05 << 10 << 0.7 << 0.05 << 10 << true << 0.3 << 0.7;
        QTest::newRow("right face listed first") << 0.75 << 0.06 << 10 << 0.2 << 0.04 << 10 << true << 0.2 << 0.75;
        QTest::newRow("second face in 30 %") << 0.3 << 0.05 << 10 << 0.7 << 0.05 << 3 << true << 0.3 << 0.7;
        QTest::newRow("second face in 20 %") << 0.3 << 0.05 << 10 << 0.7 << 0.05 << 2 << false << 0.5 << 0.5;
        QTest::newRow("both in 30 %, apart") << 0.3 << 0.05 << 3 << 0.7 << 0.05 << 3 << true << 0.3 << 0.7;
        QTest::newRow("boxes overlap") << 0.45 << 0.1 << 10 << 0.53 << 0.1 << 10 << false << 0.5 << 0.5;
        QTest::newRow("close, not overlapping") << 0.4 << 0.05 << 10 << 0.47 << 0.05 << 10 << true << 0.4 << 0.47;
        QTest::newRow("one face") << 0.3 << 0.05 << 10 << 0.7 << 0.05 << 0 << false << 0.5 << 0.5;
        QTest::newRow("no face") << 0.3 << 0.05 << 0 << 0.7 << 0.05 << 0 << false << 0.5 << 0.5;
    }
    void splitShots()
    {
        QFETCH(double, aCentre);
        QFETCH(double, aWidth);
        QFETCH(int, aTenths);
        QFETCH(double, bCentre);
        QFETCH(double, bWidth);
        QFETCH(int, bTenths);
        QFETCH(bool, split);
        QFETCH(double, top);
        QFETCH(double, bottom);
        // Face a in the first aTenths of every ten frames, b in the last bTenths: they meet only
        // where the two shares add up to more than the whole.
        const FramingAnalysis analysis = makeAnalysis(4.0, [&](double t) {
            const int tenth = int(std::lround(t * kFps)) % 10;
            QList<Face> faces;
            if (tenth < aTenths)
                faces.append({aCentre, aWidth});
            if (tenth >= 10 - bTenths)
                faces.append({bCentre, bWidth});
            return faces;
        });
        const QList<SplitShot> shots = FramingPlanner::splitShots(analysis);
        QCOMPARE(shots.size(), 1);
        QCOMPARE(shots.at(0).split, split);
        QCOMPARE(shots.at(0).start, 0.0);
        if (split) {
            QCOMPARE(shots.at(0).topCentre, top);
            QCOMPARE(shots.at(0).bottomCentre, bottom);
        }
    }

    // The layout changes only at a cut: two people, a cut to one, a cut back; flickering finds of
    // a second face inside the one-person shot do not split it, nor does a third face.
    void splitFollowsTheCuts()
    {
        const FramingAnalysis analysis = makeAnalysis(
            6.0,
            [](double t) {
                const int frame = int(std::lround(t * kFps));
                if (t >= 2.0 && t < 4.0)
                    return frame % 5 == 0 ? QList<Face>{{0.5, 0.08}, {0.85, 0.03}} : QList<Face>{{0.5, 0.08}};
                if (t >= 4.0)
                    return QList<Face>{{0.8, 0.05}, {0.5, 0.02}, {0.2, 0.05}};
                return QList<Face>{{0.25, 0.05}, {0.7, 0.05}};
            },
            [](double t) { return t < 2.0 ? 0 : t < 4.0 ? 1 : 2; });
        const QList<SplitShot> shots = FramingPlanner::splitShots(analysis);
        const QList<SplitShot> expected{{0.0, true, 0.25, 0.7}, {1.9, false, 0.5, 0.5}, {3.9, true, 0.2, 0.8}};
        QCOMPARE(shots.size(), expected.size());
        for (int i = 0; i < shots.size(); ++i) {
            QVERIFY2(std::abs(shots.at(i).start - expected.at(i).start) < 1e-9, qPrintable(QString::number(i)));
            QCOMPARE(shots.at(i).split, expected.at(i).split);
            if (expected.at(i).split) {
                QCOMPARE(shots.at(i).topCentre, expected.at(i).topCentre);
                QCOMPARE(shots.at(i).bottomCentre, expected.at(i).bottomCentre);
            }
        }
        // The same shots as the follow path has.
        const FramingPath path = FramingPlanner::plan(analysis, kWindow);
        QCOMPARE(path.shotStarts.size(), shots.size());
        for (int i = 0; i < shots.size(); ++i)
            QCOMPARE(path.shotStarts.at(i), shots.at(i).start);
        QVERIFY(FramingPlanner::splitShots(FramingAnalysis{false, analysis.samples}).isEmpty());
    }

    // Each half of a split picture follows its own face with the follow path's dead zone and speed
    // limit; in a shot shown as one picture both follow that picture's subject.
    void splitPaths()
    {
        const double half = 0.5; // a wider window per half, as a 1080x960 half of a 16:9 picture needs
        const FramingAnalysis analysis = makeAnalysis(
            6.0,
            [](double t) {
                if (t >= 4.0)
                    return QList<Face>{{0.6, 0.08}};
                // The right person leans in a little at 1 s.
                return QList<Face>{{0.26, 0.05}, {t < 1.0 ? 0.7 : 0.62, 0.05}};
            },
            [](double t) { return t < 4.0 ? 0 : 1; });
        const FramingPlanner::SplitPaths paths = FramingPlanner::planSplit(analysis, half);
        QCOMPARE(paths.top.shotStarts, paths.bottom.shotStarts);
        QCOMPARE(paths.top.shotStarts.size(), 2);
        QVERIFY(std::abs(paths.top.centreAt(0.5) - 0.26) < 1e-9);
        QVERIFY(std::abs(paths.top.centreAt(3.5) - 0.26) < 1e-9);
        QVERIFY(std::abs(paths.bottom.centreAt(0.5) - 0.7) < 1e-9);
        // The lean is 0.08, within the dead zone (0.2 of a 0.5 window = 0.1): the bottom half holds.
        QVERIFY(std::abs(paths.bottom.centreAt(3.5) - 0.7) < 1e-9);
        // One person after the cut: both halves on them.
        QVERIFY(std::abs(paths.top.centreAt(5.0) - 0.6) < 1e-9);
        QVERIFY(std::abs(paths.bottom.centreAt(5.0) - 0.6) < 1e-9);
        // Not wider than the picture: nothing to follow.
        QVERIFY(FramingPlanner::planSplit(analysis, 1.0).top.isEmpty());
    }

    // A face that walks out of the dead zone of its half is followed no faster than the speed
    // limit, and the other half stays on its own face.
    void splitPathsMoveAtTheLimit()
    {
        const double half = 0.4;
        FramingPlanner::Params params;
        params.maxSpeed = 0.1;
        const FramingAnalysis analysis = makeAnalysis(8.0, [](double t) {
            return QList<Face>{{0.25, 0.05}, {0.7 - 0.25 * std::clamp(t - 1.0, 0.0, 1.0), 0.05}};
        });
        const FramingPlanner::SplitPaths paths = FramingPlanner::planSplit(analysis, half, params);
        for (double t = 0.0; t <= 8.0; t += 0.5)
            QVERIFY(std::abs(paths.top.centreAt(t) - 0.25) < 1e-9);
        QVERIFY(std::abs(paths.bottom.centreAt(0.5) - 0.7) < 1e-9);
        QVERIFY(maxSpeed(paths.bottom, 0.0, 8.0) <= params.maxSpeed + 1e-6);
        QVERIFY(paths.bottom.centreAt(2.0) > 0.55); // the face is there already, the window not
        QVERIFY(std::abs(paths.bottom.centreAt(8.0) - 0.45) <= params.settle * half + 1e-9);
    }

    void emptyPaths()
    {
        // Not wider than the target, a failed analysis or no frames: the plain centred crop.
        const FramingAnalysis analysis = makeAnalysis(2.0, [](double) { return QList<Face>{{0.2}}; });
        QVERIFY(FramingPlanner::plan(analysis, 1.0).isEmpty());
        FramingAnalysis failed = analysis;
        failed.ok = false;
        QVERIFY(FramingPlanner::plan(failed, kWindow).isEmpty());
        QVERIFY(FramingPlanner::plan(FramingAnalysis{true, {}}, kWindow).isEmpty());
        QCOMPARE(FramingPath::cropFilter(1080, 1920, FramingPath{}),
                 QStringLiteral("crop=min(iw\\,ih*1080/1920):min(ih\\,iw*1920/1080),scale=1080:1920:flags=lanczos"));
    }

    // The crop's x as ffmpeg reads it: a ramp per move, a step per jump, t shifted for a preview
    // that starts inside the clip.
    void expression()
    {
        FramingPath path;
        path.windowWidth = kWindow;
        path.keys = {{0.0, 0.0}, {1.0, 0.0}, {3.0, 1.0}, {4.0, 1.0}, {4.0, 0.25}};
        QCOMPARE(path.cropXExpression(0.0),
                 QStringLiteral("(iw-ow)*(0.0000+1.0000*clip((t-1.0000)/2.0000\\,0\\,1)"
                                "-0.7500*gte(t\\,4.0000))"));
        QCOMPARE(path.cropXExpression(2.5),
                 QStringLiteral("(iw-ow)*(0.0000+1.0000*clip(((t+2.500)-1.0000)/2.0000\\,0\\,1)"
                                "-0.7500*gte((t+2.500)\\,4.0000))"));
        QCOMPARE(path.positionAt(2.0), 0.5);
        QCOMPARE(path.positionAt(4.0), 0.25);
        QCOMPARE(path.positionAt(3.999), 1.0);
        QVERIFY(FramingPath::cropFilter(1080, 1920, path).contains(QStringLiteral(":x=(iw-ow)*(")));
    }

    // The picture split for two over two people, a cut to one, a cut back: each half's window is
    // the one-picture window in the one-person shot (so the halves make that picture) and its own
    // face in the others; the layout and the halves jump only at the cuts.
    void splitPicture()
    {
        const FramingAnalysis analysis = makeAnalysis(
            6.0,
            [](double t) {
                if (t >= 2.0 && t < 4.0)
                    return QList<Face>{{0.55, 0.08}};
                return QList<Face>{{0.3, 0.05}, {0.72, 0.05}};
            },
            [](double t) { return t < 2.0 ? 0 : t < 4.0 ? 1 : 2; });
        const FramingPath path = FramingPlanner::planSplitPicture(analysis, kWindow);
        QVERIFY(path.isSplit());
        QCOMPARE(path.layout.size(), 3);
        QCOMPARE(path.layout.at(0).split, true);
        QCOMPARE(path.layout.at(1).split, false);
        QCOMPARE(path.layout.at(2).split, true);
        QCOMPARE(path.layout.at(0).topRow, 0.4);
        FramingPath top = path;
        top.keys = path.topKeys;
        FramingPath bottom = path;
        bottom.keys = path.bottomKeys;
        for (const double t : {0.5, 1.8, 4.5, 5.9}) {
            QVERIFY(path.splitAt(t));
            QVERIFY2(std::abs(top.centreAt(t) - 0.3) < 1e-3, qPrintable(QString::number(t)));
            QVERIFY2(std::abs(bottom.centreAt(t) - 0.72) < 1e-3, qPrintable(QString::number(t)));
        }
        for (const double t : {2.0, 3.0, 3.85}) {
            QVERIFY(!path.splitAt(t));
            QCOMPARE(top.centreAt(t), path.centreAt(t));
            QCOMPARE(bottom.centreAt(t), path.centreAt(t));
            QVERIFY(std::abs(path.centreAt(t) - 0.55) < 1e-3);
        }
        // One person only: the layout is kept (nothing split) and the picture is the follow crop.
        const FramingAnalysis one = makeAnalysis(3.0, [](double) { return QList<Face>{{0.6, 0.06}}; });
        const FramingPath single = FramingPlanner::planSplitPicture(one, kWindow);
        QCOMPARE(single.layout.size(), 1);
        QVERIFY(!single.isSplit());
        QCOMPARE(FramingPath::cropFilter(1080, 1920, single), FramingPath::cropFilter(1080, 1920, FramingPlanner::plan(one, kWindow)));
        QVERIFY(FramingPath::cropFilter(1080, 1920, path).contains(QStringLiteral("vstack")));
    }

    // A cut placed to the frame by the analysis moves the shot's start there; without one it lies
    // halfway between the analysed frames either side.
    void cutsToTheFrame_data()
    {
        QTest::addColumn<QList<double>>("cuts");
        QTest::addColumn<double>("start");
        QTest::newRow("halfway") << QList<double>{} << 1.9;
        QTest::newRow("placed") << QList<double>{1.9833} << 1.9833;
        QTest::newRow("placed elsewhere is ignored") << QList<double>{1.5} << 1.9;
    }
    void cutsToTheFrame()
    {
        QFETCH(QList<double>, cuts);
        QFETCH(double, start);
        FramingAnalysis analysis = makeAnalysis(
            4.0, [](double) { return QList<Face>{{0.3, 0.05}, {0.7, 0.05}}; }, [](double t) { return t < 2.0 ? 0 : 1; });
        analysis.cuts = cuts;
        const FramingPath path = FramingPlanner::planSplitPicture(analysis, kWindow);
        QCOMPARE(path.layout.size(), 2);
        QCOMPARE(path.layout.at(1).start, start);
        QCOMPARE(path.shotStarts.at(1), start);
    }

    // A hand correction forces a shot's layout: one face in a shot of two, the split in a shot of
    // one (on the picture's quarters when fewer than two faces are there), and back to what was found.
    void forcedLayout_data()
    {
        QTest::addColumn<int>("faces");
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("split");
        QTest::addColumn<double>("topCentre");
        QTest::newRow("two, as found") << 2 << int(FramingCorrection::Layout::AsFound) << true << 0.3;
        QTest::newRow("two, one face forced") << 2 << int(FramingCorrection::Layout::OneFace) << false << 0.5;
        QTest::newRow("one, split forced") << 1 << int(FramingCorrection::Layout::Split) << true << 0.25;
        QTest::newRow("overlapping two, split forced") << 3 << int(FramingCorrection::Layout::Split) << true << 0.45;
    }
    void forcedLayout()
    {
        QFETCH(int, faces);
        QFETCH(int, layout);
        QFETCH(bool, split);
        QFETCH(double, topCentre);
        const FramingAnalysis analysis = makeAnalysis(3.0, [faces](double) {
            if (faces == 1)
                return QList<Face>{{0.6, 0.06}};
            if (faces == 3)
                return QList<Face>{{0.45, 0.1}, {0.53, 0.1}};
            return QList<Face>{{0.3, 0.05}, {0.7, 0.05}};
        });
        // Source time 12.5 in a clip that starts at 11 s: inside the only shot.
        const QList<FramingCorrection> corrections{{12.5, 0.5, FramingCorrection::Layout(layout)}};
        const QList<SplitShot> shots = FramingPlanner::splitShots(analysis, FramingPlanner::Params{}, corrections, 11.0);
        QCOMPARE(shots.size(), 1);
        QCOMPARE(shots.at(0).split, split);
        const FramingPath path = FramingPlanner::planSplitPicture(analysis, kWindow, corrections, 11.0);
        QCOMPARE(path.isSplit(), split);
        if (split) {
            QCOMPARE(shots.at(0).topCentre, topCentre);
            FramingPath top = path;
            top.keys = path.topKeys;
            QVERIFY(std::abs(top.centreAt(1.0) - std::max(topCentre, kWindow / 2.0)) < 1e-3);
        }
    }

    // Captions of the split shots move onto the divider; the others, and everything that is not a
    // line of dialogue, stay as written.
    void captionsOnDivider()
    {
        FramingPath path;
        path.windowWidth = kWindow;
        path.keys = {{0.0, 0.5}};
        path.layout = {{0.0, true}, {3.0, false}, {5.0, true}};
        const QString ass = QStringLiteral("[Events]\n"
                                           "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                                           "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hello, world\n"
                                           "Dialogue: 0,0:00:03.50,0:00:04.00,Default,,0,0,0,,Alone\n"
                                           "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,{\\k20}Back\n");
        const QString placed = path.captionsOnDivider(ass, 1080, 1920);
        const QStringList lines = placed.split(QLatin1Char('\n'));
        QCOMPARE(lines.at(2), QStringLiteral("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\an5\\pos(540,960)}Hello, world"));
        QCOMPARE(lines.at(3), QStringLiteral("Dialogue: 0,0:00:03.50,0:00:04.00,Default,,0,0,0,,Alone"));
        QCOMPARE(lines.at(4), QStringLiteral("Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,{\\an5\\pos(540,960)}{\\k20}Back"));
        // A preview that starts 3 s into the clip reads the subtitles' 0.5 s as the path's 3.5 s.
        QVERIFY(!path.captionsOnDivider(ass, 1080, 1920, 3.0).split(QLatin1Char('\n')).at(2).contains(QStringLiteral("\\an5")));
        path.layout = {{0.0, false}};
        QCOMPARE(path.captionsOnDivider(ass, 1080, 1920), ass);
    }
};

QTEST_GUILESS_MAIN(TestFramingPlanner)
#include "tst_framingplanner.moc"
