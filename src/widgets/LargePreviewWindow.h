#pragma once

#include <QWidget>

class PreviewRenderWidget;
class QImage;

// The selected clip's styled preview in a window of its own, as large as the user makes it:
// resizable, full screen on a double-click or F11, Esc leaves full screen and then closes it.
// The preview widget feeds it the same frames it shows and binds the review keys on it.
class LargePreviewWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LargePreviewWindow)

public:
    explicit LargePreviewWindow(QWidget *parent = nullptr);

    void setFrame(const QImage &image);
    PreviewRenderWidget *renderWidget() const { return m_render; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void toggleFullScreen();
    void retranslateUi();

    PreviewRenderWidget *m_render = nullptr;
};
