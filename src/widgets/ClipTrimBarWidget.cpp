/*
 * Holds a trim range over a video and lets it be edited in four ways: by dragging handles on the
 * track widget, which calls paintTrack and the track* handlers; with the one-second nudge buttons;
 * with setInPoint and setOutPoint; and with setTrimRange from outside. Each edit goes through
 * ClipTrimUtils with kMinimumClipLength. All edits except setTrimRange end in commitRange, which
 * stores the range, refreshes the labels, the reset button and the track, and emits trimPreview
 * during a drag or trimCommitted otherwise. Releasing a drag emits one final trimCommitted. The
 * static helpers convert between seconds and pixels inside a margin of kTrackMargin on each side.
 */
#include "ClipTrimBarWidget.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "media/ClipTrimUtils.h"
#include "widgets/TrimTrackWidget.h"

namespace {

const QString kLabelStyle = QStringLiteral("color: #aaa; font-size: 11px; background: transparent;");
const QString kNudgeStyle = QStringLiteral(
    "QPushButton { background: #1a1a2e; color: #ddd; border: 1px solid #333; border-radius: 4px; "
    "font-size: 11px; padding: 0 8px; }QPushButton:hover { background: #2a2a3e; }"
    "QPushButton:disabled { color: #555; }");

int trackWidth(int trackWidgetWidth)
{
    // The usable length leaves 10 pixels at each end and is clamped at 0, so a 220-pixel track
    // gives 200 and a 15-pixel track gives 0 rather than a negative length.
    return std::max(trackWidgetWidth - 2 * ClipTrimBarWidget::kTrackMargin, 0);
}

} // namespace

ClipTrimBarWidget::ClipTrimBarWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(6);

    auto *header = new QHBoxLayout;
    m_titleLabel = new QLabel(this);
    m_titleLabel->setStyleSheet(
        QStringLiteral("color: #ccc; font-size: 12px; font-weight: bold; background: transparent;"));
    m_resetButton = new QPushButton(this);
    m_resetButton->setFlat(true);
    m_resetButton->setCursor(Qt::PointingHandCursor);
    m_resetButton->setStyleSheet(QStringLiteral(
        "QPushButton { color: #7c3aed; font-size: 11px; background: transparent; border: none; "
        "padding: 2px 6px; }QPushButton:hover { color: #a78bfa; }QPushButton:disabled { color: #555; }"));
    header->addWidget(m_titleLabel);
    header->addStretch();
    header->addWidget(m_resetButton);
    layout->addLayout(header);

    m_track = new TrimTrackWidget(this);
    layout->addWidget(m_track);

    auto *labels = new QHBoxLayout;
    m_startLabel = new QLabel(this);
    m_startLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_durationLabel = new QLabel(this);
    m_durationLabel->setAlignment(Qt::AlignCenter);
    m_endLabel = new QLabel(this);
    m_endLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel *label : {m_startLabel, m_durationLabel, m_endLabel}) {
        label->setStyleSheet(kLabelStyle);
        labels->addWidget(label, 1);
    }
    layout->addLayout(labels);

    auto *buttons = new QHBoxLayout;
    m_inMinus = new QPushButton(this);
    m_inPlus = new QPushButton(this);
    m_outMinus = new QPushButton(this);
    m_outPlus = new QPushButton(this);
    for (QPushButton *button : {m_inMinus, m_inPlus, m_outMinus, m_outPlus}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedHeight(26);
        button->setStyleSheet(kNudgeStyle);
    }
    buttons->addWidget(m_inMinus);
    buttons->addWidget(m_inPlus);
    buttons->addStretch();
    buttons->addWidget(m_outMinus);
    buttons->addWidget(m_outPlus);
    layout->addLayout(buttons);

    connect(m_resetButton, &QPushButton::clicked, this, &ClipTrimBarWidget::onResetClicked);
    connect(m_inMinus, &QPushButton::clicked, this, &ClipTrimBarWidget::onNudgeInMinus);
    connect(m_inPlus, &QPushButton::clicked, this, &ClipTrimBarWidget::onNudgeInPlus);
    connect(m_outMinus, &QPushButton::clicked, this, &ClipTrimBarWidget::onNudgeOutMinus);
    connect(m_outPlus, &QPushButton::clicked, this, &ClipTrimBarWidget::onNudgeOutPlus);

    retranslateUi();
    refreshResetButton();
    hide();
}

