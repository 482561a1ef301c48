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

// Where a crop window narrower than the picture stands over a clip's time, piecewise linear.
// Positions are shares of the free width, so the path fits any frame size of the same picture
// and the window can never leave it. An empty path means the plain centred crop.
class FramingPath final
{
public:
    QList<FramingKeyframe> keys; // ascending in time
    QList<double> shotStarts;    // clip seconds where each shot starts; the first is 0
    double windowWidth = 1.0;    // crop width as a share of the picture's width

    bool isEmpty() const;
    double positionAt(double t) const;
    // The window's centre at t as a share of the picture's width.
    double centreAt(double t) const;
    // Index into shotStarts of the shot that shows clip time t (0 without shots).
    int shotIndexAt(double t) const;

    // ffmpeg expression of the crop's x for this path; `timeShift` is added to the filter's t
    // (a preview that starts inside the clip). Commas are escaped for a filter-graph option.
    QString cropXExpression(double timeShift) const;

    // The crop-and-scale step of an export to outW × outH: the plain centred crop without a
    // path, the same crop with its x following the path otherwise.
    static QString cropFilter(int outW, int outH, const FramingPath &path, double timeShift = 0.0);
};
