/*
 * A modal dialog that lists the offered languages in a combo box. On OK it switches the process
 * language and retranslates every open widget, itself included, before closing. Its texts are set
 * in retranslateUi, which runs at construction and again on each LanguageChange event.
 */
#include "LanguageSettingsDialog.h"

#include <algorithm>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/LanguageManager.h"

LanguageSettingsDialog::LanguageSettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    setModal(true);
    resize(420, 160);
    setMinimumWidth(360);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto *form = new QFormLayout;
    m_languageCombo = new QComboBox(this);
    form->addRow(QString(), m_languageCombo);
    layout->addLayout(form);

    m_hintLabel = new QLabel(this);
    m_hintLabel->setObjectName(QStringLiteral("languageHint"));
    m_hintLabel->setWordWrap(true);
    m_hintLabel->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
    layout->addWidget(m_hintLabel);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(m_buttons);
    // The selection is applied before accept(), so the new language is in effect by the time
    // exec() returns.
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        applyLanguageSelection();
        accept();
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The combo must be filled before retranslateUi runs, because retranslateUi reads the combo's
    // current data to keep the same selection.
    fillLanguages(LanguageManager::instance()->currentLanguage());
    retranslateUi();
}

void LanguageSettingsDialog::applyLanguageSelection()
{
    const QString code = m_languageCombo->currentData().toString();
    LanguageManager::instance()->switchLanguage(code);
    LanguageManager::retranslateApplication();
}

void LanguageSettingsDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

void LanguageSettingsDialog::retranslateUi()
{
    setWindowTitle(tr("界面语言"));
    m_hintLabel->setText(tr("选择应用界面显示语言。保存后立即生效。"));
    m_buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));

    // Rebuilds the list but keeps the chosen language: its code is read before fillLanguages
    // clears the combo.
    fillLanguages(m_languageCombo->currentData().toString());
}

void LanguageSettingsDialog::fillLanguages(const QString &selectCode)
{
    // The blocker stops clear(), addItem and setCurrentIndex from emitting selection signals while
    // the list is rebuilt.
    const QSignalBlocker blocker(m_languageCombo);
    m_languageCombo->clear();
    const QStringList codes = LanguageManager::availableLanguages();
    for (const QString &code : codes)
        m_languageCombo->addItem(LanguageManager::languageDisplayName(code), code);
    // findData returns -1 for a code that is not offered, and max clamps that to 0, the first
    // entry ("zh").
    m_languageCombo->setCurrentIndex(std::max(0, m_languageCombo->findData(selectCode)));
}
