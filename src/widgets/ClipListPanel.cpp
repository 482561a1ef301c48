/*
 * Builds and keeps the scrollable clip column. setClips stores the clip data, sizes the content
 * widget for the whole list at once, makes the first batch of cards, and lets a zero-interval
 * single-shot timer make the rest batch by batch until every clip has a card. Each card is
 * positioned by hand from its index, and the event filter on the content widget re-places every
 * card when the content's width changes. refreshSelectionSummary recounts the selection in full,
 * while onCardTicked adjusts the count by one; both end in showSummary, which rewrites the title
 * and emits exportSelectionChanged.
 */
#include "ClipListPanel.h"

#include <algorithm>

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "widgets/ClipCardWidget.h"
#include "widgets/ScrollSteps.h"

ClipListPanel::ClipListPanel(QWidget *parent)
    : QWidget(parent)
    , m_batchTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("clipListPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("sectionTitle"));

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    applyScrollSteps(m_scrollArea);
    // The cards are placed by the panel (placeCard): margins 0, 0, 4, 0 and 8 pixels between them.
    m_content = new QWidget;
    m_content->setStyleSheet(QStringLiteral("background: transparent;"));
    m_content->installEventFilter(this);
    m_scrollArea->setWidget(m_content);

    layout->addWidget(m_titleLabel);
    layout->addWidget(m_scrollArea, 1);

    m_batchTimer->setSingleShot(true);
    m_batchTimer->setInterval(0);
    connect(m_batchTimer, &QTimer::timeout, this, [this] { makeCards(kBatchSize); });

    refreshSelectionSummary();
}

void ClipListPanel::setClips(const QList<ClipInfo> &clips)
{
    clear();
    m_clips = clips;
    // The column has the height of the whole list from the start, so the scroll bar is right
    // while the cards are still being made.
    const int count = int(m_clips.size());
    // Worked example: 3 clips need 3 * (100 + 8) - 8 = 316 pixels, because no gap is left below
    // the last card.
    m_content->setMinimumHeight(count == 0 ? 0 : count * (ClipCardWidget::kHeight + kCardSpacing) - kCardSpacing);
    makeCards(kFirstBatch);
    refreshSelectionSummary();
    // clear() has already set m_currentIndex to -1, so makeCards marked no card current; this call
    // highlights card 0, which the first batch has already made.
    if (!m_clips.isEmpty())
        setCurrentIndex(0);
}

void ClipListPanel::makeCards(int count)
{
    // Card creation resumes at the first clip that has no card yet. With 250 clips, setClips makes
    // cards 0–99, and the timer then makes 100–199 and 200–249, after which isFilling() is false
    // and the timer is not restarted.
    const int end = std::min<int>(int(m_cards.size()) + count, int(m_clips.size()));
    for (int i = int(m_cards.size()); i < end; ++i) {
        auto *card = new ClipCardWidget(m_clips.at(i), i, m_content);
        connect(card, &ClipCardWidget::cardClicked, this, &ClipListPanel::clipSelected);
        connect(card, &ClipCardWidget::selectionChanged, this, &ClipListPanel::onCardTicked);
        card->setCurrent(i == m_currentIndex);
        // The widest minimum size hint among the cards made so far sets the content's minimum
        // width, so the cards never get narrower than they ask to be.
        m_minimumCardWidth = std::max(m_minimumCardWidth, card->minimumSizeHint().width());
        m_cards.append(card);
        placeCard(card);
        card->show();
    }
    m_content->setMinimumWidth(m_minimumCardWidth + kRightMargin);
    // Restarting the zero-interval timer hands control back to the event loop between batches.
    // clear() stops the timer, so a batch left pending from an old list does not run after the
    // list has been replaced.
    if (isFilling())
        m_batchTimer->start();
}

