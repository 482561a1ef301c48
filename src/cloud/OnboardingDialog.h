#pragma once

#include <functional>

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QButtonGroup;
class QPushButton;
class QStackedWidget;

// The first-run questionnaire: the user's role, the platforms they publish to, and a welcome.
// Its texts are fixed English, the same in every interface language.
class OnboardingDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnboardingDialog)

public:
    enum Page { RolePage = 0, PlatformPage = 1, WelcomePage = 2 };

    // Shows an information box (title, text) over the dialog.
    using InfoBox = std::function<void(QWidget *parent, const QString &title, const QString &text)>;

    explicit OnboardingDialog(const QString &displayName, QWidget *parent = nullptr);
    ~OnboardingDialog() override;

    // The role taken when the role page was last left forward; empty before that.
    QString selectedRole() const { return m_selectedRole; }
    // The platforms taken when the dialog was accepted, in button order.
    QStringList selectedPlatforms() const { return m_selectedPlatforms; }

    int currentPage() const;
    void setInfoBox(InfoBox box) { m_infoBox = std::move(box); }

private:
    QWidget *buildRolePage();
    QWidget *buildPlatformPage();
    QWidget *buildWelcomePage();
    void updateNavButtons();
    void onBackClicked();
    void onNextClicked();

    QString m_displayName;
    QString m_selectedRole;
    QStringList m_selectedPlatforms;
    QStackedWidget *m_pages = nullptr;
    QPushButton *m_backButton = nullptr;
    QPushButton *m_nextButton = nullptr;
    QButtonGroup *m_roleGroup = nullptr;
    QList<QPushButton *> m_platformButtons;
    InfoBox m_infoBox;
};
