/*
 * Shows either a hint label or a horizontal scroll area holding a strip of picture-and-time cells.
 * setThumbnails builds a fresh strip on each call and hands it to the scroll area, which replaces
 * the previous one. clear and an empty image list both go back to the hint. The two children
 * always get the same fixed height, so the widget keeps its height when they swap.
 */
#include "ThumbnailTimelineWidget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "widgets/ScrollSteps.h"

ThumbnailTimelineWidget::ThumbnailTimelineWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("thumbnailTimeline"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_hintLabel = new QLabel(tr("导入视频后生成缩略图时间轴"), this);
    m_hintLabel->setAlignment(Qt::AlignCenter);
    m_hintLabel->setStyleSheet(
        QStringLiteral("color: #555; font-size: 11px; background: transparent;"));

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setStyleSheet(QStringLiteral(
        "QScrollArea { background: #0d1117; border: 1px solid #30363d; border-radius: 6px; }"));
    applyScrollSteps(m_scrollArea);
    // An empty content widget, so the area always has one for setStrip to replace.
    m_scrollArea->setWidget(new QWidget);
    m_scrollArea->hide();

    // Room for the horizontal scroll bar plus a fixed allowance for the strip; setThumbnails
    // recomputes it from the image height.
    const int height = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 87;
    m_hintLabel->setFixedHeight(height);
    m_scrollArea->setFixedHeight(height);

    layout->addWidget(m_hintLabel);
    layout->addWidget(m_scrollArea);
}

QString ThumbnailTimelineWidget::formatTime(int seconds)
{
    // Two zero-padded digits on each side, with minutes uncapped: 3725 s gives 62:05.
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void ThumbnailTimelineWidget::setThumbnails(const QList<QImage> &images, int intervalSec)
{
    if (images.isEmpty()) {
        clear();
        return;
    }
    m_hintLabel->hide();
    m_scrollArea->show();
    // Sized from the first image alone; e.g. 60-pixel-high thumbnails give 60 plus the scroll bar
    // extent plus 19.
    const int height =
        images.first().height() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 19;
    m_scrollArea->setFixedHeight(height);
    m_hintLabel->setFixedHeight(height);

    auto *strip = new QWidget;
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    for (int i = 0; i < images.size(); ++i) {
        const QImage &image = images.at(i);
        auto *cell = new QWidget(strip);
        auto *column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(1);
        auto *picture = new QLabel(cell);
        picture->setPixmap(QPixmap::fromImage(image));
        picture->setFixedSize(image.size());
        picture->setStyleSheet(QStringLiteral("background: transparent;"));
        // Cell i is labelled i × intervalSec; with 5 s, cell 13 reads 01:05.
        auto *time = new QLabel(formatTime(i * intervalSec), cell);
        time->setAlignment(Qt::AlignCenter);
        time->setFixedHeight(14);
        time->setStyleSheet(
            QStringLiteral("color: #888; font-size: 9px; background: transparent;"));
        column->addWidget(picture);
        column->addWidget(time);
        row->addWidget(cell);
    }
    // The trailing stretch keeps the cells packed at the left when the strip is wider than they
    // are.
    row->addStretch();
    setStrip(strip);
}

void ThumbnailTimelineWidget::clear()
{
    showHint();
    setStrip(new QWidget);
}

void ThumbnailTimelineWidget::showHint()
{
    // A language switch while the strip was up left the hidden hint in the old language.
    m_hintLabel->setText(tr("导入视频后生成缩略图时间轴"));
    m_scrollArea->hide();
    m_hintLabel->show();
}

void ThumbnailTimelineWidget::setStrip(QWidget *strip)
{
    strip->setObjectName(QStringLiteral("thumbnailStrip"));
    // setWidget deletes the previous strip.
    m_scrollArea->setWidget(strip);
}

void ThumbnailTimelineWidget::changeEvent(QEvent *event)
{
    // Only a hint the user can see is retranslated here; showHint refreshes a hidden one when it
    // brings the hint back.
    if (event->type() == QEvent::LanguageChange && m_hintLabel->isVisibleTo(this))
        m_hintLabel->setText(tr("导入视频后生成缩略图时间轴"));
    QWidget::changeEvent(event);
}
