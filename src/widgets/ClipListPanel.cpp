#include "ClipListPanel.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "widgets/ClipCardWidget.h"
#include "widgets/ScrollSteps.h"

ClipListPanel::ClipListPanel(QWidget *parent)
    : QWidget(parent)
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
    m_content = new QWidget;
    m_content->setStyleSheet(QStringLiteral("background: transparent;"));
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 4, 0);
    m_contentLayout->setSpacing(8);
    m_contentLayout->addStretch();
    m_scrollArea->setWidget(m_content);

    layout->addWidget(m_titleLabel);
    layout->addWidget(m_scrollArea, 1);

    refreshSelectionSummary();
}

void ClipListPanel::setClips(const QList<ClipInfo> &clips)
{
    clear();
    for (int i = 0; i < clips.size(); ++i) {
        auto *card = new ClipCardWidget(clips.at(i), i, m_content);
        connect(card, &ClipCardWidget::cardClicked, this, &ClipListPanel::clipSelected);
        connect(card, &ClipCardWidget::selectionChanged, this,
                &ClipListPanel::refreshSelectionSummary);
        // Just before the closing stretch.
        m_contentLayout->insertWidget(m_contentLayout->count() - 1, card);
        m_cards.append(card);
    }
    refreshSelectionSummary();
    if (!m_cards.isEmpty())
        setCurrentIndex(0);
}

void ClipListPanel::clear()
{
    for (ClipCardWidget *card : std::as_const(m_cards)) {
        m_contentLayout->removeWidget(card);
        card->hide();
        card->deleteLater();
    }
    m_cards.clear();
    m_currentIndex = -1;
    refreshSelectionSummary();
}

void ClipListPanel::setCurrentIndex(int index)
{
    m_currentIndex = index;
    for (ClipCardWidget *card : std::as_const(m_cards))
        card->setCurrent(card->index() == index);
}

void ClipListPanel::updateClipAt(int index, const ClipInfo &clip)
{
    if (index < 0 || index >= m_cards.size())
        return;
    m_cards.at(index)->setClipData(clip);
}

QList<int> ClipListPanel::selectedIndices() const
{
    QList<int> indices;
    for (int i = 0; i < m_cards.size(); ++i) {
        if (m_cards.at(i)->isClipSelected())
            indices.append(i);
    }
    return indices;
}

void ClipListPanel::refreshSelectionSummary()
{
    const int total = int(m_cards.size());
    const int selected = int(selectedIndices().size());
    m_titleLabel->setText(total == 0 ? tr("推荐片段")
                                     : tr("推荐片段 (%1 / %2)").arg(selected).arg(total));
    emit exportSelectionChanged(selected);
}

void ClipListPanel::retranslateUi()
{
    refreshSelectionSummary();
}

void ClipListPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}
