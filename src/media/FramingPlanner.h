#pragma once

#include <QList>
#include <QString>
#include <QVector>

#include "app/ProjectContext.h"
#include "media/FramingPath.h"

// A face found in one analysed frame; all values are shares of the frame's width and height.
struct FaceBox
{
    double cx = 0.5;
    double cy = 0.5;
    double w = 0.0;
    double h = 0.0;
};

// One analysed frame: its clip time, the faces in it and its grey-level histogram (normalised).
struct FramingSample
{
    double time = 0.0;
    QList<FaceBox> faces;
    QVector<float> histogram;
};

// What the face analysis found over one clip range (times relative to the range's start).
struct FramingAnalysis
{
    bool ok = false;
    QList<FramingSample> samples;
    // Where cuts were found between two analysed frames, to the frame: the time halfway between
    // the last frame of a shot and the first of the next. A cut without one is placed halfway
    // between the analysed frames either side.
    QList<double> cuts;
};

// Plans where a crop window narrower than the picture stands over a clip: it cuts the clip into
// shots where the picture's histogram jumps, picks in each shot the largest face that persists,
// keeps the window still while that face stays inside a central dead zone and moves it at a
// bounded speed when it leaves, jumps at a cut, and keeps the last position (the centre at the
// start) where no face is known. For a picture split for two it decides, shot by shot, whether two
// people are shown stacked. Pure functions of their arguments.
class FramingPlanner final
{
public:
    struct Params
    {
        double shotThreshold = 0.35;   // half the L1 distance of two histograms that counts as a cut
        double deadZone = 0.2;         // the face may stray this share of the window width from its centre
        double settle = 0.03;          // a move ends this close to the face (share of the window width)
        double maxSpeed = 0.45;        // picture widths per second
        double minPersistence = 0.3;   // share of a shot's frames a face must be found in
        double trackDistance = 0.08;   // picture widths one face may move between two frames
    };

    // Width of the crop window as a share of the picture's width for an outW × outH export of a
    // sourceW × sourceH picture; 1 when the picture is not wider than the target shape.
    static double windowWidth(int sourceW, int sourceH, int outW, int outH);
    // Half the L1 distance of two normalised histograms (0 same, 1 disjoint); 0 when either is empty.
    static double histogramDistance(const QVector<float> &a, const QVector<float> &b);
    // Indices of the samples that start a shot; the first sample always does.
    static QList<int> shotStarts(const QList<FramingSample> &samples, double threshold);
    // The path for one clip. `clipStart` maps the corrections' source times to clip times.
    static FramingPath plan(const FramingAnalysis &analysis, double windowWidth,
                            const QList<FramingCorrection> &corrections, double clipStart,
                            const Params &params);
    static FramingPath plan(const FramingAnalysis &analysis, double windowWidth,
                            const QList<FramingCorrection> &corrections = {}, double clipStart = 0.0);

    // The layout of each shot for a picture split for two: a shot is split when two faces are
    // each found in at least minPersistence of its frames and their usual boxes do not overlap
    // (of three or more such faces, the two largest). The layout can only change at a cut.
    // A correction whose layout is not AsFound forces its shot: OneFace never splits it, Split
    // splits it on the two faces found most often (whatever their overlap), or on the picture's
    // left and right quarters when it shows fewer.
    static QList<SplitShot> splitShots(const FramingAnalysis &analysis, const Params &params,
                                       const QList<FramingCorrection> &corrections = {}, double clipStart = 0.0);
    static QList<SplitShot> splitShots(const FramingAnalysis &analysis);

    // The paths of the two halves of a picture split for two, each a window `windowWidth` of the
    // picture's width wide: in a split shot the top one follows the left face and the bottom one
    // the right face, with the dead zone and speed limit of plan(); in other shots (shown as one
    // picture) both follow plan()'s subject.
    struct SplitPaths
    {
        FramingPath top;
        FramingPath bottom;
    };
    static SplitPaths planSplit(const FramingAnalysis &analysis, double windowWidth, const Params &params,
                                const QList<FramingCorrection> &corrections = {}, double clipStart = 0.0);
    static SplitPaths planSplit(const FramingAnalysis &analysis, double windowWidth);

    // The whole picture split for two, as the export and the preview draw it: plan()'s path for
    // the shots shown as one picture, with the layout of each shot and each half's window (the
    // half paths in the split shots). No shot split: plan()'s path with the layout (nothing split).
    static FramingPath planSplitPicture(const FramingAnalysis &analysis, double windowWidth,
                                        const QList<FramingCorrection> &corrections, double clipStart,
                                        const Params &params);
    static FramingPath planSplitPicture(const FramingAnalysis &analysis, double windowWidth,
                                        const QList<FramingCorrection> &corrections = {}, double clipStart = 0.0);

private:
    // Which face a path follows in each shot: plan()'s subject, or in a shot split for two the
    // left or the right face.
    enum class Follow { Subject, LeftOfTwo, RightOfTwo };
    static FramingPath planPath(const FramingAnalysis &analysis, double windowWidth,
                                const QList<FramingCorrection> &corrections, double clipStart, const Params &params,
                                Follow follow);
};
