/*
 * Shows preview frames in a separate top-level window with a play button and a time label, and
 * keeps no playback state of its own. setFrame and setControls mirror what the owner sends, and a
 * play-button click is forwarded as playPauseRequested. F11, F and double-clicks switch full
 * screen. Escape leaves full screen, or closes the window when not full screen. Closing hides the
 * window instead of deleting it, so the same instance can be shown again.
 */
#include "LargePreviewWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "widgets/PreviewRenderWidget.h"
#include "widgets/ReviewKeys.h"

LargePreviewWindow::LargePreviewWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("largePreviewWindow"));
    // Closing only hides the window, so the owner keeps one instance and shows it again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_render = new PreviewRenderWidget(this);
    m_render->setAttribute(Qt::WA_TransparentForMouseEvents); // double-clicks reach the window
    layout->addWidget(m_render, 1);
    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(12, 6, 12, 8);
    m_playButton = new QPushButton(QStringLiteral("\u25B6"), this);
    m_playButton->setObjectName(QStringLiteral("largePreviewPlay"));
    m_playButton->setFixedSize(48, 36);
    m_playButton->setFocusPolicy(Qt::NoFocus); // Space stays the review key, not a button press
    m_playButton->setCursor(Qt::PointingHandCursor);
    m_timeLabel = new QLabel(QStringLiteral("00:00 / 00:00"), this);
    m_timeLabel->setObjectName(QStringLiteral("largePreviewTime"));
    m_timeLabel->setStyleSheet(QStringLiteral("color: #c9d1d9; font-size: 13px; background: transparent;"));
    controls->addWidget(m_playButton);
    controls->addWidget(m_timeLabel, 1);
    layout->addLayout(controls);
    connect(m_playButton, &QPushButton::clicked, this, &LargePreviewWindow::playPauseRequested);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("QWidget#largePreviewWindow { background: #0d1117; }"));

    // Most of the screen's height, in the preview's usual portrait shape.
    QSize size(540, 960);
    // With 1920×1080 available, 90% is 1728×972, and keeping the 540:960 shape gives about
    // 546×972.
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QSize available = screen->availableSize();
        size.scale(available * 0.9, Qt::KeepAspectRatio);
    }
    resize(size);
    retranslateUi();
}

void LargePreviewWindow::setFrame(const QImage &image)
{
    m_render->setFrame(image);
}

void LargePreviewWindow::setControls(const QString &playGlyph, const QString &timeText)
{
    m_playButton->setText(playGlyph);
    m_timeLabel->setText(timeText);
}

void LargePreviewWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Takes focus on each show, so Escape and F11 reach keyPressEvent without a click first.
    setFocus(Qt::ActiveWindowFocusReason);
}

void LargePreviewWindow::toggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void LargePreviewWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape works in two steps: the first leaves full screen, the next closes.
        if (isFullScreen())
            showNormal();
        else
            close();
        return;
    }
    if (event->key() == Qt::Key_F11 || event->key() == Qt::Key_F) {
        toggleFullScreen();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LargePreviewWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    toggleFullScreen();
    // Accepted so the double-click goes no further than this window.
    event->accept();
}

void LargePreviewWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}

void LargePreviewWindow::retranslateUi()
{
    setWindowTitle(tr("预览"));
    // The tooltip joins the shared review key help with the full-screen hint.
    setToolTip(ReviewKeys::helpText() + QLatin1Char('\n') + tr("F11 或双击：全屏"));
    m_playButton->setToolTip(tr("播放/暂停 (空格)"));
}
