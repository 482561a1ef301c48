#pragma once

#include <QList>
#include <QWidget>

#include "app/ProjectContext.h"

class ClipCardWidget;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The scrollable column of recommended clips, one card per clip, with a title that counts the
// clips ticked for export. It shows what it is given; the window fills and highlights it.
class ClipListPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClipListPanel)

public:
    explicit ClipListPanel(QWidget *parent = nullptr);

    void setClips(const QList<ClipInfo> &clips);
    void clear();
    // Highlights one card; emits nothing.
    void setCurrentIndex(int index);
    int currentIndex() const { return m_currentIndex; }
    void updateClipAt(int index, const ClipInfo &clip);
    QList<int> selectedIndices() const;
    const QList<ClipCardWidget *> &cards() const { return m_cards; }

    void refreshSelectionSummary();
    void retranslateUi();

signals:
    void clipSelected(int index);
    void exportSelectionChanged(int selectedCount);

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class ClipListPanelTestAccess;

    QLabel *m_titleLabel = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QList<ClipCardWidget *> m_cards;
    int m_currentIndex = -1;
};
