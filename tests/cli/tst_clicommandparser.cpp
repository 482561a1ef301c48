/*
 * Checks in-process rules behind the command-line program, with no child processes.
 * CliCommandParser::parse turns an argument list into a CliCommand whose empty error means
 * accepted; the tests compare its defaults and refusals, check that run takes each export choice
 * with the same meaning, and check that help and the roff manual page are built from the parser's
 * option table. BatchRunner's static helpers choose output folder names and drop inputs that name
 * one file twice, and OutputGuard::sameFile decides whether two paths are one file.
 * ProgressPrinter is driven into a temporary stdio stream and its exact bytes are compared.
 */
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "cli/BatchRunner.h"
#include "cli/CliCommandParser.h"
#include "cli/ProgressPrinter.h"
#include "media/OutputGuard.h"

// The argument rules of tovaly: what is accepted, with which defaults, and what is refused.
class TestCliCommandParser : public QObject
{
    Q_OBJECT

private slots:
    // A refused row leaves name empty and does not use the other columns; an empty subtitles value
    // means that field is not compared.
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subtitles");
        QTest::addColumn<int>("count");

        // --help is accepted after a command name too and turns the command into help.
        QTest::newRow("help anywhere") << QStringList{"export", "--help"} << true << "help" << "" << 0;
        QTest::newRow("version") << QStringList{"--version"} << true << "version" << "" << 0;
        // Commands without subtitle choices report "none".
        QTest::newRow("probe") << QStringList{"probe", "a.mp4"} << true << "probe" << "none" << 0;
        // Run with no choices defaults to classic subtitles and the parser's default count.
        QTest::newRow("run defaults") << QStringList{"run", "a.mp4", "b.mp4", "--out", "d"} << true << "run"
                                      << "classic" << CliCommandParser::kDefaultRunCount;
        // The --name=value form works for every option with a value.
        QTest::newRow("inline value") << QStringList{"run", "a.mp4", "--out=d", "--count=2", "--subtitles=bold"}
                                      << true << "run" << "bold" << 2;
        // After "--" an argument that starts with a dash is a file name, not an option.
        QTest::newRow("file after --") << QStringList{"probe", "--", "-odd.mp4"} << true << "probe" << "none" << 0;
        QTest::newRow("export with transcript")
            << QStringList{"export", "a.mp4", "--start", "1.5", "--end", "4", "-o", "x.mp4", "--subtitles",
                           "modern", "--transcript", "t.json"}
            << true << "export" << "modern" << 0;

