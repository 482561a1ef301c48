#pragma once

#include <QImage>
#include <QWidget>

// Paints the preview pipeline's frames: the image scaled to fit, centred on the dark background.
class PreviewRenderWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreviewRenderWidget)

public:
    explicit PreviewRenderWidget(QWidget *parent = nullptr);

    void setFrame(const QImage &image);
    void clearFrame();
    const QImage &frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_frame;
};
