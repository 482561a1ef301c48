/*
 * A fixed-height card for one clip in a list. It shows the selection checkbox, score, a title held
 * to a set number of lines, a time row with its marks and category, and platform abbreviations.
 * Clicking the card emits cardClicked and toggling the box emits selectionChanged, both carrying
 * the index given at construction. The full title is kept apart from the label. fitTitle re-breaks
 * it whenever the label's size, font or style changes, as the event filter reports. A
 * framing-progress label floats above the layout and is created on first use.
 */
#include "ClipCardWidget.h"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

ClipCardWidget::ClipCardWidget(const ClipInfo &clip, int index, QWidget *parent)
    : QFrame(parent)
    , m_index(index)
{
    setObjectName(QStringLiteral("clipCard"));
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight);
    // Gives the stylesheet's "current" selector a value from the start; setCurrent changes it
    // later.
    setProperty("current", false);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(12);

    auto *left = new QVBoxLayout;
    left->setAlignment(Qt::AlignCenter);
    left->setSpacing(4);
    m_checkBox = new QCheckBox(this);
    m_checkBox->setChecked(clip.selected);
    m_checkBox->setStyleSheet(QStringLiteral("background: transparent;"));
    m_scoreLabel = new QLabel(QString::number(clip.viralityScore), this);
    m_scoreLabel->setObjectName(QStringLiteral("scoreLabel"));
    m_scoreLabel->setAlignment(Qt::AlignCenter);
    m_scoreLabel->setFixedWidth(50);
    m_unitLabel = new QLabel(this);
    m_unitLabel->setAlignment(Qt::AlignCenter);
    m_unitLabel->setStyleSheet(
        QStringLiteral("font-size: 10px; color: #888; background: transparent;"));
    left->addWidget(m_checkBox, 0, Qt::AlignCenter);
    left->addWidget(m_scoreLabel, 0, Qt::AlignCenter);
    left->addWidget(m_unitLabel, 0, Qt::AlignCenter);

    auto *middle = new QVBoxLayout;
    middle->setSpacing(4);
    // Two lines of title, always whole: broken here, not by the label, and cut short with "…"
    // (the whole title in the tool tip) when it needs more.
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("clipTitle"));
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ignored width lets the layout set the label's width instead of the title's length, so a long
    // title cannot widen the card. fitTitle breaks the text and fixes the label's height itself.
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_titleLabel->setStyleSheet(QStringLiteral(
        "font-size: 14px; font-weight: bold; color: #fff; background: transparent;"));
    m_titleLabel->installEventFilter(this);
    // The untruncated title, used for fitting and for the tool tip. The label holds only the
    // fitted form.
    m_title = clip.title;
    auto *timeRow = new QHBoxLayout;
    timeRow->setSpacing(6);
    m_timeLabel = new QLabel(this);
    m_timeLabel->setStyleSheet(
        QStringLiteral("font-size: 12px; color: #aaa; background: transparent;"));
    m_badgeLabel = new QLabel(this);
    m_badgeLabel->setStyleSheet(QStringLiteral(
        "color: #a78bfa; font-size: 10px; font-weight: bold; background: transparent;"));
    m_verifiedLabel = new QLabel(QStringLiteral("✓"), this);
    m_verifiedLabel->setObjectName(QStringLiteral("exportVerifiedMark"));
    m_verifiedLabel->setStyleSheet(QStringLiteral(
        "color: #3fb950; font-size: 12px; font-weight: bold; background: transparent;"));
    timeRow->addWidget(m_timeLabel);
    timeRow->addWidget(m_badgeLabel);
    timeRow->addWidget(m_verifiedLabel);
    m_categoryLabel = new QLabel(clip.category, this);
    m_categoryLabel->setStyleSheet(
        QStringLiteral("background-color: %1; color: #fff; border-radius: 4px; padding: 2px 8px;"
                       " font-size: 11px; font-weight: bold;")
            .arg(categoryColor(clip.category)));
    m_categoryLabel->setFixedHeight(20);
    m_categoryLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The category shares the time's row, so two lines of title fit the card's height.
    timeRow->addWidget(m_categoryLabel);
    timeRow->addStretch();
    middle->addWidget(m_titleLabel);
    middle->addLayout(timeRow);
    middle->addStretch();

    auto *right = new QVBoxLayout;
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_platformsLabel = new QLabel(platformsText(clip.bestPlatforms), this);
    m_platformsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_platformsLabel->setStyleSheet(
        QStringLiteral("font-size: 11px; color: #999; background: transparent;"));
    right->addWidget(m_platformsLabel, 0, Qt::AlignRight | Qt::AlignVCenter);

    layout->addLayout(left, 0);
    layout->addLayout(middle, 1);
    layout->addLayout(right, 0);

    connect(m_checkBox, &QCheckBox::toggled, this,
            [this](bool checked) { emit selectionChanged(m_index, checked); });

    // Order matters: fitTitle needs m_title and the final font, and the label has no text until it
    // runs.
    setClipData(clip);
    retranslateUi();
    fitTitle();
}

