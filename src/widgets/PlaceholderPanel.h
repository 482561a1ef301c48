#pragma once

#include <QFrame>

class QLabel;

// Stands in the window for a panel that is not built yet: keeps its place, object name and
// minimum size, and shows one muted caption in the current language.
class PlaceholderPanel final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaceholderPanel)

public:
    // captionSource is a source text of the "PlaceholderPanel" context (QT_TRANSLATE_NOOP).
    PlaceholderPanel(const char *captionSource, const QString &objectName, QWidget *parent = nullptr);

    // The smallest height the real panel will need; reported through minimumSizeHint.
    void setMinimumHintHeight(int height);
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslateUi();

    const char *m_captionSource;
    QLabel *m_caption = nullptr;
    int m_minimumHintHeight = 0;
};
