/*
 * Keeps one process-wide manager that swaps translators when the language changes. loadTranslator
 * removes both installed catalogues and installs Qt's own catalogue for the new language. Unless
 * the language is Chinese, it also installs the application's catalogue, and then it emits
 * languageChanged. switchLanguage stores the choice before loading it. retranslateApplication is a
 * separate static step that callers run afterwards, so every widget receives a LanguageChange
 * event, parents before children.
 */
#include "LanguageManager.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <QWidget>

#include "app/AppSettings.h"
#include "app/InterfaceCatalogue.h"

namespace {

const QString kChinese = QStringLiteral("zh");
const QString kEnglish = QStringLiteral("en");

// Counts ancestors: a top-level widget has depth 0, its child 1, a grandchild 2. This is the sort
// key used by retranslateApplication.
int depthOf(const QObject *object)
{
    int depth = 0;
    for (const QObject *p = object->parent(); p; p = p->parent())
        ++depth;
    return depth;
}

} // namespace

LanguageManager *LanguageManager::instance()
{
    static LanguageManager *manager = new LanguageManager; // lives until process exit
    return manager;
}

LanguageManager::LanguageManager() = default;

void LanguageManager::initialize()
{
    loadTranslator(InterfaceCatalogue::startLanguage());
}

QStringList LanguageManager::availableLanguages()
{
    return {kChinese, kEnglish};
}

QString LanguageManager::languageDisplayName(const QString &code)
{
    if (code == kChinese)
        return QStringLiteral("中文");
    if (code == kEnglish)
        return QStringLiteral("English");
    return code;
}

bool LanguageManager::switchLanguage(const QString &code)
{
    // Comparing with the current code keeps a repeated choice from rewriting the setting and
    // reinstalling the same catalogues.
    if (code == m_currentLanguage)
        return false;
    AppSettings::setUiLanguage(code);
    loadTranslator(code);
    return true;
}

QStringList LanguageManager::catalogueDirectories() const
{
    if (!m_catalogueDirectoriesOverride.isEmpty())
        return m_catalogueDirectoriesOverride;
    return InterfaceCatalogue::defaultDirectories();
}

void LanguageManager::loadTranslator(const QString &code)
{
    removeCurrentTranslator();
    // The code is recorded even when no catalogue loads, so currentLanguage reports what was asked
    // for, not what is installed.
    m_currentLanguage = code;
    loadQtTranslator(code);
    // The source texts are Chinese, so no application catalogue is loaded for Chinese, yet the
    // signal still fires.
    if (code == kChinese) {
        emit languageChanged(code);
        return;
    }

    auto *translator = new QTranslator(this);
    const bool loaded = InterfaceCatalogue::load(*translator, code, catalogueDirectories());
    if (loaded && QCoreApplication::installTranslator(translator)) {
        m_translator = translator;
    } else {
        // Without a catalogue the interface simply stays in its Chinese source texts.
        delete translator;
    }
    emit languageChanged(m_currentLanguage);
}

void LanguageManager::loadQtTranslator(const QString &code)
{
    // Qt's texts are English in the library itself; other languages come from Qt's catalogues.
    if (code == kEnglish)
        return;
    auto *translator = new QTranslator(this);
    // Qt's catalogues are named by locale: "zh" is looked up as qt_zh_CN, and other codes pass
    // through unchanged.
    const QString locale = code == kChinese ? QStringLiteral("zh_CN") : code;
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(QStringLiteral("qt_") + locale, directory)
        && QCoreApplication::installTranslator(translator)) {
        m_qtTranslator = translator;
    } else {
        delete translator;
    }
}

void LanguageManager::removeCurrentTranslator()
{
    // Each translator is removed from the application before it is deleted, so no lookup reaches a
    // freed object. exchange also nulls the pointer, so a second call does nothing.
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator);
        delete std::exchange(m_qtTranslator, nullptr);
    }
    if (!m_translator)
        return;
    QCoreApplication::removeTranslator(m_translator);
    delete std::exchange(m_translator, nullptr);
}

void LanguageManager::retranslateApplication()
{
    QWidgetList widgets = QApplication::allWidgets();
    // Sorting by depth puts windows before their children, and the stable sort keeps allWidgets'
    // order among equal depths. For example, a dialog at depth 0 precedes its combo box at depth
    // 1.
    std::stable_sort(widgets.begin(), widgets.end(), [](const QWidget *a, const QWidget *b) {
        return depthOf(a) < depthOf(b);
    });
    // A widget may delete others while it retranslates; only still-living ones get the event.
    QList<QPointer<QWidget>> guarded(widgets.cbegin(), widgets.cend());
    for (const QPointer<QWidget> &widget : std::as_const(guarded)) {
        if (!widget)
            continue;
        QEvent event(QEvent::LanguageChange);
        QCoreApplication::sendEvent(widget, &event);
    }
}

void LanguageManagerTestAccess::setCatalogueDirectories(const QStringList &directories)
{
    LanguageManager::instance()->m_catalogueDirectoriesOverride = directories;
}