int ClipTrimBarWidget::xForTime(double t, double duration, int trackWidgetWidth)
{
    // Without a known duration, every time maps to the left margin.
    if (duration <= 0)
        return kTrackMargin;
    const int w = trackWidth(trackWidgetWidth);
    // Times outside 0..duration are pinned to the ends of the track, and int truncates. For
    // example, width 220, duration 60 and t = 15 give 10 + int(200 * 0.25) = 60.
    return kTrackMargin + int(w * std::clamp(t / duration, 0.0, 1.0));
}

double ClipTrimBarWidget::timeForX(int x, double duration, int trackWidgetWidth)
{
    const int w = trackWidth(trackWidgetWidth);
    // A track of zero width would otherwise divide by zero.
    if (duration <= 0 || w <= 0)
        return 0.0;
    // This is the inverse of xForTime: x = 60 on a 220-pixel track over 60 s gives 50 / 200 * 60 =
    // 15. Positions left of the margin give 0, and positions past the track give the full
    // duration.
    return double(std::clamp(x - kTrackMargin, 0, w)) / w * duration;
}

ClipTrimBarWidget::DragTarget ClipTrimBarWidget::handleAt(int x, double start, double end,
                                                          double duration, int trackWidgetWidth)
{
    // The start handle is tested first, so it wins whenever the two handles lie within 10 pixels
    // of each other. A 3-s clip on a one-hour video over 200 pixels puts both handles on the same
    // pixel, so every press there moves the start.
    if (std::abs(x - xForTime(start, duration, trackWidgetWidth)) <= kHandleHitRadius)
        return DragTarget::Start;
    if (std::abs(x - xForTime(end, duration, trackWidgetWidth)) <= kHandleHitRadius)
        return DragTarget::End;
    return DragTarget::None;
}

