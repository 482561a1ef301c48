#pragma once

#include <QFrame>

#include "app/ProjectContext.h"

class QCheckBox;
class QFont;
class QLabel;

// One recommended clip in the clip list: score, title, time range with an "adjusted" badge,
// category and best platforms, and a check box that marks it for export. It copies what it shows
// from the clip at creation and keeps no reference to the project.
class ClipCardWidget final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClipCardWidget)

public:
    // Every card has this height, so a list can place them without measuring them.
    static constexpr int kHeight = 100;

    ClipCardWidget(const ClipInfo &clip, int index, QWidget *parent = nullptr);

    int index() const { return m_index; }
    // Refreshes the time text and the badge only.
    void setClipData(const ClipInfo &clip);
    void setCurrent(bool current);
    bool isCurrent() const { return m_current; }
    bool isClipSelected() const;
    void retranslateUi();
    // Progress of the follow-speaker analysis of this clip (0–100); -1 hides it.
    void setFramingProgress(int percent);

    // "00:10 - 01:25  (75s)": the range and its whole seconds, truncated.
    static QString timeText(const ClipInfo &clip);
    // The category label's colour; the key is matched exactly.
    static QString categoryColor(const QString &category);
    // "TT YT IG ..." from the platform names in order.
    static QString platformsText(const QStringList &platforms);
    // The title broken into at most maxLines lines of the given width (joined by '\n'), the last
    // one cut short with "…" when the title needs more.
    static QString titleLines(const QString &title, const QFont &font, int width, int maxLines);
    static constexpr int kTitleLines = 2;

signals:
    void cardClicked(int index);
    void selectionChanged(int index, bool selected);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ClipCardWidgetTestAccess;

    void fitTitle();

    QString m_title;
    const int m_index;
    bool m_current = false;
    QCheckBox *m_checkBox = nullptr;
    QLabel *m_scoreLabel = nullptr;
    QLabel *m_unitLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_timeLabel = nullptr;
    QLabel *m_badgeLabel = nullptr;
    QLabel *m_verifiedLabel = nullptr; // the last export of this clip passed its check
    QLabel *m_categoryLabel = nullptr;
    QLabel *m_platformsLabel = nullptr;
    QLabel *m_framingLabel = nullptr; // made on first use, over the card's top right corner
    int m_framingPercent = -1;
};
