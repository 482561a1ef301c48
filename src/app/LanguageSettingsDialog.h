#pragma once

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLabel;

// The small dialog in which the user picks the interface language; OK applies it at once.
class LanguageSettingsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LanguageSettingsDialog)

public:
    explicit LanguageSettingsDialog(QWidget *parent = nullptr);

    void applyLanguageSelection();

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class LanguageSettingsDialogTestAccess;
    void retranslateUi();
    // Lists the offered languages and selects selectCode, or the first one when it is not offered.
    void fillLanguages(const QString &selectCode);

    QComboBox *m_languageCombo = nullptr;
    QLabel *m_hintLabel = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};