QString ClipTrimBarWidget::minutesSeconds(double seconds)
{
    // Negative values become 0 and fractions are dropped, so 125.9 gives "02:05". Minutes are not
    // capped, so 3725 gives "62:05".
    const qint64 whole = qint64(std::max(seconds, 0.0));
    return QStringLiteral("%1:%2")
        .arg(whole / 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void ClipTrimBarWidget::setVideoDuration(double seconds)
{
    // A negative duration is stored as 0, which turns off dragging and the drawing of the range.
    m_duration = std::max(seconds, 0.0);
    m_track->update();
}

void ClipTrimBarWidget::setTrimRange(double start, double end)
{
    // No signal is emitted here. The clamp uses whatever duration is stored at that moment, and a
    // range it rejects leaves the stored range unchanged.
    const TrimResult r = ClipTrimUtils::clampTrim(start, end, m_duration, kMinimumClipLength);
    if (!r.ok)
        return;
    m_start = r.start;
    m_end = r.end;
    refreshLabels();
    refreshResetButton();
    m_track->update();
}

void ClipTrimBarWidget::setAiOriginalRange(double start, double end)
{
    // The recommended range is kept as given and only decides whether the reset button is enabled.
    m_aiStart = start;
    m_aiEnd = end;
    refreshResetButton();
}

void ClipTrimBarWidget::setPlayhead(double seconds)
{
    m_playhead = seconds;
    m_track->update();
}

void ClipTrimBarWidget::clear()
{
    m_duration = 0.0;
    m_start = 0.0;
    m_end = 0.0;
    m_aiStart = 0.0;
    m_aiEnd = 0.0;
    // -1 means there is no playhead; paintTrack draws the playhead only when it is 0 or more.
    m_playhead = -1.0;
    m_dragTarget = DragTarget::None;
    // Clearing in the middle of a drag makes any later move or release do nothing, so that drag
    // emits nothing more.
    m_dragging = false;
    refreshLabels();
    refreshResetButton();
    hide();
}

void ClipTrimBarWidget::setInPoint(double seconds)
{
    const TrimResult r = ClipTrimUtils::adjustStart(m_start, m_end, seconds, m_duration, kMinimumClipLength);
    // The range is committed only when it actually changed, so setting the same in-point again
    // emits nothing.
    if (r.ok && (r.start != m_start || r.end != m_end))
        commitRange(r.start, r.end, false);
}

void ClipTrimBarWidget::setOutPoint(double seconds)
{
    const TrimResult r = ClipTrimUtils::adjustEnd(m_start, m_end, seconds, m_duration, kMinimumClipLength);
    if (r.ok && (r.start != m_start || r.end != m_end))
        commitRange(r.start, r.end, false);
}

void ClipTrimBarWidget::commitRange(double start, double end, bool preview)
{
    // The range is clamped again here even after adjust* or nudge*, so every path meets the same
    // limits on duration and minimum length.
    const TrimResult r = ClipTrimUtils::clampTrim(start, end, m_duration, kMinimumClipLength);
    if (!r.ok)
        return;
    // Only previews are skipped when both ends have moved by less than 0.02 s; a commit always
    // stores the range and emits.
    if (preview && std::abs(r.start - m_start) < kPreviewEpsilon && std::abs(r.end - m_end) < kPreviewEpsilon)
        return;
    m_start = r.start;
    m_end = r.end;
    refreshLabels();
    refreshResetButton();
    m_track->update();
    if (preview)
        emit trimPreview(m_start, m_end);
    else
        emit trimCommitted(m_start, m_end);
}

void ClipTrimBarWidget::nudge(DragTarget handle, double deltaSeconds)
{
    // Any handle other than Start takes the end branch; the nudge slots pass only Start or End.
    const TrimResult r = handle == DragTarget::Start
                             ? ClipTrimUtils::nudgeStart(m_start, m_end, deltaSeconds, m_duration, kMinimumClipLength)
                             : ClipTrimUtils::nudgeEnd(m_start, m_end, deltaSeconds, m_duration, kMinimumClipLength);
    if (r.ok)
        commitRange(r.start, r.end, false);
}

void ClipTrimBarWidget::onNudgeInMinus()
{
    nudge(DragTarget::Start, -1.0);
}

void ClipTrimBarWidget::onNudgeInPlus()
{
    nudge(DragTarget::Start, 1.0);
}

void ClipTrimBarWidget::onNudgeOutMinus()
{
    nudge(DragTarget::End, -1.0);
}

void ClipTrimBarWidget::onNudgeOutPlus()
{
    nudge(DragTarget::End, 1.0);
}

void ClipTrimBarWidget::onResetClicked()
{
    emit resetRequested();
}

void ClipTrimBarWidget::trackPressed(QMouseEvent *event)
{
    // Presses other than left-button ones, and presses before a duration is known, are ignored so
    // they can reach the parent widget.
    if (event->button() != Qt::LeftButton || m_duration <= 0) {
        event->ignore();
        return;
    }
    const int x = int(event->position().x());
    m_dragTarget = handleAt(x, m_start, m_end, m_duration, m_track->width());
    // A press away from both handles starts no drag, so the moves that follow do nothing.
    if (m_dragTarget == DragTarget::None) {
        m_dragging = false;
        return;
    }
    m_dragging = true;
    event->accept();
}

void ClipTrimBarWidget::trackMoved(QMouseEvent *event)
{
    if (!m_dragging || m_duration <= 0)
        return;
    // The handle follows the absolute pointer position converted to time, not a movement delta,
    // and each step emits only a preview.
    const double t = timeForX(int(event->position().x()), m_duration, m_track->width());
    const TrimResult r = m_dragTarget == DragTarget::Start
                             ? ClipTrimUtils::adjustStart(m_start, m_end, t, m_duration, kMinimumClipLength)
                             : ClipTrimUtils::adjustEnd(m_start, m_end, t, m_duration, kMinimumClipLength);
    if (r.ok)
        commitRange(r.start, r.end, true);
    event->accept();
}

void ClipTrimBarWidget::trackReleased(QMouseEvent *event)
{
    // A release without a drag in progress does nothing.
    if (!m_dragging)
        return;
    m_dragging = false;
    m_dragTarget = DragTarget::None;
    event->accept();
    // The stored range is committed even when the drag never moved it, so clicking a handle and
    // letting go emits trimCommitted with an unchanged range.
    emit trimCommitted(m_start, m_end);
}

void ClipTrimBarWidget::paintTrack(QWidget *track)
{
    QPainter painter(track);
    painter.setRenderHint(QPainter::Antialiasing);
    const int width = track->width();
    const int w = trackWidth(width);
    // The bar is 8 pixels high and centred vertically; the 16-pixel handles drawn from y0 - 4
    // stick out 4 pixels above and below it.
    const int y0 = (track->height() - 8) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x33, 0x33, 0x33));
    painter.drawRoundedRect(QRectF(kTrackMargin, y0, w, 8), 4, 4);
    // The background bar is always drawn, but the range, handles and playhead are drawn only when
    // there is a duration and a range of positive length.
    if (m_duration <= 0 || m_end <= m_start)
        return;
    const int xs = xForTime(m_start, m_duration, width);
    const int xe = xForTime(m_end, m_duration, width);
    QColor range(0x7c, 0x3a, 0xed);
    range.setAlpha(180);
    painter.setBrush(range);
    // The range is drawn at least 2 pixels wide so it stays visible when both ends fall on nearly
    // the same pixel.
    painter.drawRoundedRect(QRectF(xs, y0, std::max(xe - xs, 2), 8), 4, 4);
    painter.setBrush(QColor(0x7c, 0x3a, 0xed));
    painter.drawRoundedRect(QRectF(xs - 6, y0 - 4, 12, 16), 3, 3);
    painter.drawRoundedRect(QRectF(xe - 6, y0 - 4, 12, 16), 3, 3);
    if (m_playhead >= 0) {
        const int xp = xForTime(m_playhead, m_duration, width);
        QColor white(Qt::white);
        white.setAlpha(180);
        painter.setPen(QPen(white, 1, Qt::SolidLine));
        painter.drawLine(xp, y0 - 6, xp, y0 + 14);
    }
}

