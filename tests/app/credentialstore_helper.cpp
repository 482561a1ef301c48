// A run of the program reduced to its start and its quit path, for the credential store test:
// "write <value>" sets the Gemini key and quits at once; "read" prints the key it finds.
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "app/AppSettings.h"
#include "desktop/AppStartup.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    AppStartup::applyIdentity();
    AppStartup::initializeServices();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &AppStartup::shutdownServices);

    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("read")) {
        std::printf("%s\n", qPrintable(AppSettings::geminiApiKey()));
        return 0;
    }
    if (args.value(1) != QLatin1String("write") || args.size() < 3)
        return 2;
    AppSettings::setGeminiApiKey(args.at(2));
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
