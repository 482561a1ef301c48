/*
 * Tests the onboarding questionnaire by finding its widgets through Qt object lookups and clicking
 * its own buttons. The helpers find option buttons by a dynamic property, either roleId or
 * platformId, and sort them into on-screen order by their position in the window. They find Next
 * by object name and Back by its label. layoutAndTexts checks the geometry, texts and page flow in
 * English and Chinese. navigation replays scripted steps and checks the page reached, the info
 * boxes reported through an injected callback, the dialog result and the selections.
 */
#include <QtTest>

#include "TestSupport.h"
#include "app/LanguageManager.h"
#include "cloud/OnboardingDialog.h"

namespace {

// Ids in the order the dialog's buttons should appear, grid row by row; the tests index these by
// position, so reordering either the list or the buttons breaks them.
const QStringList kRoleIds{"podcaster", "youtuber", "marketer", "educator", "streamer", "other"};
const QStringList kPlatformIds{"tiktok", "instagram_reels", "youtube_shorts", "youtube",
                               "twitter", "linkedin", "facebook", "other"};

// Returns the first child button whose named property, read as a string, equals id, or nullptr if
// none does.
QPushButton *buttonWith(const OnboardingDialog &dialog, const char *property, const QString &id)
{
    const QList<QPushButton *> buttons = dialog.findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->property(property).toString() == id)
            return button;
    }
    return nullptr;
}

// Option buttons in grid order (row by row), as the user sees them.
QList<QPushButton *> optionButtons(const OnboardingDialog &dialog, const char *property)
{
    QList<QPushButton *> buttons;
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->property(property).isValid())
            buttons << button;
    }
    // Sorts by each button's top-left point mapped into the window, top first and then left; e.g.
    // buttons at (24,100) and (180,100) come before one at (24,160).
    std::sort(buttons.begin(), buttons.end(), [](QPushButton *a, QPushButton *b) {
        const QPoint pa = a->mapTo(a->window(), QPoint());
        const QPoint pb = b->mapTo(b->window(), QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return buttons;
}

QPushButton *nextButton(const OnboardingDialog &dialog)
{
    // Next is found by object name, so renaming primaryBtn in the dialog makes this return nullptr
    // and the tests crash on it.
    return dialog.findChild<QPushButton *>(QStringLiteral("primaryBtn"));
}

QPushButton *backButton(const OnboardingDialog &dialog)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        // Back is matched by its exact label, arrow and spacing included.
        if (button->text() == QStringLiteral("← Back"))
            return button;
    }
    return nullptr;
}