void ClipTrimBarWidget::refreshLabels()
{
    m_startLabel->setText(tr("入点 %1").arg(minutesSeconds(m_start)));
    m_endLabel->setText(tr("出点 %1").arg(minutesSeconds(m_end)));
    // The length is shown in whole seconds, truncated, so a range of 74.9 s reads "74s".
    m_durationLabel->setText(tr("时长 %1s").arg(qint64(std::max(m_end - m_start, 0.0))));
}

void ClipTrimBarWidget::refreshResetButton()
{
    // The reset button is enabled only when a recommended range longer than 0.05 s is known and
    // either end differs from it by more than 0.05 s. After clear() both are 0, so the button is
    // disabled.
    const bool known = m_aiEnd > m_aiStart + 0.05;
    const bool moved = std::abs(m_start - m_aiStart) > 0.05 || std::abs(m_end - m_aiEnd) > 0.05;
    m_resetButton->setEnabled(known && moved);
}

void ClipTrimBarWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}

void ClipTrimBarWidget::retranslateUi()
{
    m_titleLabel->setText(tr("片段裁剪"));
    m_resetButton->setText(tr("重置为 AI 建议"));
    m_inMinus->setText(tr("入点 −1s"));
    m_inPlus->setText(tr("入点 +1s"));
    m_outMinus->setText(tr("出点 −1s"));
    m_outPlus->setText(tr("出点 +1s"));
    // The range labels use translated prefixes, so they are rebuilt along with the button texts.
    refreshLabels();
}
