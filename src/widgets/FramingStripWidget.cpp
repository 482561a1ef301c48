/*
 * Draws a thin bar spanning the picture's width with the framing window at the current clip time,
 * and turns mouse drags and a context menu into correction requests. setPath and setTime feed it.
 * paintEvent draws one window, or both halves' windows and a "2" mark when the path reports a
 * split at that time. Press, move and release track a drag in m_dragCentre, which replaces the
 * path's window while it lasts, and release emits correctionRequested.
 */
#include "FramingStripWidget.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

FramingStripWidget::FramingStripWidget(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::SizeHorCursor);
    setToolTip(tr("跟随人物：拖动方框可改正当前镜头的取景"));
}

QSize FramingStripWidget::sizeHint() const
{
    return {240, 22};
}

void FramingStripWidget::setPath(const FramingPath &path)
{
    m_path = path;
    update();
}

void FramingStripWidget::setTime(double clipTime)
{
    // Time steps under 0.01 s are ignored to skip needless repaints.
    if (std::abs(clipTime - m_time) < 0.01)
        return;
    m_time = clipTime;
    // During a drag the time is still stored, but the bar keeps showing the dragged window.
    if (!m_dragging)
        update();
}

double FramingStripWidget::draggedCentre(double startCentre, double dx, int barWidth, double windowWidth)
{
    // A bar without width cannot turn pixels into a share, so the window stays put.
    if (barWidth <= 0)
        return startCentre;
    const double w = std::clamp(windowWidth, 0.0, 1.0);
    // With startCentre 0.5, dx 60, a bar 240 wide and window 0.4: 0.5 + 0.25 = 0.75, inside [0.2,
    // 0.8]. With dx 120 the result 1.0 clamps to 0.8.
    return std::clamp(startCentre + dx / barWidth, w / 2.0, 1.0 - w / 2.0);
}

QRectF FramingStripWidget::windowRect(double centre) const
{
    // windowWidth is a share of the bar, scaled to pixels; the rectangle is inset by 1 px at top
    // and bottom.
    const double w = m_path.windowWidth * width();
    return {centre * width() - w / 2.0, 1.0, w, height() - 2.0};
}

void FramingStripWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(13, 17, 23));
    painter.setPen(QColor(15, 52, 96));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (m_path.isEmpty())
        return;
    // The split view is skipped while dragging, so a drag always shows the single window being
    // moved.
    if (!m_dragging && m_path.splitAt(m_time)) {
        // Two windows, one for each half, and a mark that the shot is split.
        FramingPath top = m_path;
        // Copies the path but swaps in each half's keys, so centreAt yields that half's centre.
        top.keys = m_path.topKeys;
        FramingPath bottom = m_path;
        bottom.keys = m_path.bottomKeys;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(16, 185, 129, 90));
        painter.drawRoundedRect(windowRect(top.centreAt(m_time)), 3, 3);
        painter.drawRoundedRect(windowRect(bottom.centreAt(m_time)), 3, 3);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(16, 185, 129), 2));
        painter.drawRoundedRect(windowRect(top.centreAt(m_time)), 3, 3);
        painter.setPen(QPen(QColor(16, 185, 129), 2, Qt::DashLine));
        painter.drawRoundedRect(windowRect(bottom.centreAt(m_time)), 3, 3);
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("2"));
        return;
    }
    const double centre = m_dragging ? m_dragCentre : m_path.centreAt(m_time);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(124, 58, 237, 110));
    painter.drawRoundedRect(windowRect(centre), 3, 3);
    painter.setPen(QPen(QColor(124, 58, 237), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(windowRect(centre), 3, 3);
}

void FramingStripWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_path.isEmpty()) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    m_dragStartX = event->position().x();
    m_dragStartCentre = m_path.centreAt(m_time);
    // A press outside the window moves it there at once.
    if (!windowRect(m_dragStartCentre).contains(event->position()))
        m_dragStartCentre = draggedCentre(event->position().x() / std::max(width(), 1), 0.0, width(), m_path.windowWidth);
    m_dragCentre = m_dragStartCentre;
    update();
}

void FramingStripWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    // Measured from the press point each time, not added up, and clamped so the window stays
    // inside the picture.
    m_dragCentre = draggedCentre(m_dragStartCentre, event->position().x() - m_dragStartX, width(), m_path.windowWidth);
    update();
}

void FramingStripWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    // The final centre comes from the release position and is sent with the current clip time.
    m_dragCentre = draggedCentre(m_dragStartCentre, event->position().x() - m_dragStartX, width(), m_path.windowWidth);
    update();
    emit correctionRequested(m_time, m_dragCentre);
}

void FramingStripWidget::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_path.layout.isEmpty() || m_path.isEmpty()) {
        QWidget::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    // The time is captured when the menu opens, so the request targets that shot even if playback
    // moves while the menu is open.
    const double time = m_time;
    menu.addAction(tr("本镜头双人分屏"), this,
                   [this, time] { emit layoutRequested(time, FramingCorrection::Layout::Split); });
    menu.addAction(tr("本镜头只跟随一人"), this,
                   [this, time] { emit layoutRequested(time, FramingCorrection::Layout::OneFace); });
    menu.addAction(tr("本镜头按检测结果"), this,
                   [this, time] { emit layoutRequested(time, FramingCorrection::Layout::AsFound); });
    menu.exec(event->globalPos());
}
