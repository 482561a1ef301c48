/*
 * Parses the program's command line into a CliCommand and writes its --help text and manual page
 * from two tables: optionTable, one row per option, and commandForms, one row per command form
 * with its files, output and help lines. parse splits the arguments into words and options in one
 * pass, checks every option against the command once the command is known, then checks the rules
 * between command, files and options; the first broken rule returns a command holding only the
 * error. synopsis builds one form's items from both tables, and helpText and manPage lay those
 * items out for a terminal and for roff.
 */
#include "CliCommandParser.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "media/LoudnessPass.h"
#include "media/SubtitleGenerator.h"

namespace {

// One option of the program: which commands take it and how its value looks. The parser, the
// --help synopsis and the manual page are all read from this one table, so they cannot disagree.
struct OptionRule
{
    // The option as typed, dashes included; the key of optionRules and the name parse compares
    // against.
    QString name;
    QString value;            // the value as the synopsis shows it; empty: a switch
    // Commands that accept the option; parse refuses it with any other command.
    QStringList commands;
    // In this file only synopsisItem reads this list, to leave out the brackets; parse checks
    // needed options with its own explicit tests.
    QStringList requiredIn;   // commands that refuse to run without it
    const char *manual;       // one sentence for the manual page
    bool takesValue() const { return !value.isEmpty(); }
};

// The first words parse accepts as a command; help is let through separately before this list is
// consulted.
const QStringList kCommands = {QStringLiteral("probe"), QStringLiteral("transcribe"), QStringLiteral("clips"),
                               QStringLiteral("export"), QStringLiteral("captions"), QStringLiteral("run"),
                               QStringLiteral("report"), QStringLiteral("cluster"), QStringLiteral("login"),
                               QStringLiteral("logout"), QStringLiteral("whoami")};
// The shapes --ratio accepts; joined with '|', they are also its value in the synopsis.
const QStringList kRatios = {QStringLiteral("9:16"), QStringLiteral("16:9"), QStringLiteral("1:1"),
                             QStringLiteral("4:5")};
const QStringList kFramings = {QStringLiteral("crop"), QStringLiteral("blur"), QStringLiteral("copy"),
                                QStringLiteral("follow"), QStringLiteral("split")};
// The first file word of cluster must be one of these; parse moves it into command.action.
const QStringList kClusterActions = {QStringLiteral("submit"), QStringLiteral("status"), QStringLiteral("resume")};
// Options of run that a cluster task cannot take from the submitter: the batch sets them itself.
const QStringList kBatchOwnOptions = {QStringLiteral("--out"), QStringLiteral("--list"), QStringLiteral("--index"),
                                      QStringLiteral("--jobs"), QStringLiteral("--json")};
// The --subtitles choices: every caption style plus none, which turns burning off.
const QStringList kSubtitleStyles = SubtitleGenerator::styleKeys() + QStringList{QStringLiteral("none")};

// Built once, on the first call; the local names only fill it then. Its order is the order of
// options in every synopsis, in the --help text and in the manual's option list.
const QList<OptionRule> &optionTable()
{
    const QString probe = QStringLiteral("probe"), transcribe = QStringLiteral("transcribe"),
                  clips = QStringLiteral("clips"), exportName = QStringLiteral("export"),
                  run = QStringLiteral("run"), whoami = QStringLiteral("whoami"),
                  captions = QStringLiteral("captions"), cluster = QStringLiteral("cluster");
    const QString pipe = QStringLiteral("|");
    // In synopsis order. run takes every choice export takes, with the same meaning.
    static const QList<OptionRule> table = {
        {QStringLiteral("--start"), QStringLiteral("S"), {exportName, captions}, {exportName, captions},
         "Start of the range, in seconds."},
        {QStringLiteral("--end"), QStringLiteral("S"), {exportName, captions}, {exportName, captions},
         "End of the range, in seconds; after the start."},
        {QStringLiteral("--language"), QStringLiteral("auto|en|zh|…"), {transcribe, clips, run, captions, cluster}, {},
         "Language of the speech (a two- or three-letter code, or auto); default: the stored one."},
        {QStringLiteral("--engine"), QStringLiteral("local|cloud"), {transcribe, clips, run, captions, cluster}, {},
         "Transcribe with the offline speech engine or the cloud speech service; default: the stored choice."},
        {QStringLiteral("--count"), QStringLiteral("N"), {clips, run, cluster}, {},
         "How many clips to propose (run: to export; default 3)."},
        {QStringLiteral("--min"), QStringLiteral("S"), {clips, run, cluster}, {}, "Shortest clip length, in seconds."},
        {QStringLiteral("--max"), QStringLiteral("S"), {clips, run, cluster}, {}, "Longest clip length, in seconds."},
        {QStringLiteral("--transcript"), QStringLiteral("T.json"), {clips, exportName, captions}, {},
         "Use this transcript (written by transcribe) instead of transcribing again."},
        {QStringLiteral("--ratio"), kRatios.join(pipe), {exportName, run, captions, cluster}, {},
         "Shape of the exported video; default 9:16."},
        {QStringLiteral("--framing"), kFramings.join(pipe), {exportName, run, cluster}, {},
         "How the picture fills a shape it does not match: crop the middle, blur-fill the bars, copy the "
         "picture as it is, follow the speaker, or (9:16) split the picture for two people in a two-person shot; "
         "default crop."},
        {QStringLiteral("--subtitles"), QStringLiteral("STYLE|none"), {exportName, run, cluster}, {},
         "Burn captions in this style (classic, bold, modern, minimal, wordbyword, highlight) or none; "
         "default none for export, classic for run."},
        {QStringLiteral("--style"), QStringLiteral("STYLE"), {captions}, {}, "Caption style of the written file."},
        {QStringLiteral("--watermark"), QString(), {exportName, run, cluster}, {}, "Add the watermark."},
        {QStringLiteral("--loudness"), QStringLiteral("LUFS|off"), {exportName, run, cluster}, {},
         "Normalise the loudness to this level (-14 is the short-video platforms' level, true peak at most "
         "-1 dBTP); default off."},
        {QStringLiteral("--emphasis"), QStringLiteral("on|off"), {exportName, run, captions, cluster}, {},
         "Draw each clip's key words (its hashtags, numbers, names) in the caption style's accent colour; "
         "default on."},
        {QStringLiteral("--safe-area"), QStringLiteral("on|off"), {exportName, run, captions, cluster}, {},
         "Keep 9:16 and 4:5 captions clear of the short-video apps' buttons and description (above the "
         "bottom 35 %, left of the right 15 %, below the top 14 %); default on."},
        {QStringLiteral("--about"), QStringLiteral("TEXT"), {clips, run, cluster}, {},
         "Propose clips about this subject first, and none when nothing in the talk is about it."},
        {QStringLiteral("--jobs"), QStringLiteral("N"), {run}, {}, "Work on this many videos at once; default 1."},
        {QStringLiteral("--list"), QStringLiteral("FILES.txt"), {run}, {},
         "Read the inputs from this file, one per line, instead of the command line; with --index."},
        {QStringLiteral("--index"), QStringLiteral("I|env"), {run}, {},
         "Work on line I (from 0) of the --list only, as one task of an array job: write DIR/name/result.json "
         "and leave report.json to tovaly report; env reads SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX."},
        {QStringLiteral("--max-parallel"), QStringLiteral("K"), {cluster}, {},
         "Run at most K tasks of the batch at once."},
        {QStringLiteral("--cpus-per-task"), QStringLiteral("C"), {cluster}, {}, "Processors each task asks for."},
        {QStringLiteral("--partition"), QStringLiteral("P"), {cluster}, {}, "The scheduler's partition to run in."},
        {QStringLiteral("--time"), QStringLiteral("T"), {cluster}, {},
         "Time limit of each task, as the scheduler writes it (minutes, or H:MM:SS)."},
        {QStringLiteral("--retries"), QStringLiteral("R"), {cluster}, {},
         "How many times resume may run a video again after a transient failure; default 2."},
        {QStringLiteral("--json"), QString(), {probe, transcribe, clips, exportName, run, whoami}, {},
         "Print the result as JSON."},
        {QStringLiteral("--out"), QStringLiteral("DIR"), {run, cluster}, {run, cluster},
         "Folder of the clips, the project files and report.json (cluster: a folder every node sees)."},
        {QStringLiteral("-o"), QStringLiteral("OUT"), {transcribe, clips, exportName, captions}, {exportName, captions},
         "File to write: transcribe .srt or .json, clips .json or .tovaly (a project the window opens), "
         "export .mp4, captions .srt or .ass."},
    };
    return table;
}

const QHash<QString, OptionRule> &optionRules()
{
    // Built once from the table so parse can look a rule up by the option as typed.
    static const QHash<QString, OptionRule> rules = [] {
        QHash<QString, OptionRule> byName;
        for (const OptionRule &rule : optionTable())
            byName.insert(rule.name, rule);
        return byName;
    }();
    return rules;
}

// The commands that take files, in the order of the synopsis; the output each one writes with -o.
struct CommandForm
{
    // cluster appears once per action, so a row is told apart by its form words, not by name
    // alone.
    QString name;
    QString action;     // the cluster action this form shows; empty for the other commands
    // The files as the synopsis shows them after the command words.
    QString files;
    // The value shown for -o in this command's synopsis, in place of the generic OUT.
    QString output;
    const char *help;   // a line under the synopsis in --help (Chinese source), or none
    const char *manual; // what the command does, for the manual page
};

const QList<CommandForm> &commandForms()
{
    // QT_TRANSLATE_NOOP only marks the help lines for translation in the CliCommandParser context;
    // helpText passes them through tr when it prints them.
    static const QList<CommandForm> forms = {
        {QStringLiteral("probe"), QString(), QStringLiteral("FILE"), QString(),
         QT_TRANSLATE_NOOP("CliCommandParser", "显示尺寸、音视频流和来源报告（JSON）"),
         "Prints the displayed geometry, the streams and the source report of a video."},
        {QStringLiteral("transcribe"), QString(), QStringLiteral("FILE"), QStringLiteral("OUT.srt|OUT.json"), nullptr,
         "Transcribes the video's speech; writes SRT or JSON with -o, else prints the transcript."},
        {QStringLiteral("clips"), QString(), QStringLiteral("FILE"), QStringLiteral("OUT.json|OUT.tovaly"), nullptr,
         "Transcribes (or reads --transcript) and prints the proposed clips; with -o writes them as JSON, or "
         "as a project file that the window opens when the name ends in .tovaly."},
        {QStringLiteral("export"), QString(), QStringLiteral("FILE"), QStringLiteral("OUT.mp4"), nullptr,
         "Exports one range of the video to an MP4 file and checks it."},
        {QStringLiteral("captions"), QString(), QStringLiteral("FILE"), QStringLiteral("OUT.srt|OUT.ass"),
         QT_TRANSLATE_NOOP("CliCommandParser", "写出导出该范围时烧录的字幕文件（没有 --transcript 时先转写）"),
         "Writes the caption file an export of that range burns in (transcribes first without --transcript)."},
        {QStringLiteral("run"), QString(), QStringLiteral("FILE…"), QString(),
         QT_TRANSLATE_NOOP("CliCommandParser", "转写、推荐片段、导出前 N 个（默认 %1）并检查每个文件，写入 DIR/report.json；\n"
                                               "再次使用同一个 --out 运行时跳过已完成的视频"),
         "Transcribes, proposes and exports the top N clips (default 3) of each video into DIR/name/, with a "
         "project file beside them, and writes DIR/report.json. A second run with the same --out skips videos "
         "already done. With --list and --index it is one task of an array job: it works on one line of the list, "
         "writes only DIR/name/ and DIR/name/result.json, and leaves a folder another live task holds alone."},
        {QStringLiteral("report"), QString(), QStringLiteral("DIR"), QString(),
         QT_TRANSLATE_NOOP("CliCommandParser", "把各任务的 DIR/*/result.json 合并为 DIR/report.json"),
         "Joins the tasks' result files DIR/*/result.json into DIR/report.json, in the shape run writes."},
        {QStringLiteral("cluster"), QStringLiteral("submit"), QStringLiteral("FILE…|DIR"), QString(),
         QT_TRANSLATE_NOOP("CliCommandParser", "在 Slurm 上以一个作业数组提交一批视频（每个视频一个任务），打印批次号"),
         "Writes the list of inputs (the files named, or the videos in DIR) and a job script into "
         "DIR/.tovaly/batch-ID/ under --out, submits one job array with sbatch (one task per video, at most K at "
         "once) and prints the batch id. The run options given are passed on to every task."},
        {QStringLiteral("cluster"), QStringLiteral("status"), QStringLiteral("DIR"), QString(),
         QT_TRANSLATE_NOOP("CliCommandParser", "按视频显示已完成、运行中、失败（永久或暂时）、未运行"),
         "Shows each video of the batches in DIR as done, running, waiting, failed (permanent or transient) or "
         "never run, from the result files and the scheduler's queue."},
        {QStringLiteral("cluster"), QStringLiteral("resume"), QStringLiteral("DIR"), QString(),
         QT_TRANSLATE_NOOP("CliCommandParser", "只重新提交暂时失败或从未运行的视频（不超过重试次数）"),
         "Submits again only the videos that failed transiently or never ran, up to the retry limit."},
    };
    return forms;
}

// The status row gives "cluster status"; the probe row gives "probe".
QString formWords(const CommandForm &form)
{
    return form.action.isEmpty() ? form.name : form.name + QLatin1Char(' ') + form.action;
}

// One option as the synopsis shows it: "[--ratio 9:16|16:9|1:1|4:5]", or without brackets where the
// command needs it.
QString synopsisItem(const OptionRule &rule, const CommandForm &form)
{
    // For export, -o gives "-o OUT.mp4" without brackets because export needs it; for transcribe
    // it gives "[-o OUT.srt|OUT.json]"; the switch --watermark gives "[--watermark]".
    QString item = rule.name;
    if (rule.takesValue())
        item += QLatin1Char(' ') + (rule.name == QLatin1String("-o") && !form.output.isEmpty() ? form.output : rule.value);
    return rule.requiredIn.contains(form.name) ? item : QLatin1Char('[') + item + QLatin1Char(']');
}

// toInt fails on empty text, trailing characters and values beyond int; those, like a value under
// minimum, return false and leave *value untouched.
bool readInt(const QString &text, int minimum, int *value)
{
    bool ok = false;
    const int parsed = text.toInt(&ok);
    if (!ok || parsed < minimum)
        return false;
    *value = parsed;
    return true;
}

// Written as !(parsed >= 0.0) so that NaN, which fails every comparison, is refused along with
// negatives; anything above 1e7 seconds is refused too.
bool readSeconds(const QString &text, double *value)
{
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    if (!ok || !(parsed >= 0.0) || parsed > 1e7)
        return false;
    *value = parsed;
    return true;
}

// A command with an empty name and the reason in error; every other field keeps CliCommand's
// defaults.
CliCommand refused(const QString &error)
{
    CliCommand command;
    command.error = error;
    return command;
}

} // namespace

