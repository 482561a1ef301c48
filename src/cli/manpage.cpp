// Writes tovaly's manual page at build time, from the option table the program itself reads.
// Usage: tovaly-manpage VERSION DATE OUTPUT
#include <QCoreApplication>
#include <QSaveFile>

#include <cstdio>

#include "cli/CliCommandParser.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: tovaly-manpage VERSION DATE OUTPUT\n");
        return 2;
    }
    QSaveFile file(arguments.at(3));
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "tovaly-manpage: cannot write %s\n", qPrintable(arguments.at(3)));
        return 1;
    }
    file.write(CliCommandParser::manPage(arguments.at(1), arguments.at(2)).toUtf8());
    return file.commit() ? 0 : 1;
}
