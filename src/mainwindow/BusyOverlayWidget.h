#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

// A dimmed layer over the window's central area that shows a long operation in progress and
// keeps the mouse away from the widgets below until the operation ends.
class BusyOverlayWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BusyOverlayWidget)

public:
    explicit BusyOverlayWidget(QWidget *parent);

    void showBusy(const QString &title, const QString &detail, bool cancellable);
    void updateDetail(const QString &detail);
    void updateProgress(int value, int maximum, const QString &detail);
    void dismiss();

    // Covers the whole parent and centres the card.
    void relayout();

signals:
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    friend class BusyOverlayWidgetTestAccess;

    QWidget *m_card = nullptr;
    QLabel *m_titleLabel = nullptr;
    QFrame *m_progressTrack = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_detailLabel = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