// The same three commands the help text and the manual list as needing a sign-in.
bool CliCommandParser::needsSignIn(const QString &name)
{
    return name == QLatin1String("clips") || name == QLatin1String("export") || name == QLatin1String("run");
}

CliCommand CliCommandParser::parse(const QStringList &arguments)
{
    CliCommand command;
    QStringList words;
    QList<QPair<QString, QString>> options;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // An argument not starting with '-', a lone "-", and everything after "--" are words: the
        // command first, then the files. "tovaly -- run -x.mp4" therefore reads -x.mp4 as a file.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            words << argument;
            continue;
        }
        // The "--" itself is consumed, not kept as a word.
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // --help and --version end parsing where they stand, so unknown options or commands after
        // them are never reported.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            command.name = QStringLiteral("help");
            return command;
        }
        if (argument == QLatin1String("--version")) {
            command.name = QStringLiteral("version");
            return command;
        }
        QString name = argument;
        QString value;
        bool inlineValue = false;
        // Only long options split at '=': "--ratio=1:1" gives the name --ratio and the value 1:1,
        // while "-o=x" stays one name and is refused as unknown.
        if (const qsizetype eq = argument.indexOf(QLatin1Char('=')); eq > 0 && argument.startsWith(QLatin1String("--"))) {
            name = argument.left(eq);
            value = argument.mid(eq + 1);
            inlineValue = true;
        }
        // The lookup uses the name without its inline value, so "--foo=1" is refused as "--foo".
        const auto rule = optionRules().constFind(name);
        if (rule == optionRules().constEnd())
            return refused(tr("未知选项：%1").arg(name));
        // A value option takes the next argument whatever it looks like: "--start -5" reads -5,
        // which readSeconds refuses later. A switch written with "=value" is refused here.
        if (rule->takesValue() && !inlineValue) {
            if (i + 1 >= arguments.size())
                return refused(tr("选项 %1 需要一个值").arg(name));
            value = arguments.at(++i);
        } else if (!rule->takesValue() && inlineValue) {
            return refused(tr("选项 %1 不接受值").arg(name));
        }
        // Options are kept and checked after the loop because the command word may follow them:
        // "tovaly --json probe f.mp4" is accepted.
        options.append({name, value});
    }

    // Options alone name no command.
    if (words.isEmpty())
        return refused(tr("缺少命令。用 tovaly --help 查看用法。"));
    command.name = words.takeFirst();
    // The help word returns at once; its other words and options are not checked.
    if (command.name == QLatin1String("help")) {
        return command;
    }
    if (!kCommands.contains(command.name))
        return refused(tr("未知命令：%1").arg(command.name));
    command.files = words;
    // Defaults that differ by command are set before the options are applied, so a given option
    // overrides them.
    if (command.name == QLatin1String("run"))
        command.count = kDefaultRunCount;
    command.subtitles = command.name == QLatin1String("run") ? QStringLiteral("classic") : QStringLiteral("none");

    bool haveStart = false;
    bool haveEnd = false;
    // Options apply in the order given, so a repeated option keeps its last value.
    for (const auto &[name, value] : std::as_const(options)) {
        // Every name here passed the table lookup in the first pass, so value() finds a real rule.
        if (!optionRules().value(name).commands.contains(command.name))
            return refused(tr("命令 %1 不接受选项 %2").arg(command.name, name));
        // One lambda gives every branch the same refusal, naming the option and its value.
        const auto badValue = [&] { return refused(tr("选项 %1 的值无效：%2").arg(name, value)); };
        if (name == QLatin1String("-o")) {
            command.output = value;
        } else if (name == QLatin1String("--out")) {
            command.outDir = value;
        } else if (name == QLatin1String("--language")) {
            // auto, or two or three lowercase letters; "EN" and "en-US" are refused.
            static const QRegularExpression code(QStringLiteral("^(auto|[a-z]{2,3})$"));
            if (!code.match(value).hasMatch())
                return badValue();
            command.language = value;
        } else if (name == QLatin1String("--engine")) {
            if (value != QLatin1String("local") && value != QLatin1String("cloud"))
                return badValue();
            command.engine = value;
        } else if (name == QLatin1String("--count")) {
            if (!readInt(value, 1, &command.count))
                return badValue();
        } else if (name == QLatin1String("--min")) {
            if (!readInt(value, 1, &command.minSeconds))
                return badValue();
        } else if (name == QLatin1String("--max")) {
            if (!readInt(value, 1, &command.maxSeconds))
                return badValue();
        } else if (name == QLatin1String("--transcript")) {
            command.transcriptPath = value;
        } else if (name == QLatin1String("--start")) {
            if (!readSeconds(value, &command.start))
                return badValue();
            haveStart = true;
        } else if (name == QLatin1String("--end")) {
            if (!readSeconds(value, &command.end))
                return badValue();
            haveEnd = true;
        } else if (name == QLatin1String("--ratio")) {
            if (!kRatios.contains(value))
                return badValue();
            command.ratio = value;
        } else if (name == QLatin1String("--framing")) {
            if (!kFramings.contains(value))
                return badValue();
            command.framing = value;
        } else if (name == QLatin1String("--subtitles")) {
            if (!kSubtitleStyles.contains(value))
                return badValue();
            command.subtitles = value;
        } else if (name == QLatin1String("--style")) {
            if (!SubtitleGenerator::styleKeys().contains(value))
                return badValue();
            command.style = value;
        } else if (name == QLatin1String("--loudness")) {
            if (!LoudnessPass::parseTarget(value, &command.loudness, &command.loudnessTarget))
                return badValue();
        } else if (name == QLatin1String("--emphasis") || name == QLatin1String("--safe-area")) {
            // One branch serves both on/off options; the conditional picks the field to set.
            if (value != QLatin1String("on") && value != QLatin1String("off"))
                return badValue();
            (name == QLatin1String("--emphasis") ? command.emphasis : command.safeArea) = value == QLatin1String("on");
        } else if (name == QLatin1String("--about")) {
            // Text of spaces alone is refused, but the value is stored untrimmed.
            if (value.trimmed().isEmpty())
                return badValue();
            command.about = value;
        } else if (name == QLatin1String("--watermark")) {
            command.watermark = true;
        } else if (name == QLatin1String("--jobs")) {
            if (!readInt(value, 1, &command.jobs))
                return badValue();
        } else if (name == QLatin1String("--json")) {
            command.json = true;
        } else if (name == QLatin1String("--list")) {
            command.listPath = value;
        } else if (name == QLatin1String("--index")) {
            // Up to nine digits, the shape BatchUnit::resolveIndex checks again once the list is
            // read and env is resolved.
            static const QRegularExpression index(QStringLiteral("^(env|[0-9]{1,9})$"));
            if (!index.match(value).hasMatch())
                return badValue();
            command.indexSpec = value;
        } else if (name == QLatin1String("--max-parallel")) {
            if (!readInt(value, 1, &command.maxParallel))
                return badValue();
        } else if (name == QLatin1String("--cpus-per-task")) {
            if (!readInt(value, 1, &command.cpusPerTask))
                return badValue();
        } else if (name == QLatin1String("--retries")) {
            // --retries alone accepts 0, so resume can be held to no second run.
            if (!readInt(value, 0, &command.retries))
                return badValue();
        } else if (name == QLatin1String("--partition") || name == QLatin1String("--time")) {
            // Passed to the scheduler as one argument; a name or a duration has no room for more.
            static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.:,-]{1,64}$"));
            if (!plain.match(value).hasMatch())
                return badValue();
            (name == QLatin1String("--partition") ? command.partition : command.timeLimit) = value;
        }
        // For cluster, each option run also takes, except those the batch sets itself, is passed
        // on with its value in the given order: "--ratio 1:1 --watermark --out D" gives runOptions
        // "--ratio", "1:1", "--watermark". The option has already filled its own field above as
        // well.
        if (command.name == QLatin1String("cluster") && optionRules().value(name).commands.contains(QStringLiteral("run"))
            && !kBatchOwnOptions.contains(name)) {
            command.runOptions << name;
            if (optionRules().value(name).takesValue())
                command.runOptions << value;
        }
    }

    const QString &n = command.name;
    // From here the checks between command, files and options run in a fixed order, and the first
    // one that fails is the error reported.
    const bool oneFile = n == QLatin1String("probe") || n == QLatin1String("transcribe")
                         || n == QLatin1String("clips") || n == QLatin1String("export")
                         || n == QLatin1String("captions");
    if (oneFile && command.files.size() != 1)
        return refused(tr("命令 %1 需要恰好一个视频文件").arg(n));
    // --list and --index come together or not at all, and with --list the inputs come from the
    // list, not from file words.
    if (n == QLatin1String("run") && command.listPath.isEmpty() != command.indexSpec.isEmpty())
        return refused(tr("--list 和 --index 须一起使用"));
    if (n == QLatin1String("run") && !command.listPath.isEmpty() && !command.files.isEmpty())
        return refused(tr("使用 --list 时不接受文件参数"));
    // A run needs inputs from somewhere: file words, or --list.
    if (n == QLatin1String("run") && command.listPath.isEmpty() && command.files.isEmpty())
        return refused(tr("命令 run 需要至少一个视频文件"));
    if (n == QLatin1String("report") && command.files.size() != 1)
        return refused(tr("命令 report 需要恰好一个目录"));
    if (n == QLatin1String("cluster")) {
        // The first word names the action and is taken out of files, so for submit the remaining
        // files are the videos or the directory.
        if (command.files.isEmpty() || !kClusterActions.contains(command.files.constFirst()))
            return refused(tr("命令 cluster 需要 submit、status 或 resume"));
        command.action = command.files.takeFirst();
        if (command.action == QLatin1String("submit") && command.files.isEmpty())
            return refused(tr("cluster submit 需要视频文件或一个目录"));
        // submit writes its batch under --out, so it is needed at submit time.
        if (command.action == QLatin1String("submit") && command.outDir.isEmpty())
            return refused(tr("cluster submit 需要 --out DIR（各节点都能访问的目录）"));
        if (command.action != QLatin1String("submit")) {
            if (command.files.size() != 1)
                return refused(tr("cluster %1 需要恰好一个目录").arg(command.action));
            // status and resume read their settings from the batch, so a forwarded run option or
            // --out is refused.
            if (!command.runOptions.isEmpty() || !command.outDir.isEmpty())
                return refused(tr("cluster %1 只接受目录参数").arg(command.action));
        }
    }
    // The one-file commands were checked above; login, logout and whoami refuse any file word.
    if (!oneFile && n != QLatin1String("run") && n != QLatin1String("report") && n != QLatin1String("cluster")
        && !command.files.isEmpty())
        return refused(tr("命令 %1 不接受文件参数").arg(n));
    // run needs --out in both forms, list task or not; this check follows the file checks, so a
    // file error is reported first.
    if (n == QLatin1String("run") && command.outDir.isEmpty())
        return refused(tr("命令 run 需要 --out DIR"));
    // Checked only when both bounds are above zero, so a single bound given alone always passes.
    if (command.minSeconds > 0 && command.maxSeconds > 0 && command.maxSeconds < command.minSeconds)
        return refused(tr("--max 不能小于 --min"));
    // Suffixes compare case-insensitively, so OUT.SRT passes.
    if (n == QLatin1String("transcribe") && !command.output.isEmpty()
        && !command.output.endsWith(QLatin1String(".srt"), Qt::CaseInsensitive)
        && !command.output.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        return refused(tr("-o 的文件名须以 .srt 或 .json 结尾"));
    if (n == QLatin1String("captions")) {
        // The flags, not the values, tell whether --start and --end were given, since 0 is a valid
        // start.
        if (!haveStart || !haveEnd)
            return refused(tr("命令 captions 需要 --start 和 --end"));
        if (command.end <= command.start)
            return refused(tr("--end 必须大于 --start"));
        // An empty -o ends in neither suffix, so this check also makes -o required for captions.
        if (!command.output.endsWith(QLatin1String(".srt"), Qt::CaseInsensitive)
            && !command.output.endsWith(QLatin1String(".ass"), Qt::CaseInsensitive))
            return refused(tr("-o 的文件名须以 .srt 或 .ass 结尾"));
    }
    if (n == QLatin1String("export")) {
        if (!haveStart || !haveEnd)
            return refused(tr("命令 export 需要 --start 和 --end"));
        if (command.end <= command.start)
            return refused(tr("--end 必须大于 --start"));
        if (command.output.isEmpty())
            return refused(tr("命令 export 需要 -o OUT.mp4"));
        if (!command.output.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive))
            return refused(tr("-o 的文件名须以 .mp4 结尾"));
        // export defaults to --subtitles none, so only an explicitly chosen style needs
        // --transcript, because burning captions takes a transcript file.
        if (command.subtitles != QLatin1String("none") && command.transcriptPath.isEmpty())
            return refused(tr("烧录字幕需要 --transcript T.json（或使用 --subtitles none）"));
    }
    return command;
}

