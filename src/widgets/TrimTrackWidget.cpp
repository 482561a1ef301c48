/*
 * A child of the trim bar that hands its painting and its mouse press, move and release events to
 * that bar; mouse tracking is on, so moves arrive even with no button held.
 */
#include "TrimTrackWidget.h"

#include "widgets/ClipTrimBarWidget.h"

TrimTrackWidget::TrimTrackWidget(ClipTrimBarWidget *bar)
    : QWidget(bar)
    , m_bar(bar)
{
    setMinimumHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
}

void TrimTrackWidget::paintEvent(QPaintEvent *)
{
    m_bar->paintTrack(this);
}

void TrimTrackWidget::mousePressEvent(QMouseEvent *event)
{
    m_bar->trackPressed(event);
}

void TrimTrackWidget::mouseMoveEvent(QMouseEvent *event)
{
    m_bar->trackMoved(event);
}

void TrimTrackWidget::mouseReleaseEvent(QMouseEvent *event)
{
    m_bar->trackReleased(event);
}
