#include "LargePreviewWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "widgets/PreviewRenderWidget.h"
#include "widgets/ReviewKeys.h"

LargePreviewWindow::LargePreviewWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("largePreviewWindow"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_render = new PreviewRenderWidget(this);
    m_render->setAttribute(Qt::WA_TransparentForMouseEvents); // double-clicks reach the window
    layout->addWidget(m_render);
    setStyleSheet(QStringLiteral("QWidget#largePreviewWindow { background: #0d1117; }"));

    // Most of the screen's height, in the preview's usual portrait shape.
    QSize size(540, 960);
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
    setToolTip(ReviewKeys::helpText() + QLatin1Char('\n') + tr("F11 或双击：全屏"));
}