// In table order, which is also the order of the manual's option list.
QStringList CliCommandParser::optionNames()
{
    QStringList names;
    for (const OptionRule &rule : optionTable())
        names << rule.name;
    return names;
}

// An unknown option gives an empty list.
QStringList CliCommandParser::commandsTaking(const QString &option)
{
    return optionRules().value(option).commands;
}

// The items are "tovaly", the form's words, its files, then one item per option the command takes,
// in table order; manPage skips the first three. "cluster" alone gives the submit form, and an
// unknown command an empty list.
QStringList CliCommandParser::synopsis(const QString &command)
{
    QStringList items;
    for (const CommandForm &form : commandForms()) {
        // "cluster" alone names the action that takes options.
        const QString words = formWords(form);
        if (words != command && !(form.name == command && form.action == QLatin1String("submit")))
            continue;
        items << QStringLiteral("tovaly") << words << form.files;
        // status and resume read everything else from the batch.
        if (!form.action.isEmpty() && form.action != QLatin1String("submit"))
            continue;
        for (const OptionRule &rule : optionTable()) {
            if (rule.commands.contains(form.name))
                items << synopsisItem(rule, form);
        }
    }
    return items;
}

QString CliCommandParser::helpText()
{
    // Items are packed into lines of at most 110 characters; continuation lines start 15 spaces
    // in. An item is never moved off a line that holds only indentation, so an item longer than
    // the width still prints whole.
    constexpr qsizetype kWidth = 110;
    QString text = tr("用法：") + QLatin1Char('\n');
    for (const CommandForm &form : commandForms()) {
        QString line = QStringLiteral("  ");
        const QStringList items = synopsis(formWords(form));
        for (const QString &item : items) {
            if (line.size() + 1 + item.size() > kWidth && line.trimmed().size() > 0) {
                text += line + QLatin1Char('\n');
                line = QStringLiteral("               ");
            }
            line += (line.trimmed().isEmpty() ? QString() : QStringLiteral(" ")) + item;
        }
        text += line + QLatin1Char('\n');
        // Rows without a help line print only their synopsis; run's help carries %1 for the
        // default count, and a help text may span several lines, each indented six spaces.
        if (form.help) {
            QString about = tr(form.help);
            if (about.contains(QLatin1String("%1")))
                about = about.arg(kDefaultRunCount);
            const QStringList lines = about.split(QLatin1Char('\n'));
            for (const QString &about : lines)
                text += QStringLiteral("      ") + about + QLatin1Char('\n');
        }
    }
    // Commands without files are not in commandForms, so they are listed here by hand.
    text += QStringLiteral("  tovaly login | logout | whoami\n  tovaly --help | --version\n\n");
    return text
           + tr("字幕样式：classic、bold、modern、minimal、wordbyword、highlight 或 none（export 默认 none，run 默认 classic）。\n"
                "--loudness：把响度标准化到给定的 LUFS（-14 为短视频平台的标准，真峰值不超过 -1 dBTP）；默认 off。\n"
                "run 接受 export 的每个导出选项，含义相同。\n"
                "clips、export 和 run 需要登录（与窗口相同）。\n"
                "\n"
                "退出码：0 完成；2 用法错误；3 输入缺失、不可读或不是视频；4 缺少工具或模型；\n"
                "5 服务失败（网络、登录、转写、分析）；6 输出不可写；7 导出的文件未通过检查；130 被中断。\n"
                "永久失败（重试无济于事）：2、3、4、7；暂时失败（重试可能成功）：5、6、130，以及被终止或超时的任务。\n"
                "report.json 中每个失败的视频写明 \"failure\": \"permanent\" 或 \"transient\" 及原因。");
}

