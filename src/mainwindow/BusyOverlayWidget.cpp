/*
 * A full-window busy layer for a parent widget: a translucent backdrop with a centred card holding
 * a title, a progress bar, a detail line and an optional cancel button. showBusy fills the card,
 * resets the bar to its busy animation and shows the overlay on top with focus. updateDetail and
 * updateProgress change the card while it is shown, and dismiss hides it. Each of these resizes
 * and re-centres the card through relayout, as does every resize of the parent, which the
 * constructor watches through an event filter. Mouse and wheel input on the backdrop is accepted
 * and goes no further.
 */
#include "BusyOverlayWidget.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

BusyOverlayWidget::BusyOverlayWidget(QWidget *parent)
    : QWidget(parent)
{
    // Explicitly left off so the overlay itself receives clicks over the backdrop; with the mouse
    // handlers below, nothing it covers can be reached while it is shown.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Lets showBusy move keyboard focus onto the overlay and away from the widgets it covers.
    setFocusPolicy(Qt::StrongFocus);

    m_card = new QWidget(this);
    // The width is fixed; relayout only lets the height follow the contents.
    m_card->setFixedWidth(380);
    m_card->setStyleSheet(QStringLiteral("QWidget {  background: #1a1a2e;  border: 1px solid #0f3460;"
                                         "  border-radius: 12px;}"));
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(40);
    shadow->setColor(QColor(0, 0, 0, 180));
    shadow->setOffset(0, 4);
    m_card->setGraphicsEffect(shadow);

    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(28, 24, 28, 24);
    cardLayout->setSpacing(14);

    m_titleLabel = new QLabel(m_card);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setStyleSheet(QStringLiteral("color: #e0e0e0;font-size: 16px;font-weight: bold;"
                                               "background: transparent;border: none;"));

    // The 6 px frame is the rounded track, and the bar fills it through a layout with no margins.
    m_progressTrack = new QFrame(m_card);
    m_progressTrack->setFixedHeight(6);
    m_progressTrack->setStyleSheet(QStringLiteral("QFrame {  background: #333;  border: none;"
                                                  "  border-radius: 3px;}"));
    auto *trackLayout = new QHBoxLayout(m_progressTrack);
    trackLayout->setContentsMargins(0, 0, 0, 0);
    m_progressBar = new QProgressBar(m_progressTrack);
    // A 0..0 range shows the busy animation instead of a percentage until updateProgress gets a
    // positive maximum.
    m_progressBar->setRange(0, 0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar { background: transparent; border: none; border-radius: 3px; }"
        "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
        " stop:0 #7c3aed, stop:1 #e94560); border-radius: 3px; }"));
    trackLayout->addWidget(m_progressBar);

    m_detailLabel = new QLabel(m_card);
    m_detailLabel->setAlignment(Qt::AlignCenter);
    m_detailLabel->setWordWrap(true);
    m_detailLabel->setStyleSheet(QStringLiteral("color: #999;font-size: 13px;"
                                                "background: transparent;border: none;"));

    m_cancelButton = new QPushButton(m_card);
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    m_cancelButton->setFixedHeight(34);
    m_cancelButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #e94560; border: 1px solid #e94560;"
        " border-radius: 6px; font-size: 13px; padding: 4px 20px; }"
        "QPushButton:hover { background: rgba(233, 69, 96, 0.15); }"));
    // Stays hidden until showBusy is called with cancellable set.
    m_cancelButton->hide();

    cardLayout->addWidget(m_titleLabel);
    cardLayout->addWidget(m_progressTrack);
    cardLayout->addWidget(m_detailLabel);
    cardLayout->addWidget(m_cancelButton, 0, Qt::AlignHCenter);

    // Starts hidden; watching the parent lets eventFilter keep the overlay at the parent's size
    // after every resize.
    hide();
    if (parent)
        parent->installEventFilter(this);
}

void BusyOverlayWidget::showBusy(const QString &title, const QString &detail, bool cancellable)
{
    m_titleLabel->setText(title);
    m_detailLabel->setText(detail);
    // An empty detail hides the label so the card keeps no blank line.
    m_detailLabel->setVisible(!detail.isEmpty());
    // Each showing starts in the busy animation again, whatever progress a previous operation
    // left.
    m_progressBar->setRange(0, 0);
    m_progressBar->setValue(0);

    if (cancellable) {
        m_cancelButton->setText(tr("取消"));
        m_cancelButton->show();
        // Showing the overlay again must not stack a second connection.
        disconnect(m_cancelButton, &QPushButton::clicked, nullptr, nullptr);
        connect(m_cancelButton, &QPushButton::clicked, this, &BusyOverlayWidget::cancelRequested);
    } else {
        m_cancelButton->hide();
    }

    // Sized and centred before show(), then raised above siblings and given focus.
    relayout();
    show();
    raise();
    setFocus();
}

void BusyOverlayWidget::updateDetail(const QString &detail)
{
    m_detailLabel->setText(detail);
    m_detailLabel->setVisible(!detail.isEmpty());
    // A longer text may wrap onto another line: the card grows instead of clipping it.
    relayout();
}

void BusyOverlayWidget::updateProgress(int value, int maximum, const QString &detail)
{
    // Example: a maximum of 0 or below gives the busy animation; maximum 10 and value 3 show three
    // tenths. setMaximum keeps the minimum of 0 set earlier.
    if (maximum <= 0) {
        m_progressBar->setRange(0, 0);
        m_progressBar->setValue(0);
    } else {
        m_progressBar->setMaximum(maximum);
        m_progressBar->setValue(value);
    }
    // An empty detail leaves the current text and its visibility alone, unlike updateDetail, which
    // hides the label.
    if (!detail.isEmpty()) {
        m_detailLabel->setText(detail);
        m_detailLabel->show();
        relayout();
    }
}

void BusyOverlayWidget::dismiss()
{
    // Texts and progress stay as they are; the next showBusy resets them.
    hide();
}

void BusyOverlayWidget::relayout()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    // Example: an 800x600 parent and a card adjusted to 380x200 put the card at (210, 200).
    resize(host->size());
    m_card->adjustSize();
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
}

void BusyOverlayWidget::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    // Translucent black over the whole overlay dims the parent's widgets; the card paints itself
    // on top.
    painter.fillRect(rect(), QColor(0, 0, 0, 140));
}

bool BusyOverlayWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        relayout();
    // The base result is returned, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Mouse events on the backdrop end here instead of travelling on to the parent.
void BusyOverlayWidget::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void BusyOverlayWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void BusyOverlayWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void BusyOverlayWidget::wheelEvent(QWheelEvent *event)
{
    // Wheel events are separate from the mouse presses above; left unaccepted, they would pass on
    // to the parent and scroll what lies under the overlay.
    event->accept();
}
