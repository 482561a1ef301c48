#pragma once

#include <QList>
#include <QString>

// One point of a follow-speaker path: at this clip time the crop window's left edge sits at
// `position` of the free width (0 = flush left, 1 = flush right). Two points with the same time
// are a jump (a cut between shots).
struct FramingKeyframe
{
    double time = 0.0;
    double position = 0.5;

    bool operator==(const FramingKeyframe &) const = default;
};

// How one shot of a clip is laid out in a picture split for two people: both faces stacked (the
// left person on top), or one picture (one face followed, or none).
struct SplitShot
{
    double start = 0.0;        // clip seconds; the first shot starts at 0
    bool split = false;
    double topCentre = 0.5;    // the left face's usual centre, share of the picture's width (split only)
    double bottomCentre = 0.5; // the right face's
    double topRow = 0.5;       // the faces' usual vertical centres, shares of the picture's height
    double bottomRow = 0.5;

    bool operator==(const SplitShot &) const = default;
};

// Where a crop window narrower than the picture stands over a clip's time, piecewise linear.
// Positions are shares of the free width, so the path fits any frame size of the same picture
// and the window can never leave it. An empty path means the plain centred crop.
class FramingPath final
{
public:
    QList<FramingKeyframe> keys; // ascending in time
    QList<double> shotStarts;    // clip seconds where each shot starts; the first is 0
    double windowWidth = 1.0;    // crop width as a share of the picture's width

    // A picture split for two (two halves stacked, each half as wide as the one-picture window and
    // half as high): the layout of each shot, and where each half's window stands over the whole
    // clip (the same as `keys` in the shots shown as one picture, so those are the one picture cut
    // in two). Empty `layout`: one picture.
    QList<SplitShot> layout;
    QList<FramingKeyframe> topKeys;
    QList<FramingKeyframe> bottomKeys;

    bool isEmpty() const;
    double positionAt(double t) const;
    // The window's centre at t as a share of the picture's width.
    double centreAt(double t) const;
    // Index into shotStarts of the shot that shows clip time t (0 without shots).
    int shotIndexAt(double t) const;

    // Whether any shot is shown as two stacked halves.
    bool isSplit() const;
    // Whether clip time t falls in a shot shown as two stacked halves.
    bool splitAt(double t) const;

    // ffmpeg expression of the crop's x for this path; `timeShift` is added to the filter's t
    // (a preview that starts inside the clip). Commas are escaped for a filter-graph option.
    QString cropXExpression(double timeShift) const;

    // The crop-and-scale step of an export to outW × outH: the plain centred crop without a
    // path, the same crop with its x following the path otherwise. A split path gives a small
    // graph (labels and ";", one input and one output): two half-height crops, each with its x
    // and y expressions, stacked, with a divider drawn in the shots shown split.
    static QString cropFilter(int outW, int outH, const FramingPath &path, double timeShift = 0.0);

    // Thickness of the divider between the halves for an output outH high (even pixels).
    static int dividerThickness(int outH);
    // Where a face centred at `row` (a share of the picture's height) puts the top edge of a half
    // window `halfHeight` of the picture high, as a share of the free height: the face a little
    // above the half's middle, the window inside the picture.
    static double rowPosition(double row, double halfHeight);

    // ASS subtitles with each line that starts in a shot shown split moved onto the divider of an
    // outW × outH picture; `timeShift` maps the subtitles' clock to the path's. Other lines as they are.
    QString captionsOnDivider(const QString &ass, int outW, int outH, double timeShift = 0.0) const;
    // The same for an ASS file, rewritten in place when the path is split; false when it cannot be.
    bool placeCaptionsInFile(const QString &assPath, int outW, int outH, double timeShift = 0.0) const;
};