QString ClipCardWidget::titleLines(const QString &title, const QFont &font, int width, int maxLines)
{
    if (title.isEmpty() || width <= 0 || maxLines <= 0)
        return title;
    // Broken the way a word-wrapping label breaks it, so a title that fits is left to the label.
    QString text = title;
    // Newlines become line separators, which QTextLayout treats as forced breaks inside a single
    // paragraph.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QList<QTextLine> lines;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Each line needs its width before the next createLine, which starts after the text this
        // one holds.
        line.setLineWidth(width);
        lines << line;
    }
    layout.endLayout();
    if (lines.size() <= maxLines)
        return title;
    const auto plain = [](QString part) {
        // Separators go back to spaces and the edges are trimmed, so the cut lines carry no
        // trailing break spaces.
        return part.replace(QChar::LineSeparator, QLatin1Char(' ')).trimmed();
    };
    QStringList shown;
    for (int i = 0; i < maxLines - 1; ++i)
        shown << plain(text.mid(lines.at(i).textStart(), lines.at(i).textLength()));
    // The last line takes the rest, cut short.
    const QString rest = plain(text.mid(lines.at(maxLines - 1).textStart()));
    // If the joined rest fits, the appended ellipsis shows. If not, elidedText cuts the tail and
    // ends it with its own ellipsis.
    shown << QFontMetrics(font).elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
    return shown.join(QLatin1Char('\n'));
}

void ClipCardWidget::fitTitle()
{
    m_titleLabel->ensurePolished();
    const QFont font = m_titleLabel->font();
    // Measured on Chinese and Latin together: Chinese comes from a fallback font whose lines
    // are taller than the label font's own metrics say.
    QStringList sample(kTitleLines, QStringLiteral("国Ag"));
    // The label's height is the bounding box of the sample lines plus 2 pixels, so each line has
    // room for the taller fallback glyphs.
    const int height = QFontMetrics(font)
                           .boundingRect(QRect(0, 0, 10000, 10000), Qt::TextWordWrap, sample.join(QLatin1Char('\n')))
                           .height()
                       + 2;
    // Height and text are set only when they change, so the Resize event they can cause runs
    // fitTitle again without changing anything.
    if (m_titleLabel->minimumHeight() != height || m_titleLabel->maximumHeight() != height)
        m_titleLabel->setFixedHeight(height);
    // The width inside the label's frame and margins, the same width the label wraps at.
    const QString shown = titleLines(m_title, font, m_titleLabel->contentsRect().width(), kTitleLines);
    if (m_titleLabel->text() != shown)
        m_titleLabel->setText(shown);
    // A tool tip appears only when the title was cut.
    m_titleLabel->setToolTip(shown != m_title ? m_title : QString());
}

bool ClipCardWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_titleLabel) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
            fitTitle();
            break;
        default:
            break;
        }
    }
    // The filter never consumes an event, so the label still receives all of them.
    return QFrame::eventFilter(watched, event);
}

