#include "CliCommandParser.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "media/LoudnessPass.h"
#include "media/SubtitleGenerator.h"

namespace {

struct OptionRule
{
    bool takesValue;
    QSet<QString> commands;
};

const QStringList kCommands = {QStringLiteral("probe"), QStringLiteral("transcribe"), QStringLiteral("clips"),
                               QStringLiteral("export"), QStringLiteral("captions"), QStringLiteral("run"),
                               QStringLiteral("login"),
                               QStringLiteral("logout"), QStringLiteral("whoami")};
const QStringList kRatios = {QStringLiteral("9:16"), QStringLiteral("16:9"), QStringLiteral("1:1"),
                             QStringLiteral("4:5")};
const QStringList kFramings = {QStringLiteral("crop"), QStringLiteral("blur"), QStringLiteral("copy"),
                                QStringLiteral("follow"), QStringLiteral("split")};
const QStringList kSubtitleStyles = SubtitleGenerator::styleKeys() + QStringList{QStringLiteral("none")};

const QHash<QString, OptionRule> &optionRules()
{
    const QString probe = QStringLiteral("probe"), transcribe = QStringLiteral("transcribe"),
                  clips = QStringLiteral("clips"), exportName = QStringLiteral("export"),
                  run = QStringLiteral("run"), whoami = QStringLiteral("whoami"),
                  captions = QStringLiteral("captions");
    static const QHash<QString, OptionRule> rules = {
        {QStringLiteral("-o"), {true, {transcribe, clips, exportName, captions}}},
        {QStringLiteral("--out"), {true, {run}}},
        {QStringLiteral("--language"), {true, {transcribe, clips, run, captions}}},
        {QStringLiteral("--engine"), {true, {transcribe, clips, run, captions}}},
        {QStringLiteral("--count"), {true, {clips, run}}},
        {QStringLiteral("--min"), {true, {clips, run}}},
        {QStringLiteral("--max"), {true, {clips, run}}},
        {QStringLiteral("--transcript"), {true, {clips, exportName, captions}}},
        {QStringLiteral("--start"), {true, {exportName, captions}}},
        {QStringLiteral("--end"), {true, {exportName, captions}}},
        {QStringLiteral("--ratio"), {true, {exportName, run, captions}}},
        {QStringLiteral("--style"), {true, {captions}}},
        {QStringLiteral("--loudness"), {true, {exportName}}},
        {QStringLiteral("--framing"), {true, {exportName, run}}},
        {QStringLiteral("--subtitles"), {true, {exportName, run}}},
        {QStringLiteral("--watermark"), {false, {exportName, run}}},
        {QStringLiteral("--jobs"), {true, {run}}},
        {QStringLiteral("--json"), {false, {probe, transcribe, clips, exportName, run, whoami}}},
    };
    return rules;
}

bool readInt(const QString &text, int minimum, int *value)
{
    bool ok = false;
    const int parsed = text.toInt(&ok);
    if (!ok || parsed < minimum)
        return false;
    *value = parsed;
    return true;
}

bool readSeconds(const QString &text, double *value)
{
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    if (!ok || !(parsed >= 0.0) || parsed > 1e7)
        return false;
    *value = parsed;
    return true;
}

CliCommand refused(const QString &error)
{
    CliCommand command;
    command.error = error;
    return command;
}

} // namespace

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
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            words << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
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
        if (const qsizetype eq = argument.indexOf(QLatin1Char('=')); eq > 0 && argument.startsWith(QLatin1String("--"))) {
            name = argument.left(eq);
            value = argument.mid(eq + 1);
            inlineValue = true;
        }
        const auto rule = optionRules().constFind(name);
        if (rule == optionRules().constEnd())
            return refused(tr("未知选项：%1").arg(name));
        if (rule->takesValue && !inlineValue) {
            if (i + 1 >= arguments.size())
                return refused(tr("选项 %1 需要一个值").arg(name));
            value = arguments.at(++i);
        } else if (!rule->takesValue && inlineValue) {
            return refused(tr("选项 %1 不接受值").arg(name));
        }
        options.append({name, value});
    }

    if (words.isEmpty())
        return refused(tr("缺少命令。用 tovaly --help 查看用法。"));
    command.name = words.takeFirst();
    if (command.name == QLatin1String("help")) {
        return command;
    }
    if (!kCommands.contains(command.name))
        return refused(tr("未知命令：%1").arg(command.name));
    command.files = words;
    if (command.name == QLatin1String("run"))
        command.count = kDefaultRunCount;
    command.subtitles = command.name == QLatin1String("run") ? QStringLiteral("classic") : QStringLiteral("none");

    bool haveStart = false;
    bool haveEnd = false;
    for (const auto &[name, value] : std::as_const(options)) {
        if (!optionRules().value(name).commands.contains(command.name))
            return refused(tr("命令 %1 不接受选项 %2").arg(command.name, name));
        const auto badValue = [&] { return refused(tr("选项 %1 的值无效：%2").arg(name, value)); };
        if (name == QLatin1String("-o")) {
            command.output = value;
        } else if (name == QLatin1String("--out")) {
            command.outDir = value;
        } else if (name == QLatin1String("--language")) {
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
        } else if (name == QLatin1String("--watermark")) {
            command.watermark = true;
        } else if (name == QLatin1String("--jobs")) {
            if (!readInt(value, 1, &command.jobs))
                return badValue();
        } else if (name == QLatin1String("--json")) {
            command.json = true;
        }
    }

    const QString &n = command.name;
    const bool oneFile = n == QLatin1String("probe") || n == QLatin1String("transcribe")
                         || n == QLatin1String("clips") || n == QLatin1String("export")
                         || n == QLatin1String("captions");
    if (oneFile && command.files.size() != 1)
        return refused(tr("命令 %1 需要恰好一个视频文件").arg(n));
    if (n == QLatin1String("run") && command.files.isEmpty())
        return refused(tr("命令 run 需要至少一个视频文件"));
    if (!oneFile && n != QLatin1String("run") && !command.files.isEmpty())
        return refused(tr("命令 %1 不接受文件参数").arg(n));
    if (n == QLatin1String("run") && command.outDir.isEmpty())
        return refused(tr("命令 run 需要 --out DIR"));
    if (command.minSeconds > 0 && command.maxSeconds > 0 && command.maxSeconds < command.minSeconds)
        return refused(tr("--max 不能小于 --min"));
    if (n == QLatin1String("transcribe") && !command.output.isEmpty()
        && !command.output.endsWith(QLatin1String(".srt"), Qt::CaseInsensitive)
        && !command.output.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        return refused(tr("-o 的文件名须以 .srt 或 .json 结尾"));
    if (n == QLatin1String("captions")) {
        if (!haveStart || !haveEnd)
            return refused(tr("命令 captions 需要 --start 和 --end"));
        if (command.end <= command.start)
            return refused(tr("--end 必须大于 --start"));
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
        if (command.subtitles != QLatin1String("none") && command.transcriptPath.isEmpty())
            return refused(tr("烧录字幕需要 --transcript T.json（或使用 --subtitles none）"));
    }
    return command;
}