        QTest::newRow("captions to ASS") << QStringList{"captions", "a.mp4", "--start", "2", "--end", "9", "--style",
                                                        "highlight", "-o", "c.ass"}
                                         << true << "captions" << "" << 0;
        // The .SRT extension is accepted in upper case, and a transcript may be given for
        // captions.
        QTest::newRow("captions to SRT with a transcript")
            << QStringList{"captions", "a.mp4", "--start", "0", "--end", "9", "--transcript", "t.json", "-o", "c.SRT"}
            << true << "captions" << "" << 0;
        // Captions only write caption files: c.ass and c.SRT pass, c.mp4 is refused.
        QTest::newRow("captions to mp4") << QStringList{"captions", "a.mp4", "--start", "0", "--end", "9", "-o", "c.mp4"}
                                         << false << "" << "" << 0;
        QTest::newRow("captions without range") << QStringList{"captions", "a.mp4", "-o", "c.srt"} << false << ""
                                                << "" << 0;
        QTest::newRow("captions unknown style") << QStringList{"captions", "a.mp4", "--start", "0", "--end", "9",
                                                               "--style", "karaoke", "-o", "c.ass"}
                                                << false << "" << "" << 0;
        QTest::newRow("export word style") << QStringList{"export", "a.mp4", "--start", "0", "--end", "5", "-o", "x.mp4",
                                                          "--subtitles", "wordbyword", "--transcript", "t.json"}
                                           << true << "export" << "wordbyword" << 0;
        QTest::newRow("export loudness") << QStringList{"export", "a.mp4", "--start", "0", "--end", "5", "-o", "x.mp4",
                                                        "--loudness", "-14"}
                                         << true << "export" << "none" << 0;
        // This argument list has no separate "--loudness" token, so parse expects loudness to be
        // off.
        QTest::newRow("export loudness off") << QStringList{"export", "a.mp4", "--start", "0", "--end", "5", "-o",
                                                            "x.mp4", "--loudness=off"}
                                             << true << "export" << "none" << 0;
        // A value of 3 is refused where -14 and -23 are accepted elsewhere.
        QTest::newRow("export loudness out of range")
            << QStringList{"export", "a.mp4", "--start", "0", "--end", "5", "-o", "x.mp4", "--loudness", "3"}
            << false << "" << "" << 0;
        QTest::newRow("no command") << QStringList{} << false << "" << "" << 0;
        QTest::newRow("unknown command") << QStringList{"cut", "a.mp4"} << false << "" << "" << 0;
        QTest::newRow("unknown option") << QStringList{"probe", "a.mp4", "--fast"} << false << "" << "" << 0;
        QTest::newRow("option of another command") << QStringList{"probe", "a.mp4", "--count", "2"} << false << ""
                                                   << "" << 0;
        QTest::newRow("missing value") << QStringList{"clips", "a.mp4", "--count"} << false << "" << "" << 0;
        // Zero clips is refused, as is a maximum below the minimum on the next row.
        QTest::newRow("zero count") << QStringList{"clips", "a.mp4", "--count", "0"} << false << "" << "" << 0;
        QTest::newRow("max below min") << QStringList{"clips", "a.mp4", "--min", "20", "--max", "10"} << false << ""
                                       << "" << 0;
        QTest::newRow("two files for probe") << QStringList{"probe", "a.mp4", "b.mp4"} << false << "" << "" << 0;
        QTest::newRow("run without out") << QStringList{"run", "a.mp4"} << false << "" << "" << 0;
        QTest::newRow("bad ratio") << QStringList{"run", "a.mp4", "--out", "d", "--ratio", "2:1"} << false << ""
                                   << "" << 0;
        QTest::newRow("bad language") << QStringList{"transcribe", "a.mp4", "--language", "en;rm"} << false << ""
                                      << "" << 0;
        QTest::newRow("transcribe to mp4") << QStringList{"transcribe", "a.mp4", "-o", "t.mp4"} << false << ""
                                           << "" << 0;
        // An end equal to the start is refused: the range must have length.
        QTest::newRow("export end before start")
            << QStringList{"export", "a.mp4", "--start", "5", "--end", "5", "-o", "x.mp4"} << false << "" << "" << 0;
        QTest::newRow("export negative start")
            << QStringList{"export", "a.mp4", "--start", "-1", "--end", "5", "-o", "x.mp4"} << false << "" << ""
            << 0;
        QTest::newRow("export without output") << QStringList{"export", "a.mp4", "--start", "0", "--end", "5"}
                                               << false << "" << "" << 0;
        // Burned-in subtitles on export need a transcript file; the export rows that choose a
        // style all add --transcript.
        QTest::newRow("subtitles without transcript")
            << QStringList{"export", "a.mp4", "--start", "0", "--end", "5", "-o", "x.mp4", "--subtitles", "bold"}
            << false << "" << "" << 0;
        // --watermark is a flag and takes no value, even inline.
        QTest::newRow("flag with value") << QStringList{"export", "a.mp4", "--start", "0", "--end", "5", "-o",
                                                        "x.mp4", "--watermark=yes"}
                                         << false << "" << "" << 0;
        QTest::newRow("whoami with file") << QStringList{"whoami", "a.mp4"} << false << "" << "" << 0;
    }

    // Checks one row: accepted means an empty error, and a refused command also keeps an empty
    // name.
    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        QFETCH(QString, name);
        QFETCH(QString, subtitles);
        QFETCH(int, count);
        const CliCommand command = CliCommandParser::parse(arguments);
        QCOMPARE(command.error.isEmpty(), accepted);
        if (!accepted) {
            QVERIFY(command.name.isEmpty());
            return;
        }
        QCOMPARE(command.name, name);
        // Only rows that name a subtitle value compare it.
        if (!subtitles.isEmpty())
            QCOMPARE(command.subtitles, subtitles);
        QCOMPARE(command.count, count);
        // Of the accepted rows, only "export loudness" has a separate --loudness token, and its
        // value is -14; every other accepted row, "--loudness=off" included, must have loudness
        // off.
        if (arguments.contains(QStringLiteral("--loudness"))) {
            QVERIFY(command.loudness);
            QCOMPARE(command.loudnessTarget, -14.0);
        } else {
            QVERIFY(!command.loudness);
        }
        // Only the captions row with --style highlight contains that word.
        if (arguments.contains(QStringLiteral("highlight")))
            QCOMPARE(command.style, QStringLiteral("highlight"));
    }

    // Every export choice means the same on run: parsed from both commands, the fields that make
    // the export options must agree (run once refused --loudness).
    void runTakesEveryExportChoice_data()
    {
        // Each row is one export choice in the form a user would type, separate or inline.
        QTest::addColumn<QStringList>("choice");
        QTest::newRow("ratio") << QStringList{"--ratio", "1:1"};
        QTest::newRow("ratio inline") << QStringList{"--ratio=4:5"};
        QTest::newRow("framing blur") << QStringList{"--framing", "blur"};
        QTest::newRow("framing follow") << QStringList{"--framing", "follow"};
        QTest::newRow("subtitles") << QStringList{"--subtitles", "bold"};
        QTest::newRow("subtitles none") << QStringList{"--subtitles", "none"};
        QTest::newRow("watermark") << QStringList{"--watermark"};
        QTest::newRow("loudness") << QStringList{"--loudness", "-14"};
        QTest::newRow("loudness quieter") << QStringList{"--loudness=-23"};
        QTest::newRow("loudness off") << QStringList{"--loudness", "off"};
        QTest::newRow("emphasis off") << QStringList{"--emphasis", "off"};
        QTest::newRow("safe area off") << QStringList{"--safe-area=off"};
        QTest::newRow("safe area on") << QStringList{"--safe-area", "on"};
    }

    void runTakesEveryExportChoice()
    {
        QFETCH(QStringList, choice);
        // The export line includes --transcript so that a subtitle choice is accepted; run needs
        // no transcript for it.
        const CliCommand exported = CliCommandParser::parse(
            QStringList{"export", "a.mp4", "--start", "0", "--end", "5", "-o", "x.mp4", "--transcript", "t.json"} + choice);
        const CliCommand run = CliCommandParser::parse(QStringList{"run", "a.mp4", "--out", "d"} + choice);
        QVERIFY2(exported.error.isEmpty(), qPrintable(exported.error));
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        QCOMPARE(run.ratio, exported.ratio);
        QCOMPARE(run.framing, exported.framing);
        QCOMPARE(run.watermark, exported.watermark);
        QCOMPARE(run.loudness, exported.loudness);
        QCOMPARE(run.loudnessTarget, exported.loudnessTarget);
        QCOMPARE(run.emphasis, exported.emphasis);
        QCOMPARE(run.safeArea, exported.safeArea);
        // Emphasis is on unless the choice is "--emphasis off": for that row both tests are false,
        // so the expected value is false; for "--loudness off" the first option is not --emphasis,
        // so it is true.
        QCOMPARE(run.emphasis, !choice.contains(QStringLiteral("off")) || !choice.constFirst().startsWith(QStringLiteral("--emphasis")));
        // Subtitles are compared only for subtitle rows, since export and run default them
        // differently.
        if (choice.constFirst().startsWith(QStringLiteral("--subtitles")))
            QCOMPARE(run.subtitles, exported.subtitles);
        // A wrong value is refused by both alike.
        const QString option = choice.constFirst().section(QLatin1Char('='), 0, 0);
        // --watermark takes no value, so there is no wrong value to try.
        if (option != QLatin1String("--watermark")) {
            // The option with "bogus" as its value must be refused by both commands.
            const QStringList bad{option, QStringLiteral("bogus")};
            QVERIFY(!CliCommandParser::parse(QStringList{"run", "a.mp4", "--out", "d"} + bad).error.isEmpty());
            QVERIFY(!CliCommandParser::parse(QStringList{"export", "a.mp4", "--start", "0", "--end", "5", "-o", "x.mp4"}
                                             + bad)
                         .error.isEmpty());
        }
    }

    // A subject for the proposals: clips and run take it, whole; an empty one or another command
    // refuses it.
    void aboutOption()
    {
        // The subject is kept whole, spaces included.
        QCOMPARE(CliCommandParser::parse({"clips", "a.mp4", "--about", "sharpening a chisel"}).about,
                 QStringLiteral("sharpening a chisel"));
        QCOMPARE(CliCommandParser::parse({"run", "a.mp4", "--out", "d", "--about=磨刀"}).about, QStringLiteral("磨刀"));
        QVERIFY(CliCommandParser::parse({"clips", "a.mp4"}).about.isEmpty());
        // A subject of only blanks counts as empty and is refused.
        QVERIFY(!CliCommandParser::parse({"clips", "a.mp4", "--about", "  "}).error.isEmpty());
        // Export does not take --about.
        QVERIFY(!CliCommandParser::parse({"export", "a.mp4", "--start", "0", "--end", "5", "-o", "x.mp4", "--about", "x"})
                     .error.isEmpty());
    }

    // The table itself: whatever export takes beyond its range, its output and its transcript,
    // run takes too, so a choice added to export later cannot be forgotten on run.
    void everyExportOptionIsARunOption()
    {
        // The options that belong to one export only: its range, its output path and its
        // transcript.
        const QStringList exportOnly{"--start", "--end", "-o", "--transcript"};
        // Walks every option in the parser's table and asks which commands accept it.
        for (const QString &option : CliCommandParser::optionNames()) {
            const QStringList commands = CliCommandParser::commandsTaking(option);
            if (commands.contains(QStringLiteral("export")) && !exportOnly.contains(option))
                QVERIFY2(commands.contains(QStringLiteral("run")), qPrintable(option));
        }
    }

    // --help and the manual page come from the parser's table: every option appears in both, in
    // the synopsis of each command that takes it; the page also names every command.
    void helpAndManualNameEveryOption()
    {
        // Both texts come from the parser; the manual page takes the version and date strings for
        // its .TH header line.
        const QString help = CliCommandParser::helpText();
        const QString manual = CliCommandParser::manPage(QStringLiteral("1.0.0"), QStringLiteral("December 2026"));
        QVERIFY(manual.startsWith(QStringLiteral(".TH TOVALY 1 \"December 2026\" \"TovalySoft 1.0.0\"")));
        const QStringList options = CliCommandParser::optionNames();
        QVERIFY(options.contains(QStringLiteral("--loudness")));
        for (const QString &option : options) {
            QVERIFY2(help.contains(option), qPrintable(option));
            QString escaped = option;
            // roff needs \- for a literal hyphen, so "--loudness" is looked for as "\-\-loudness".
            escaped.replace(QLatin1Char('-'), QStringLiteral("\\-"));
            // The option appears in a synopsis, either optional in brackets with .RB or required
            // with .B.
            QVERIFY2(manual.contains(QStringLiteral(".RB [ ") + escaped) || manual.contains(QStringLiteral(".B ") + escaped),
                     qPrintable(option));
            // The option has its own .TP entry under OPTIONS, with .BI when it takes a value or .B
            // when it does not.
            QVERIFY2(manual.contains(QStringLiteral(".TP\n.BI \"") + escaped) || manual.contains(QStringLiteral(".TP\n.B ") + escaped),
                     qPrintable(option + QStringLiteral(" has no entry under OPTIONS")));
            for (const QString &command : CliCommandParser::commandsTaking(option)) {
                // whoami is skipped here, as its synopsis is the combined login, logout and whoami
                // line checked below.
                if (command == QLatin1String("whoami"))
                    continue;
                const QStringList synopsis = CliCommandParser::synopsis(command);
                // A synopsis item counts when it is the option alone, the option followed by its
                // value, either of those opening with "[", or the option wholly in brackets.
                QVERIFY2(std::any_of(synopsis.cbegin(), synopsis.cend(),
                                     [&](const QString &item) {
                                         return item == option || item.startsWith(option + QLatin1Char(' '))
                                                || item.startsWith(QLatin1Char('[') + option + QLatin1Char(' '))
                                                || item == QLatin1Char('[') + option + QLatin1Char(']');
                                     }),
                         qPrintable(command + QLatin1Char(' ') + option));
            }
        }
        // Each main command has a synopsis line and an entry of its own.
        for (const char *command : {"probe", "transcribe", "clips", "export", "captions", "run"}) {
            QVERIFY2(manual.contains(QStringLiteral(".B tovaly ") + QLatin1String(command)), command);
            QVERIFY2(manual.contains(QStringLiteral(".TP\n.B ") + QLatin1String(command)), command);
        }
        // login, logout and whoami share one synopsis line as alternatives separated by "|".
        QVERIFY(manual.contains(QStringLiteral(".B tovaly login\n|\n.B logout\n|\n.B whoami")));
        // Nothing a roff reader would take for a request or a hyphen.
        const QStringList lines = manual.split(QLatin1Char('\n'));
        // On text lines, a leading "-" or a " -" would be an unescaped hyphen; lines starting with
        // "." are requests and are skipped.
        for (const QString &line : lines) {
            if (!line.startsWith(QLatin1Char('.')))
                QVERIFY2(!line.contains(QStringLiteral(" -")) && !line.startsWith(QLatin1Char('-')), qPrintable(line));
        }
    }

    // Only clips, export and run need sign-in; probe, transcribe and the account commands do not.
    void signInFollowsTheWindow()
    {
        for (const char *name : {"clips", "export", "run"})
            QVERIFY(CliCommandParser::needsSignIn(QString::fromLatin1(name)));
        for (const char *name : {"probe", "transcribe", "login", "whoami"})
            QVERIFY(!CliCommandParser::needsSignIn(QString::fromLatin1(name)));
    }

    void outputFolderNames_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/v/talk.mp4" << QStringList{} << "talk";
        // Blanks become underscores and the CJK characters are kept.
        QTest::newRow("CJK kept, blanks joined") << "/v/我的 talk.mp4" << QStringList{} << "我的_talk";
        QTest::newRow("same name twice") << "/w/talk.mp4" << QStringList{"talk"} << "talk-2";
        // Names are compared ignoring case: "talk" and "Talk-2" are taken, so the next free one is
        // "Talk-3", keeping the input's own case.
        QTest::newRow("taken ignoring case") << "/w/Talk.mp4" << QStringList{"talk", "Talk-2"} << "Talk-3";
    }

    void outputFolderNames()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        QCOMPARE(BatchRunner::outputFolderName(input, taken), expected);
    }

    // The folder a report gave an input is kept only while it is a plain name inside DIR that no
    // other input of this run has: two jobs never share one.
    void folderOfEachInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QStringList>("thisRun");
        QTest::addColumn<QString>("expected");
        QTest::newRow("new input") << "/v/talk.mp4" << "" << QStringList{} << QStringList{} << "talk";
        // The report's folder "talk-2" is kept: it exists and no other input of this run has it.
        QTest::newRow("its folder from the report") << "/v/talk.mp4" << "talk-2" << QStringList{"talk", "talk-2"}
                                                    << QStringList{"talk"} << "talk-2";
        QTest::newRow("same base name, new input") << "/w/talk.mp4" << "" << QStringList{} << QStringList{"talk"}
                                                   << "talk-2";
        // The report gave "talk" to this input, but another input of this run already has it, so
        // the next free name is chosen.
        QTest::newRow("report gave two inputs one folder") << "/w/talk.mp4" << "talk" << QStringList{"talk"}
                                                           << QStringList{"talk"} << "talk-2";
        // "TALK" from the report clashes with "talk" of this run ignoring case, so a fresh name is
        // made from the input's base name.
        QTest::newRow("taken ignoring case") << "/w/Talk.mp4" << "TALK" << QStringList{"TALK"} << QStringList{"talk"}
                                             << "Talk-2";
        // A previous folder outside DIR, above it or absolute is ignored, and the name comes from
        // the input again.
        QTest::newRow("report points outside") << "/v/talk.mp4" << "../elsewhere" << QStringList{"../elsewhere"}
                                               << QStringList{} << "talk";
        QTest::newRow("report points up") << "/v/talk.mp4" << ".." << QStringList{".."} << QStringList{} << "talk";
        QTest::newRow("report points to an absolute folder") << "/v/talk.mp4" << "/tmp" << QStringList{}
                                                             << QStringList{} << "talk";
    }

    void folderOfEachInput()
    {
        QFETCH(QString, input);
        QFETCH(QString, previous);
        QFETCH(QStringList, taken);
        QFETCH(QStringList, thisRun);
        QFETCH(QString, expected);
        QCOMPARE(BatchRunner::folderFor(input, previous, taken, thisRun), expected);
    }

    // One file named twice (the same name, another spelling, a link) is one input.
    void duplicateInputsAreDropped()
    {
        QTemporaryDir dir;
        const QString talk = dir.filePath(QStringLiteral("talk.mp4"));
        const QString other = dir.filePath(QStringLiteral("other.mp4"));
        const QString hardLink = dir.filePath(QStringLiteral("hard.mp4"));
        const QString symbolic = dir.filePath(QStringLiteral("soft.mp4"));
        // Each file holds its own path as content, so talk.mp4 and other.mp4 are different files.
        for (const QString &path : {talk, other}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(path.toUtf8());
        }
        QCOMPARE(::link(QFile::encodeName(talk).constData(), QFile::encodeName(hardLink).constData()), 0);
        QVERIFY(QFile::link(talk, symbolic));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
        // Reaches talk.mp4 through "." and the sub folder's "..", so it only resolves because sub
        // was made.
        const QString spelled = dir.path() + QStringLiteral("/./sub/../talk.mp4");
        QList<QPair<QString, QString>> duplicates;
        // Seven names, two distinct files: the first name of each file is kept in order, and every
        // later name is listed as a pair of the dropped name and the kept one.
        const QStringList kept =
            BatchRunner::distinctInputs({talk, other, talk, spelled, hardLink, symbolic, other}, &duplicates);
        QCOMPARE(kept, (QStringList{talk, other}));
        QCOMPARE(duplicates.size(), 5);
        // The first duplicate is talk named again, the fourth is the symbolic link and the fifth
        // is other named again; the spelled path and the hard link fall between them.
        QCOMPARE(duplicates.at(0), qMakePair(talk, talk));
        QCOMPARE(duplicates.at(3), qMakePair(symbolic, talk));
        QCOMPARE(duplicates.at(4), qMakePair(other, other));
    }

    // The rule both exports ask before writing: one file under two names, or not.
    void sameFile_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("same name") << "talk.mp4" << "talk.mp4" << true;
        QTest::newRow("another spelling") << "talk.mp4" << "./sub/../talk.mp4" << true;
        QTest::newRow("hard link") << "talk.mp4" << "hard.mp4" << true;
        QTest::newRow("symbolic link") << "talk.mp4" << "soft.mp4" << true;
        QTest::newRow("a copy") << "talk.mp4" << "copy.mp4" << false;
        QTest::newRow("not written yet") << "talk.mp4" << "new.mp4" << false;
        QTest::newRow("neither written, one name") << "new.mp4" << "./new.mp4" << true;
        QTest::newRow("through a linked folder") << "new.mp4" << "linked/new.mp4" << true;
        QTest::newRow("empty") << "" << "" << false;
    }

    void sameFile()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        QTemporaryDir dir;
        // An empty name stays empty rather than becoming the folder's own path.
        const auto at = [&dir](const QString &name) { return name.isEmpty() ? QString() : dir.filePath(name); };
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
        // talk.mp4 and copy.mp4 hold equal bytes, so the "a copy" row shows that equal content
        // does not make one file.
        for (const QString &name : {QStringLiteral("talk.mp4"), QStringLiteral("copy.mp4")}) {
            QFile file(at(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the same bytes");
        }
        QCOMPARE(::link(QFile::encodeName(at(QStringLiteral("talk.mp4"))).constData(),
                        QFile::encodeName(at(QStringLiteral("hard.mp4"))).constData()),
                 0);
        QVERIFY(QFile::link(at(QStringLiteral("talk.mp4")), at(QStringLiteral("soft.mp4"))));
        // A symbolic link to the folder itself, so "linked/new.mp4" is the same path as "new.mp4"
        // though neither exists.
        QVERIFY(QFile::link(dir.path(), at(QStringLiteral("linked"))));
        QCOMPARE(OutputGuard::sameFile(at(first), at(second)), same);
        // Both argument orders must agree.
        QCOMPARE(OutputGuard::sameFile(at(second), at(first)), same);
    }

    void plainProgressLines()
    {
        // Not a terminal: the first value, then every few percent, and the end.
        std::FILE *stream = std::tmpfile();
        QVERIFY(stream);
        // The false argument makes it print plain lines as for a stream that is not a terminal.
        ProgressPrinter printer(stream, false);
        // Only 0, 5, 10, 99 and 100 are printed: 1 and 3 are under 5 above the last printed 0, 6
        // and 9 under 5 above 5, the second 10 repeats, 99 is far above 10, and 100 is the end.
        for (const int value : {0, 1, 3, 5, 6, 9, 10, 10, 99, 100})
            printer.percent(QStringLiteral("a %2.mp4"), value);
        std::rewind(stream);
        // Reads up to 256 bytes, then shrinks the array to the count fread returned.
        QByteArray text(256, '\0');
        text.resize(qsizetype(std::fread(text.data(), 1, size_t(text.size()), stream)));
        std::fclose(stream);
        QCOMPARE(text, QByteArray("a %2.mp4: 0%\na %2.mp4: 5%\na %2.mp4: 10%\na %2.mp4: 99%\na %2.mp4: 100%\n"));
    }

    // A transcription's figure carries the time left after it (a note that holds "%1" stays as is).
    void progressLineWithANote()
    {
        std::FILE *stream = std::tmpfile();
        QVERIFY(stream);
        ProgressPrinter printer(stream, false);
        printer.percent(QStringLiteral("talk.mp4"), 45, QStringLiteral("about 1:05 left"));
        // 50 is printed though only 5 above 45, and a "%1" inside the note is printed as it is.
        printer.percent(QStringLiteral("talk.mp4"), 50, QStringLiteral("%1 left"));
        // The last line has no note, and then no trailing blanks either.
        printer.percent(QStringLiteral("talk.mp4"), 100);
        std::rewind(stream);
        QByteArray text(256, '\0');
        text.resize(qsizetype(std::fread(text.data(), 1, size_t(text.size()), stream)));
        std::fclose(stream);
        QCOMPARE(text, QByteArray("talk.mp4: 45%  about 1:05 left\ntalk.mp4: 50%  %1 left\ntalk.mp4: 100%\n"));
    }

    void progressBar()
    {
        // With 10 cells at 50%, 5 are filled; the percentage is padded to three places, giving two
        // spaces before "50%".
        QCOMPARE(ProgressPrinter::barText(QStringLiteral("a.mp4"), 50, 10), QStringLiteral("a.mp4 [#####.....]  50%"));
        // 140 is clamped to 100, so all 4 cells are filled and the figure reads 100%.
        QCOMPARE(ProgressPrinter::barText(QStringLiteral("a.mp4"), 140, 4), QStringLiteral("a.mp4 [####] 100%"));
    }
};

QTEST_GUILESS_MAIN(TestCliCommandParser)
#include "tst_clicommandparser.moc"
