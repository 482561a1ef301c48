/*
 * Holds one frame and repaints it on demand: setFrame and clearFrame replace the stored image and
 * schedule a paint, and the paint fills the dark background and draws the image scaled to fit and
 * centred.
 */
#include "PreviewRenderWidget.h"

#include <QPainter>

PreviewRenderWidget::PreviewRenderWidget(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setStyleSheet(QStringLiteral("background-color: #0d1117;border: 1px solid #0f3460;border-radius: 8px;"));
}

void PreviewRenderWidget::setFrame(const QImage &image)
{
    m_frame = image;
    update();
}

void PreviewRenderWidget::clearFrame()
{
    m_frame = QImage();
    update();
}

void PreviewRenderWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), QColor(13, 17, 23));
    if (m_frame.isNull())
        return;
    const QSize scaled = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
    // E.g. a 1920×1080 frame in a 400×300 widget scales to 400×225 and sits 37 pixels down.
    const QPoint offset((width() - scaled.width()) / 2, (height() - scaled.height()) / 2);
    painter.drawImage(QRect(offset, scaled), m_frame);
}
