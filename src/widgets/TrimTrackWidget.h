#pragma once

#include <QWidget>

class ClipTrimBarWidget;

// The track of the clip trim bar: it only forwards painting and the mouse to its bar, which owns
// the range and the geometry.
class TrimTrackWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrimTrackWidget)

public:
    explicit TrimTrackWidget(ClipTrimBarWidget *bar);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ClipTrimBarWidget *m_bar;
};