QString ClipCardWidget::timeText(const ClipInfo &clip)
{
    // The cast drops any fraction of a second, so a 60.9-second clip shows "(60s)".
    const auto seconds = static_cast<long long>(clip.endTime - clip.startTime);
    return clip.timeRangeText() + QStringLiteral("  (%1s)").arg(seconds);
}

QString ClipCardWidget::categoryColor(const QString &category)
{
    if (category == QLatin1String("core_insight"))
        return QStringLiteral("#533483");
    if (category == QLatin1String("emotional"))
        return QStringLiteral("#e94560");
    if (category == QLatin1String("how_to"))
        return QStringLiteral("#0f9d58");
    if (category == QLatin1String("actionable"))
        return QStringLiteral("#f4b400");
    if (category == QLatin1String("controversial"))
        return QStringLiteral("#db4437");
    // Any other category, including an empty one, gets this default color.
    return QStringLiteral("#4285f4");
}

// Substring matching: a name containing one of three known service keys becomes a two-letter
// abbreviation, with the first matching branch winning. Other names are kept as written. The
// trailing space is trimmed, and an empty list gives an empty string.
QString ClipCardWidget::platformsText(const QStringList &platforms)
{
    QString text;
    for (const QString &platform : platforms) {
        if (platform.contains(QLatin1String("tiktok")))
            text += QStringLiteral("TT ");
        else if (platform.contains(QLatin1String("youtube")))
            text += QStringLiteral("YT ");
        else if (platform.contains(QLatin1String("instagram")))
            text += QStringLiteral("IG ");
        else
            text += platform + QLatin1Char(' ');
    }
    return text.trimmed();
}

// Only the time, the trimmed badge and the verified mark can change. The title, score, category
// and platforms stay as set at construction.
void ClipCardWidget::setClipData(const ClipInfo &clip)
{
    m_timeLabel->setText(timeText(clip));
    m_badgeLabel->setVisible(clip.userTrimmed);
    m_verifiedLabel->setVisible(clip.exportVerified);
}

void ClipCardWidget::setCurrent(bool current)
{
    if (current == m_current)
        return;
    m_current = current;
    // Stylesheet rules keyed on a dynamic property are not re-evaluated by themselves. Unpolishing
    // and polishing again makes the "current" selector take effect, and the early return spares
    // that work when nothing changed.
    setProperty("current", current);
    style()->unpolish(this);
    style()->polish(this);
    update();
}

bool ClipCardWidget::isClipSelected() const
{
    return m_checkBox->isChecked();
}

void ClipCardWidget::retranslateUi()
{
    m_unitLabel->setText(tr("分"));
    m_badgeLabel->setText(tr("已调整"));
    m_verifiedLabel->setToolTip(tr("已导出，文件检查通过"));
    // A shown framing label is rebuilt so its text follows the new language.
    if (m_framingPercent >= 0)
        setFramingProgress(m_framingPercent);
}

void ClipCardWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit cardClicked(m_index);
    QFrame::mousePressEvent(event);
}

void ClipCardWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QFrame::changeEvent(event);
}

// A negative percent hides the label but keeps it. Otherwise the label is created on first use,
// outside the layout, and ignores the mouse so clicks reach the card. The display is clamped to
// 0–100 while the stored value is not. The label is placed 12 pixels from the right edge and 4
// from the top: on a 400-pixel card, an 80-pixel label sits at x = 308.
void ClipCardWidget::setFramingProgress(int percent)
{
    m_framingPercent = percent;
    if (percent < 0) {
        if (m_framingLabel)
            m_framingLabel->hide();
        return;
    }
    if (!m_framingLabel) {
        m_framingLabel = new QLabel(this);
        m_framingLabel->setStyleSheet(
            QStringLiteral("color: #7ec8e3; font-size: 10px; background: transparent;"));
        m_framingLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_framingLabel->setText(tr("分析人物 %1%").arg(std::clamp(percent, 0, 100)));
    m_framingLabel->adjustSize();
    m_framingLabel->move(width() - m_framingLabel->width() - 12, 4);
    m_framingLabel->show();
    m_framingLabel->raise();
}
