#pragma once

#include <QWidget>

class PreviewRenderWidget;
class QImage;
class QLabel;
class QPushButton;

// The selected clip's styled preview in a window of its own, as large as the user makes it:
// resizable, full screen on a double-click or F11, Esc leaves full screen and then closes it.
// The preview widget feeds it the same frames it shows, binds the review keys on it (it takes the
// keyboard focus when shown) and mirrors its play state and position in the row at the bottom.
class LargePreviewWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LargePreviewWindow)

public:
    explicit LargePreviewWindow(QWidget *parent = nullptr);

    void setFrame(const QImage &image);
    // The play/pause glyph and the "position / length" text the preview's own row shows.
    void setControls(const QString &playGlyph, const QString &timeText);
    PreviewRenderWidget *renderWidget() const { return m_render; }

signals:
    void playPauseRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void toggleFullScreen();
    void retranslateUi();

    PreviewRenderWidget *m_render = nullptr;
    QPushButton *m_playButton = nullptr;
    QLabel *m_timeLabel = nullptr;
};