QString CliCommandParser::helpText()
{
    return tr("用法：\n"
              "  tovaly probe FILE [--json]\n"
              "      显示尺寸、音视频流和来源报告（JSON）\n"
              "  tovaly transcribe FILE [--language auto|en|zh|…] [--engine local|cloud] [-o OUT.srt|OUT.json] [--json]\n"
              "  tovaly clips FILE [--count N] [--min S] [--max S] [--transcript T.json] [-o OUT.json|OUT.tovaly] [--json]\n"
              "  tovaly export FILE --start S --end S [--ratio 9:16|16:9|1:1|4:5] [--framing crop|blur|copy|follow|split]\n"
              "                [--subtitles STYLE|none] [--watermark] [--loudness -14|off] [--transcript T.json] -o OUT.mp4\n"
              "  tovaly captions FILE --start S --end S [--style STYLE] [--ratio …] [--transcript T.json] -o OUT.srt|OUT.ass\n"
              "      写出导出该范围时烧录的字幕文件（没有 --transcript 时先转写）\n"
              "  tovaly run FILE… --out DIR [--count N] [--ratio …] [--framing …] [--subtitles …] [--jobs N]\n"
              "      转写、推荐片段、导出前 N 个（默认 %1）并检查每个文件，写入 DIR/report.json；\n"
              "      再次使用同一个 --out 运行时跳过已完成的视频\n"
              "  tovaly login | logout | whoami\n"
              "  tovaly --help | --version\n"
              "\n"
              "字幕样式：classic、bold、modern、minimal、wordbyword、highlight 或 none（export 默认 none，run 默认 classic）。\n"
              "--loudness：把响度标准化到给定的 LUFS（-14 为短视频平台的标准，真峰值不超过 -1 dBTP）；默认 off。\n"
              "clips、export 和 run 需要登录（与窗口相同）。\n"
              "\n"
              "退出码：0 完成；2 用法错误；3 输入缺失、不可读或不是视频；4 缺少工具或模型；\n"
              "5 服务失败（网络、登录、转写、分析）；6 输出不可写；7 导出的文件未通过检查；130 被中断。")
        .arg(kDefaultRunCount);
}
