#pragma once

#include <QImage>
#include <QList>
#include <QWidget>

class QLabel;
class QScrollArea;

// The imported video as one horizontally scrollable strip of thumbnails, each labelled with its
// time; a one-line hint until a strip exists.
class ThumbnailTimelineWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThumbnailTimelineWidget)

public:
    explicit ThumbnailTimelineWidget(QWidget *parent = nullptr);

    // Image i is labelled with i × intervalSec.
    void setThumbnails(const QList<QImage> &images, int intervalSec);
    void clear();

    // "mm:ss" with minutes not capped at 59.
    static QString formatTime(int seconds);

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class ThumbnailTimelineWidgetTestAccess;

    void setStrip(QWidget *strip);
    void showHint();

    QLabel *m_hintLabel = nullptr;
    QScrollArea *m_scrollArea = nullptr;
};