// Collects the text of every label under the page, at any depth, in findChildren order.
QStringList labelTexts(const QWidget &page)
{
    QStringList texts;
    for (const QLabel *label : page.findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

} // namespace

// The questionnaire driven through its own buttons, in both interface languages: its texts are
// fixed English in either.
class TestOnboardingDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        // Initialised once for all cases; each case then switches the language itself.
        LanguageManager::instance()->initialize();
    }

    // Cases switch the language, so resetting to English afterwards keeps a later case from
    // starting in Chinese.
    void cleanup() { LanguageManager::instance()->switchLanguage(QStringLiteral("en")); }

    void layoutAndTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("heading");
        // The heading column: the name goes into fixed English text in both languages, and an
        // empty name gives a different sentence.
        QTest::newRow("English, named") << "en" << "Ada" << "Welcome, Ada!";
        QTest::newRow("Chinese, named") << "zh" << "小明" << "Welcome, 小明!";
        QTest::newRow("English, no name") << "en" << "" << "You're all set!";
        QTest::newRow("Chinese, no name") << "zh" << "" << "You're all set!";
        // Tags and a %2 marker in the name must come through literally, neither rendered as rich
        // text nor expanded as an argument placeholder.
        QTest::newRow("markup in the name") << "en" << "<b>Bo</b> %2" << "Welcome, <b>Bo</b> %2!";
    }

    void layoutAndTexts()
    {
        QFETCH(QString, language);
        QFETCH(QString, displayName);
        QFETCH(QString, heading);
        LanguageManager::instance()->switchLanguage(language);
        // Confirms the switch took effect, so a passing case isn't just running in the previous
        // language.
        QCOMPARE(LanguageManager::instance()->currentLanguage(), language);
        OnboardingDialog dialog(displayName);
        // open() shows the dialog without blocking, unlike exec(), so the test can keep driving
        // it.
        dialog.open();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Welcome to TovalySoft"));
        // Size, minimum and maximum all equal, so the dialog can't be resized from 520 by 420.
        QCOMPARE(dialog.size(), QSize(520, 420));
        QCOMPARE(dialog.minimumSize(), QSize(520, 420));
        QCOMPARE(dialog.maximumSize(), QSize(520, 420));
        QVERIFY(dialog.isModal());
        auto *layout = qobject_cast<QVBoxLayout *>(dialog.layout());
        QVERIFY(layout);
        QCOMPARE(layout->spacing(), 16);
        QCOMPARE(layout->contentsMargins(), QMargins(24, 24, 24, 20));
        auto *stack = dialog.findChild<QStackedWidget *>();
        QVERIFY(stack);
        QCOMPARE(stack->count(), 3);
        // Stretch factor 1 on the stack gives it the spare height, leaving the margins and the
        // button row fixed.
        QCOMPARE(layout->stretch(layout->indexOf(stack)), 1);

        QPushButton *next = nextButton(dialog);
        QPushButton *back = backButton(dialog);
        QVERIFY(next && back);
        for (QPushButton *button : {next, back}) {
            QCOMPARE(button->height(), 36);
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        }

        // Role page: six exclusive buttons, three per row, in table order.
        QCOMPARE(dialog.currentPage(), 0);
        QVERIFY(!back->isVisible());
        QCOMPARE(next->text(), QStringLiteral("Next →"));
        QVERIFY(labelTexts(*stack->widget(0)).contains(QStringLiteral("What best describes you?")));
        const QList<QPushButton *> roles = optionButtons(dialog, "roleId");
        QCOMPARE(roles.size(), 6);
        const QStringList roleTexts{QStringLiteral("🎙️  Podcaster"), QStringLiteral("🎬  YouTuber"),
                                    QStringLiteral("📊  Marketer"), QStringLiteral("🎓  Educator"),
                                    QStringLiteral("🎮  Streamer"), QStringLiteral("📦  Other")};
        for (int i = 0; i < roles.size(); ++i) {
            QCOMPARE(roles[i]->property("roleId").toString(), kRoleIds[i]);
            QCOMPARE(roles[i]->text(), roleTexts[i]);
            QVERIFY(roles[i]->isCheckable());
            QCOMPARE(roles[i]->height(), 48);
            QCOMPARE(roles[i]->cursor().shape(), Qt::PointingHandCursor);
            QVERIFY(roles[i]->styleSheet().startsWith(QStringLiteral(
                "QPushButton { border: 1px solid #444; border-radius: 8px; font-size: 14px;")));
        }
        // The first and third on one row, and the fourth at the left of the next row, prove a
        // three-column grid.
        QCOMPARE(roles[0]->y(), roles[2]->y());
        QVERIFY(roles[3]->y() > roles[2]->y());
        QCOMPARE(roles[3]->x(), roles[0]->x());
        // Clicking podcaster and then streamer leaves only streamer checked, since the role group
        // is exclusive.
        roles[0]->click();
        roles[4]->click();
        QVERIFY(!roles[0]->isChecked());
        QVERIFY(roles[4]->isChecked());

        // A role is checked, so Next advances instead of showing the role prompt.
        next->click();
        QCOMPARE(dialog.currentPage(), 1);
        QVERIFY(back->isVisible());
        QCOMPARE(next->text(), QStringLiteral("Next →"));
        const QStringList platformTexts = labelTexts(*stack->widget(1));
        QVERIFY(platformTexts.contains(QStringLiteral("Which platforms do you publish to?")));
        QVERIFY(platformTexts.contains(QStringLiteral("Select all that apply")));
        const QList<QPushButton *> platforms = optionButtons(dialog, "platformId");
        QCOMPARE(platforms.size(), 8);
        const QStringList labels{"TikTok", "Instagram Reels", "YouTube Shorts", "YouTube",
                                 "X (Twitter)", "LinkedIn", "Facebook", "Other"};
        for (int i = 0; i < platforms.size(); ++i) {
            QCOMPARE(platforms[i]->property("platformId").toString(), kPlatformIds[i]);
            QCOMPARE(platforms[i]->text(), labels[i]);
            QCOMPARE(platforms[i]->height(), 40);
            QVERIFY(platforms[i]->styleSheet().contains(QStringLiteral("font-size: 13px;")));
        }
        // The first two share a row and the third starts the next one, so the platforms sit two
        // per row.
        QCOMPARE(platforms[0]->y(), platforms[1]->y());
        QVERIFY(platforms[2]->y() > platforms[1]->y());

        next->click();
        QCOMPARE(dialog.currentPage(), 2);
        QCOMPARE(next->text(), QStringLiteral("Get Started"));
        QVERIFY(back->isVisible());
        const QList<QLabel *> welcome = stack->widget(2)->findChildren<QLabel *>();
        // Exactly two labels on the welcome page, in findChildren order: the heading, then the
        // hint.
        QCOMPARE(welcome.size(), 2);
        QCOMPARE(welcome[0]->text(), heading);
        // Plain-text format is what keeps markup from the name from being rendered.
        QCOMPARE(welcome[0]->textFormat(), Qt::PlainText);
        QCOMPARE(welcome[0]->alignment(), Qt::AlignCenter);
        QCOMPARE(welcome[1]->text(), QStringLiteral("Drop a video to get started!"));

        // Two Back clicks from the welcome page return to the role page, where Back is hidden
        // again.
        back->click();
        back->click();
        QCOMPARE(dialog.currentPage(), 0);
        QVERIFY(!back->isVisible());
        QCOMPARE(next->text(), QStringLiteral("Next →"));
    }

    void navigation_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("result"); // -1: still open
        QTest::addColumn<int>("page");
        // Expected number of info boxes the dialog asks the callback to show.
        QTest::addColumn<int>("boxes");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("platforms");
        const QStringList allReversed{"platform:other", "platform:facebook", "platform:linkedin",
                                      "platform:twitter", "platform:youtube", "platform:youtube_shorts",
                                      "platform:instagram_reels", "platform:tiktok"};
        // Every scenario is added once per language, with the language code in the row name so
        // rows stay unique, e.g. "Esc rejects (zh)".
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh")}) {
            const QByteArray lang = language.toLatin1();
            const auto row = [&lang](const char *name) -> QTestData & {
                return QTest::addRow("%s (%s)", name, lang.constData());
            };
            // Next with no role stays on page 0, shows one info box, and leaves the dialog open
            // with no finished signal.
            row("Next without a role")
                << language << QStringList{"next"} << -1 << 0 << 1 << QString() << QStringList();
            // Going back and picking another role replaces the first; the three trailing Next
            // clicks reach platforms, then welcome, then accept.
            row("back, another role: the last counts")
                << language
                << QStringList{"role:podcaster", "next", "back", "role:educator", "next", "next", "next"}
                << int(QDialog::Accepted) << 2 << 0 << "educator" << QStringList();
            row("the role group is exclusive")
                << language << QStringList{"role:podcaster", "role:youtuber", "next", "next", "next"}
                << int(QDialog::Accepted) << 2 << 0 << "youtuber" << QStringList();
            row("no platform")
                << language << QStringList{"next", "role:other", "next", "next", "next"}
                << int(QDialog::Accepted) << 2 << 1 << "other" << QStringList();
            // Clicking every platform in reverse still yields kPlatformIds order, so
            // selectedPlatforms follows button order, not click order.
            row("all platforms in reverse: button order")
                << language << QStringList{"role:marketer", "next"} + allReversed + QStringList{"next", "next"}
                << int(QDialog::Accepted) << 2 << 0 << "marketer" << kPlatformIds;
            // Platform buttons toggle: youtube clicked twice ends unselected and only linkedin
            // remains.
            row("a platform clicked twice is off")
                << language
                << QStringList{"role:streamer", "next", "platform:youtube", "platform:linkedin",
                               "platform:youtube", "next", "next"}
                << int(QDialog::Accepted) << 2 << 0 << "streamer" << QStringList{"linkedin"};
            // Esc on the welcome page rejects; the row expects the role still to be reported but
            // no platforms, though tiktok was clicked.
            row("Esc rejects")
                << language << QStringList{"role:youtuber", "next", "platform:tiktok", "next", "esc"}
                << int(QDialog::Rejected) << 2 << 0 << "youtuber" << QStringList();
            // Closing on the first page rejects without any role chosen.
            row("the close button rejects")
                << language << QStringList{"close"} << int(QDialog::Rejected) << 0 << 0 << QString()
                << QStringList();
        }
    }

    void navigation()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, steps);
        QFETCH(int, result);
        QFETCH(int, page);
        QFETCH(int, boxes);
        QFETCH(QString, role);
        QFETCH(QStringList, platforms);
        LanguageManager::instance()->switchLanguage(language);
        QCOMPARE(LanguageManager::instance()->currentLanguage(), language);
        OnboardingDialog dialog(QStringLiteral("Ada"));
        QStringList shown;
        // The callback stands in for the info box, recording title and text joined by a bar and
        // checking that the dialog is passed as the parent.
        dialog.setInfoBox([&shown, &dialog](QWidget *parent, const QString &title, const QString &text) {
            QCOMPARE(parent, &dialog);
            shown << title + QLatin1Char('|') + text;
        });
        // Counts finished emissions, which tells an accepted or rejected dialog apart from one
        // still open.
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.open();
        // Waits until the window is shown, so the isVisible checks on option buttons and the Esc
        // key click reach a visible dialog.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (const QString &step : steps) {
            if (step == QLatin1String("next")) {
                nextButton(dialog)->click();
            } else if (step == QLatin1String("back")) {
                backButton(dialog)->click();
            } else if (step == QLatin1String("esc")) {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            } else if (step == QLatin1String("close")) {
                dialog.close();
            } else {
                // A step such as "platform:linkedin" splits at the colon into the kind, which
                // picks the property, and the id "linkedin".
                const QString kind = step.section(QLatin1Char(':'), 0, 0);
                QPushButton *button = buttonWith(dialog, kind == QLatin1String("role") ? "roleId" : "platformId",
                                                 step.section(QLatin1Char(':'), 1));
                // The button must exist and be visible, i.e. lie on the current page; the step
                // text is the failure message.
                QVERIFY2(button && button->isVisible(), qPrintable(step));
                button->click();
            }
        }
        QCOMPARE(dialog.currentPage(), page);
        QCOMPARE(shown.size(), boxes);
        for (const QString &box : shown)
            QCOMPARE(box, QStringLiteral("TovalySoft|Please select your role to continue."));
        // A negative result means the dialog must still be open and unfinished.
        if (result < 0) {
            QVERIFY(dialog.isVisible());
            QCOMPARE(finished.size(), 0);
        } else {
            QCOMPARE(finished.size(), 1);
            QCOMPARE(dialog.result(), result);
        }
        QCOMPARE(dialog.selectedRole(), role);
        QCOMPARE(dialog.selectedPlatforms(), platforms);
    }
};

QTEST_MAIN(TestOnboardingDialog)
#include "tst_onboardingdialog.moc"
