/*
 * Runs a three-page first-run questionnaire in a QStackedWidget: a role page with one choice, a
 * platform page with any number of choices, and a welcome page. One pair of Back and Next buttons
 * drives every page. onNextClicked is where the state changes. Leaving the role page forward
 * stores the checked role. Accepting on the last page stores the checked platforms.
 * updateNavButtons must run after every page change to keep Back's visibility and Next's text
 * matched to the page. The only thing the dialog reads back from each button is the id it stored
 * in a dynamic property.
 */
#include "cloud/OnboardingDialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// One selectable answer: an id that is stored on its button and returned to the caller, and the
// text the button shows.
struct Option
{
    const char *id;
    const char *text;
};

// Emoji, two blanks, label.
const Option kRoles[] = {
    {"podcaster", "\U0001F399\uFE0F  Podcaster"},
    {"youtuber", "\U0001F3AC  YouTuber"},
    {"marketer", "\U0001F4CA  Marketer"},
    {"educator", "\U0001F393  Educator"},
    {"streamer", "\U0001F3AE  Streamer"},
    {"other", "\U0001F4E6  Other"},
};

// The platform buttons are laid out and their ids are collected in this array's order.
const Option kPlatforms[] = {
    {"tiktok", "TikTok"},
    {"instagram_reels", "Instagram Reels"},
    {"youtube_shorts", "YouTube Shorts"},
    {"youtube", "YouTube"},
    {"twitter", "X (Twitter)"},
    {"linkedin", "LinkedIn"},
    {"facebook", "Facebook"},
    {"other", "Other"},
};

// Grid columns per row. Index i goes to row i / n, column i % n. Role 4 (the fifth) lands at row
// 1, column 1. Platform 5 lands at row 2, column 1.
constexpr int kRolesPerRow = 3;
constexpr int kPlatformsPerRow = 2;

const char kTitleStyle[] = "font-size: 18px; font-weight: bold; color: #e0e0e0;";
const char kRoleButtonStyle[] =
    "QPushButton { border: 1px solid #444; border-radius: 8px; font-size: 14px; color: #ccc; "
    "padding: 8px 12px; background: #2a2a2a; }"
    "QPushButton:checked { border-color: #7C3AED; background: #3b2d5e; color: #fff; }"
    "QPushButton:hover { border-color: #666; }";
const char kPlatformButtonStyle[] =
    "QPushButton { border: 1px solid #444; border-radius: 8px; font-size: 13px; color: #ccc; "
    "padding: 6px 10px; background: #2a2a2a; }"
    "QPushButton:checked { border-color: #7C3AED; background: #3b2d5e; color: #fff; }"
    "QPushButton:hover { border-color: #666; }";

QLabel *centredLabel(const QString &text, const char *style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QString::fromUtf8(style));
    return label;
}

// Makes a checkable button that stores option.id under the given property name. The button's text
// is never read back.
QPushButton *optionButton(const Option &option, const char *property, int height,
                          const char *style, QWidget *parent)
{
    auto *button = new QPushButton(QString::fromUtf8(option.text), parent);
    button->setCheckable(true);
    button->setFixedHeight(height);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString::fromUtf8(style));
    button->setProperty(property, QString::fromUtf8(option.id));
    return button;
}

} // namespace

// The default info box is a modal QMessageBox. setInfoBox can replace it, so a caller can run the
// dialog without a blocking box.
OnboardingDialog::OnboardingDialog(const QString &displayName, QWidget *parent)
    : QDialog(parent)
    , m_displayName(displayName)
    , m_infoBox([](QWidget *owner, const QString &title, const QString &text) {
        QMessageBox::information(owner, title, text);
    })
{
    setWindowTitle(QStringLiteral("Welcome to TovalySoft"));
    setFixedSize(520, 420);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(24, 24, 24, 20);

    // Pages are added in Page enum order. The stack index is compared with RolePage, PlatformPage
    // and WelcomePage, so the order of these three calls must match the enum.
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(buildRolePage());
    m_pages->addWidget(buildPlatformPage());
    m_pages->addWidget(buildWelcomePage());
    layout->addWidget(m_pages, 1);

    auto *navigation = new QHBoxLayout;
    m_backButton = new QPushButton(QStringLiteral("← Back"), this);
    m_nextButton = new QPushButton(QStringLiteral("Next →"), this);
    m_nextButton->setObjectName(QStringLiteral("primaryBtn"));
    for (QPushButton *button : {m_backButton, m_nextButton}) {
        button->setFixedHeight(36);
        button->setCursor(Qt::PointingHandCursor);
    }
    navigation->addWidget(m_backButton);
    navigation->addStretch();
    navigation->addWidget(m_nextButton);
    layout->addLayout(navigation);

    connect(m_backButton, &QPushButton::clicked, this, &OnboardingDialog::onBackClicked);
    connect(m_nextButton, &QPushButton::clicked, this, &OnboardingDialog::onNextClicked);
    // Starts on the role page, so Back is hidden and Next reads as the forward label.
    updateNavButtons();
}