namespace {

// Text for roff: a backslash and a leading dot or quote would be read as requests, '-' as a hyphen.
QString roff(QString text)
{
    // Backslashes are escaped first; doing it after the '-' step would double the backslashes that
    // step adds. Example: ".a-b" becomes "\&.a\-b".
    text.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    text.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    text.replace(QStringLiteral("…"), QStringLiteral("..."));
    if (text.startsWith(QLatin1Char('.')) || text.startsWith(QLatin1Char('\'')))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

} // namespace

QString CliCommandParser::manPage(const QString &version, const QString &date)
{
    QString page;
    const auto add = [&page](const QString &line) { page += line + QLatin1Char('\n'); };
    add(QStringLiteral(".TH TOVALY 1 \"%1\" \"TovalySoft %2\" \"User Commands\"").arg(date, version));
    add(QStringLiteral(".SH NAME"));
    add(QStringLiteral("tovaly \\- turn long videos into short clips from the command line"));
    add(QStringLiteral(".SH SYNOPSIS"));
    for (const CommandForm &form : commandForms()) {
        const QStringList items = synopsis(formWords(form));
        add(QStringLiteral(".B tovaly ") + formWords(form));
        add(QStringLiteral(".I ") + roff(form.files));
        // items.mid(3) skips "tovaly", the words and the files, which are written above. Each item
        // splits at its first space into name and value: "[--ratio 9:16|…]" becomes .RB with the
        // name and .IR with the value, "[--json]" is .RB alone, and the required "-o OUT.mp4"
        // becomes .B and .I.
        for (const QString &item : items.mid(3)) {
            const bool optional = item.startsWith(QLatin1Char('['));
            const QString inner = optional ? item.mid(1, item.size() - 2) : item;
            const QString name = inner.section(QLatin1Char(' '), 0, 0);
            const QString value = inner.section(QLatin1Char(' '), 1);
            if (optional && value.isEmpty())
                add(QStringLiteral(".RB [ %1 ]").arg(roff(name)));
            else if (optional)
                add(QStringLiteral(".RB [ %1\n.IR \"%2\" ]").arg(roff(name), roff(value)));
            else
                add(QStringLiteral(".B %1\n.I \"%2\"").arg(roff(name), roff(value)));
        }
        add(QStringLiteral(".br"));
    }
    // The commands without files are written by hand here, as in helpText.
    add(QStringLiteral(".B tovaly login\n|\n.B logout\n|\n.B whoami\n.br"));
    add(QStringLiteral(".B tovaly \\-\\-help\n|\n.B \\-\\-version"));
    add(QStringLiteral(".SH DESCRIPTION"));
    add(QStringLiteral(".B tovaly"));
    add(QStringLiteral("does from the command line what the TovalySoft window does: it measures a video, transcribes its "
                       "speech (with the bundled offline speech engine, or a cloud speech service), has the analysis "
                       "service propose short clips, and exports them with ffmpeg in the chosen shape with burned-in "
                       "subtitles, checking every file it writes. It uses the same settings file, credential store, log "
                       "and sign-in as the window. The video itself never leaves the computer."));
    add(QStringLiteral(".SH COMMANDS"));
    // Each form gets its own entry, so cluster's three actions appear separately.
    for (const CommandForm &form : commandForms()) {
        add(QStringLiteral(".TP\n.B ") + formWords(form));
        add(roff(QString::fromUtf8(form.manual)));
    }
    add(QStringLiteral(".TP\n.BR login \", \" logout \", \" whoami"));
    add(roff(QStringLiteral("Signs in (with the browser, or by itself on the local stand-in service), signs out, "
                            "or shows who is signed in. clips, export and run need a sign-in.")));
    add(QStringLiteral(".SH OPTIONS"));
    // Each option's sentence ends with the commands that take it, from the same list parse checks
    // against, as in "Add the watermark. Taken by: export, run, cluster."
    for (const OptionRule &rule : optionTable()) {
        add(rule.takesValue() ? QStringLiteral(".TP\n.BI \"%1 \" \"%2\"").arg(roff(rule.name), roff(rule.value))
                              : QStringLiteral(".TP\n.B ") + roff(rule.name));
        add(roff(QString::fromUtf8(rule.manual) + QStringLiteral(" Taken by: ") + rule.commands.join(QStringLiteral(", "))
                 + QLatin1Char('.')));
    }
    add(QStringLiteral(".SH OUTPUT"));
    add(roff(QStringLiteral("Results for programs go to standard output (JSON with --json where text is the default). "
                            "Progress goes to standard error: a live bar on a terminal, plain percentage lines "
                            "otherwise. Ctrl-C stops the running ffmpeg or recogniser, removes partial files and keeps "
                            "finished ones.")));
    add(QStringLiteral(".SH EXIT STATUS"));
    // The same codes and meanings the exit-code lines of helpText give.
    const QList<QPair<int, QString>> codes = {
        {0, QStringLiteral("done")},
        {2, QStringLiteral("wrong usage")},
        {3, QStringLiteral("input missing, unreadable or not a video")},
        {4, QStringLiteral("a tool or model missing")},
        {5, QStringLiteral("a service failed (network, sign-in, transcription, analysis, an ffmpeg run)")},
        {6, QStringLiteral("output not writable")},
        {7, QStringLiteral("an exported file failed its check (it is removed)")},
        {130, QStringLiteral("interrupted")}};
    for (const auto &[code, meaning] : codes)
        add(QStringLiteral(".TP\n.B %1\n%2").arg(QString::number(code), meaning));
    add(QStringLiteral(".PP"));
    add(roff(QStringLiteral("A failure is permanent when running the same input again cannot help (2, 3, 4, 7) and "
                            "transient when a retry may help (5, 6, 130, and a task the scheduler killed or timed "
                            "out). Each failed entry of report.json and result.json says which, in \"failure\" "
                            "(\"permanent\" or \"transient\"), with the reason in \"reason\"; cluster resume runs "
                            "only the transient ones again.")));
    add(QStringLiteral(".SH ENVIRONMENT"));
    add(QStringLiteral(".TP\n.B TOVALY_API_BASE_URL"));
    add(roff(QStringLiteral("The analysis and sign-in service; /usr/share/doc/tovalysoft/tovaly.env.example lists "
                            "the other endpoints. With no endpoint set (and none built in), tovaly uses the local stand-in "
                            "service installed with it, shared with the window: everything works offline, and its "
                            "sign-in needs no browser.")));
    add(QStringLiteral(".TP\n.B TOVALY_USE_STANDIN"));
    add(roff(QStringLiteral("0 keeps tovaly from starting the local stand-in service.")));
    add(QStringLiteral(".TP\n.B TOVALY_CLI_SIGN_IN"));
    add(QStringLiteral(".I auto"));
    add(roff(QStringLiteral("lets commands that need a sign-in sign in by themselves when no saved session is left.")));
    add(QStringLiteral(".SH FILES"));
    add(QStringLiteral(".TP\n.I ~/.config/TovalySoft/Tovaly.ini\nSettings, shared with the window."));
    add(QStringLiteral(".TP\n.I ~/.local/share/TovalySoft/TovalySoft/logs/\nThe log."));
    add(QStringLiteral(".TP\n.I ~/.local/state/TovalySoft/localservice/"));
    add(roff(QStringLiteral("The local stand-in service's accounts, documents, address and log.")));
    add(QStringLiteral(".SH SEE ALSO\n.BR ffmpeg (1)"));
    return page;
}
