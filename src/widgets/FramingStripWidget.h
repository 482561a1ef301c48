#pragma once

#include <QWidget>

#include "app/ProjectContext.h"
#include "media/FramingPath.h"

// A thin bar under the preview that stands for the whole width of the source picture: it shows
// where the follow-speaker window is at the current time and where shots start, and lets the user
// drag the window sideways to correct the current shot. In a picture split for two, a split shot
// shows both halves' windows (top half solid, bottom half dashed) and a "2" mark; its context menu
// forces the current shot to one face or to the split.
class FramingStripWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FramingStripWidget)

public:
    explicit FramingStripWidget(QWidget *parent = nullptr);

    void setPath(const FramingPath &path);
    const FramingPath &path() const { return m_path; }
    // Clip time (seconds) whose window is shown.
    void setTime(double clipTime);
    double time() const { return m_time; }

    // The window's centre (share of the picture's width) for a drag that moved it by dx pixels
    // from startCentre on a bar `barWidth` wide; the window stays inside the picture.
    static double draggedCentre(double startCentre, double dx, int barWidth, double windowWidth);

    QSize sizeHint() const override;

signals:
    // The user put the window of the shot at clipTime to `centre`.
    void correctionRequested(double clipTime, double centre);
    // The user forced the layout of the shot at clipTime (AsFound: back to what was found).
    void layoutRequested(double clipTime, FramingCorrection::Layout layout);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QRectF windowRect(double centre) const;

    FramingPath m_path;
    double m_time = 0.0;
    bool m_dragging = false;
    double m_dragStartX = 0.0;
    double m_dragStartCentre = 0.5;
    double m_dragCentre = 0.5;
};