OnboardingDialog::~OnboardingDialog() = default;

QWidget *OnboardingDialog::buildRolePage()
{
    // Built without a parent. addWidget on the stack reparents the page.
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(16);
    layout->addWidget(centredLabel(QStringLiteral("What best describes you?"), kTitleStyle, page));

    auto *grid = new QGridLayout;
    grid->setSpacing(10);
    // Exclusive, so checking one role unchecks the previous one. The group is how onNextClicked
    // finds the checked role.
    m_roleGroup = new QButtonGroup(this);
    m_roleGroup->setExclusive(true);
    int index = 0;
    for (const Option &role : kRoles) {
        QPushButton *button = optionButton(role, "roleId", 48, kRoleButtonStyle, page);
        m_roleGroup->addButton(button);
        grid->addWidget(button, index / kRolesPerRow, index % kRolesPerRow);
        ++index;
    }
    layout->addLayout(grid);
    layout->addStretch();
    return page;
}

QWidget *OnboardingDialog::buildPlatformPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(16);
    layout->addWidget(
        centredLabel(QStringLiteral("Which platforms do you publish to?"), kTitleStyle, page));
    auto *hint = new QLabel(QStringLiteral("Select all that apply"), page);
    hint->setStyleSheet(QStringLiteral("font-size: 12px; color: #888;"));
    layout->addWidget(hint);

    // No button group here: each platform button toggles on its own, and the buttons are kept in
    // m_platformButtons in array order.
    auto *grid = new QGridLayout;
    grid->setSpacing(10);
    int index = 0;
    for (const Option &platform : kPlatforms) {
        QPushButton *button = optionButton(platform, "platformId", 40, kPlatformButtonStyle, page);
        m_platformButtons.append(button);
        grid->addWidget(button, index / kPlatformsPerRow, index % kPlatformsPerRow);
        ++index;
    }
    layout->addLayout(grid);
    layout->addStretch();
    return page;
}

QWidget *OnboardingDialog::buildWelcomePage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(16);
    // Reads m_displayName, which the constructor's initialiser list has already set. An empty name
    // gives the generic heading.
    const QString heading = m_displayName.isEmpty()
        ? QStringLiteral("You're all set!")
        : QStringLiteral("Welcome, %1!").arg(m_displayName);
    QLabel *headingLabel =
        centredLabel(heading, "font-size: 20px; font-weight: bold; color: #e0e0e0;", page);
    // The name comes from the account; markup in it is shown as typed.
    headingLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(headingLabel);
    layout->addStretch();
    layout->addWidget(centredLabel(QStringLiteral("Drop a video to get started!"),
                                   "font-size: 15px; color: #7C3AED; font-weight: bold;", page));
    return page;
}

int OnboardingDialog::currentPage() const
{
    return m_pages->currentIndex();
}

void OnboardingDialog::updateNavButtons()
{
    const int page = m_pages->currentIndex();
    // Back shows on every page after the first.
    m_backButton->setVisible(page > RolePage);
    // The welcome page turns Next into the button that accepts the dialog.
    m_nextButton->setText(page == WelcomePage ? QStringLiteral("Get Started")
                                              : QStringLiteral("Next →"));
}

void OnboardingDialog::onBackClicked()
{
    const int page = m_pages->currentIndex();
    // On the first page Back does nothing beyond refreshing the buttons.
    if (page > RolePage)
        m_pages->setCurrentIndex(page - 1);
    updateNavButtons();
}

void OnboardingDialog::onNextClicked()
{
    switch (m_pages->currentIndex()) {
    case RolePage: {
        QAbstractButton *role = m_roleGroup->checkedButton();
        // With no role checked, the box is shown and the page stays as it is.
        if (!role) {
            m_infoBox(this, QStringLiteral("TovalySoft"),
                      QStringLiteral("Please select your role to continue."));
            return;
        }
        // Overwritten each time the role page is left forward, so going back and picking again
        // replaces the role.
        m_selectedRole = role->property("roleId").toString();
        m_pages->setCurrentIndex(PlatformPage);
        break;
    }
    // No check here: zero platforms is accepted, and it gives an empty list.
    case PlatformPage:
        m_pages->setCurrentIndex(WelcomePage);
        break;
    // Reached only on the welcome page. The checked ids are gathered in button order, so [TikTok,
    // LinkedIn] checked gives tiktok, linkedin.
    default: {
        QStringList platforms;
        for (const QPushButton *button : std::as_const(m_platformButtons)) {
            if (button->isChecked())
                platforms << button->property("platformId").toString();
        }
        m_selectedPlatforms = platforms;
        // Returns straight after accept, so the buttons are not updated for a dialog that is
        // closing.
        accept();
        return;
    }
    }
    updateNavButtons();
}
