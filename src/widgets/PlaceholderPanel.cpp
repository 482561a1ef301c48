/*
 * Builds a padded frame holding one centred, wrapping caption, looks that caption up again from
 * the stored source text on each language change, and raises the minimum height hint to whatever
 * the caller sets.
 */
#include "PlaceholderPanel.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

PlaceholderPanel::PlaceholderPanel(const char *captionSource, const QString &objectName,
                                   QWidget *parent)
    : QFrame(parent)
    , m_captionSource(captionSource)
{
    setObjectName(objectName);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    m_caption = new QLabel(this);
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setWordWrap(true);
    m_caption->setStyleSheet(QStringLiteral("color: #666; font-size: 13px; background: transparent;"));
    layout->addWidget(m_caption);
    // Runs once here so the caption shows before any LanguageChange arrives.
    retranslateUi();
}

void PlaceholderPanel::setMinimumHintHeight(int height)
{
    m_minimumHintHeight = height;
    // updateGeometry tells the layout that the hint changed, so the new minimum takes effect.
    updateGeometry();
}

QSize PlaceholderPanel::minimumSizeHint() const
{
    const QSize base = QFrame::minimumSizeHint();
    return {base.width(), std::max(base.height(), m_minimumHintHeight)};
}

void PlaceholderPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QFrame::changeEvent(event);
}

void PlaceholderPanel::retranslateUi()
{
    // Only the pointer is stored and translated anew on each call, so the source text must outlive
    // the panel.
    m_caption->setText(QCoreApplication::translate("PlaceholderPanel", m_captionSource));
}
