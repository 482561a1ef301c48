#pragma once

#include <QList>
#include <QWidget>

#include "app/ProjectContext.h"

class ClipCardWidget;
class QLabel;
class QScrollArea;
class QTimer;

// The scrollable column of recommended clips, one card per clip, with a title that counts the
// clips ticked for export. It shows what it is given; the window fills and highlights it.
//
// The column costs time in proportion to the number of clips: the cards are placed at fixed
// places of their own (every card has the same height) instead of by a layout that would measure
// them all again for each card shown, and a long list is built in batches on later turns of the
// event loop, so the window answers while it fills. Until it has filled, cards() holds the cards
// made so far; the count, the selection and the summary already cover every clip.
class ClipListPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClipListPanel)

public:
    // Cards made at once by setClips; the rest follow in batches of kBatchSize.
    static constexpr int kFirstBatch = 100;
    static constexpr int kBatchSize = 100;
    static constexpr int kCardSpacing = 8;
    static constexpr int kRightMargin = 4;

    explicit ClipListPanel(QWidget *parent = nullptr);

    void setClips(const QList<ClipInfo> &clips);
    void clear();
    // Highlights one card; emits nothing.
    void setCurrentIndex(int index);
    int currentIndex() const { return m_currentIndex; }
    void updateClipAt(int index, const ClipInfo &clip);
    QList<int> selectedIndices() const;
    // The cards made so far, card i showing clip i.
    const QList<ClipCardWidget *> &cards() const { return m_cards; }
    // The clips the list shows, whether or not their cards are made yet.
    int clipCount() const { return int(m_clips.size()); }
    bool isFilling() const { return m_cards.size() < m_clips.size(); }

    void refreshSelectionSummary();
    void retranslateUi();

signals:
    void clipSelected(int index);
    void exportSelectionChanged(int selectedCount);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ClipListPanelTestAccess;

    void makeCards(int count);
    void placeCard(ClipCardWidget *card) const;
    void onCardTicked(int index, bool ticked);
    void showSummary();

    QLabel *m_titleLabel = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_content = nullptr;
    QTimer *m_batchTimer = nullptr;
    QList<ClipInfo> m_clips; // what each card shows; the cards not made yet are made from it
    QList<ClipCardWidget *> m_cards;
    int m_currentIndex = -1;
    int m_selectedCount = 0;
    int m_contentWidth = -1; // the width the cards were placed for
    int m_minimumCardWidth = 0;
};