void ClipListPanel::placeCard(ClipCardWidget *card) const
{
    // The width is clamped at 0 while the content has no size yet. The y position comes from the
    // index alone, so card 2 sits at 2 * 108 = 216.
    const int width = std::max(m_content->width() - kRightMargin, 0);
    card->setGeometry(0, card->index() * (ClipCardWidget::kHeight + kCardSpacing), width,
                      ClipCardWidget::kHeight);
}

bool ClipListPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Only a change of width moves the cards; the column grows downwards without them.
    if (watched == m_content && event->type() == QEvent::Resize && m_content->width() != m_contentWidth) {
        m_contentWidth = m_content->width();
        for (ClipCardWidget *card : std::as_const(m_cards))
            placeCard(card);
    }
    return QWidget::eventFilter(watched, event);
}

void ClipListPanel::clear()
{
    m_batchTimer->stop();
    for (ClipCardWidget *card : std::as_const(m_cards)) {
        card->hide();
        // The cards are hidden at once so they disappear right away, while their deletion waits
        // for the event loop.
        card->deleteLater();
    }
    m_cards.clear();
    m_clips.clear();
    m_minimumCardWidth = 0;
    m_content->setMinimumSize(0, 0);
    m_currentIndex = -1;
    refreshSelectionSummary();
}

void ClipListPanel::setCurrentIndex(int index)
{
    // Only the card that was highlighted and the one that is change.
    if (m_currentIndex >= 0 && m_currentIndex < m_cards.size() && m_currentIndex != index)
        m_cards.at(m_currentIndex)->setCurrent(false);
    m_currentIndex = index;
    if (index >= 0 && index < m_cards.size())
        m_cards.at(index)->setCurrent(true);
}

void ClipListPanel::updateClipAt(int index, const ClipInfo &clip)
{
    if (index < 0 || index >= m_clips.size())
        return;
    // A card not made yet is made from it, with the fresh times.
    m_clips[index].startTime = clip.startTime;
    m_clips[index].endTime = clip.endTime;
    m_clips[index].userTrimmed = clip.userTrimmed;
    m_clips[index].exportVerified = clip.exportVerified;
    // The card receives the whole clip, but the stored copy takes only the times and the two
    // flags, so its title, score and selection stay as they were.
    if (index < m_cards.size())
        m_cards.at(index)->setClipData(clip);
}

QList<int> ClipListPanel::selectedIndices() const
{
    QList<int> indices;
    for (int i = 0; i < m_clips.size(); ++i) {
        // A card that has been made is read from its check box; a clip without a card falls back
        // to its stored selected flag.
        const bool ticked = i < m_cards.size() ? m_cards.at(i)->isClipSelected() : m_clips.at(i).selected;
        if (ticked)
            indices.append(i);
    }
    return indices;
}

void ClipListPanel::refreshSelectionSummary()
{
    m_selectedCount = int(selectedIndices().size());
    showSummary();
}

void ClipListPanel::onCardTicked(int index, bool ticked)
{
    // Counted as it changes: reading every card back at each tick would make ticking a long list
    // cost the square of its length.
    if (index < 0 || index >= m_clips.size())
        return;
    m_clips[index].selected = ticked;
    // The clamp keeps the count between 0 and the clip count if a tick is reported twice. For
    // example, an untick arriving when the count is 0 gives -1, which is clamped back to 0.
    m_selectedCount = std::clamp(m_selectedCount + (ticked ? 1 : -1), 0, int(m_clips.size()));
    showSummary();
}

void ClipListPanel::showSummary()
{
    const int total = int(m_clips.size());
    m_titleLabel->setText(total == 0 ? tr("推荐片段")
                                     : tr("推荐片段 (%1 / %2)").arg(m_selectedCount).arg(total));
    // The signal is emitted on every summary, even when the count has not changed.
    emit exportSelectionChanged(m_selectedCount);
}

void ClipListPanel::retranslateUi()
{
    // A full recount also rebuilds the title in the new language through showSummary.
    refreshSelectionSummary();
}

void ClipListPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}
