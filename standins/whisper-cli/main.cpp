// Speech-to-text with the command line of whisper-cli: "-m <model> -f <wav> -osrt -l <lang>" writes
// "<wav>.srt" with one cue per utterance. The "model" is a small description file naming the
// offline recogniser's acoustic model, dictionary and language model.

#include <pocketsphinx.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Segmenter.h"
#include "WavReader.h"

namespace fs = std::filesystem;

namespace {

// Filled from the command line; the language defaults to "en", and the SRT file is written only
// when -osrt is given.
struct Options
{
    std::string model;
    std::string input;
    std::string language = "en";
    bool writeSrt = false;
};

// Prints to stderr for a nonzero status and to stdout otherwise, then returns the status so
// callers can write "return usage(...)".
int usage(const char *program, int status)
{
    (status ? std::cerr : std::cout)
        << "usage: " << program << " [options] -f file.wav\n"
        << "  -m, --model FNAME       model description file\n"
        << "  -f, --file FNAME        16 kHz mono 16-bit WAV to transcribe\n"
        << "  -osrt, --output-srt     write the result to <file>.srt\n"
        << "  -l, --language LANG     spoken language ('en' or 'auto')\n";
    return status;
}

// Strips spaces, tabs, CR and LF from both ends; a string of only those characters becomes empty.
std::string trim(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Parses "key = value" lines, skipping blank lines and lines starting with '#'; any other line
// without '=' fails the whole file. A later duplicate key overrides an earlier one. It succeeds
// only if hmm, lm and dict are all present and exist on disk.
bool readModel(const std::string &path, std::map<std::string, std::string> &values,
               std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = "failed to open model file '" + path + "'";
        return false;
    }
    // Made absolute first so that a model path given relative to the working directory still
    // yields the right folder.
    const fs::path folder = fs::absolute(path).parent_path();
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            error = "invalid model file '" + path + "'";
            return false;
        }
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // Relative paths are resolved against the model file's folder, so "dict = en.dict" next to
        // the model works from any working directory; the language value is not a path and stays
        // as written.
        if (key != "language" && !value.empty() && fs::path(value).is_relative())
            value = (folder / value).string();
        values[key] = value;
    }
    for (const char *key : {"hmm", "lm", "dict"}) {
        const auto it = values.find(key);
        if (it == values.end() || !fs::exists(it->second)) {
            error = std::string("model file '") + path + "' names no usable '" + key + "'";
            return false;
        }
    }
    return true;
}

std::string timestamp(double seconds, char separator)
{
    // Rounds to the nearest millisecond: 3725.4567 s gives 3725457 ms and prints "01:02:05.457"
    // with '.'; hours are not wrapped.
    const long long ms = (long long)(seconds * 1000.0 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, separator, ms % 1000);
    return text;
}

} // namespace

// Exit codes: 0 for success or help, 1 for an unknown argument, 2 for no input, 3 for a bad model
// or recogniser, 4 for a language mismatch, 5 for an unreadable WAV and 6 for a failed SRT write.
int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the following argument as the option's value; when the option is last it
        // returns false, and the option falls through to the unknown-argument error.
        const auto next = [&](std::string &target) {
            if (i + 1 >= argc)
                return false;
            target = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help")
            return usage(argv[0], 0);
        if ((arg == "-m" || arg == "--model") && next(options.model))
            continue;
        if ((arg == "-f" || arg == "--file") && next(options.input))
            continue;
        if ((arg == "-l" || arg == "--language") && next(options.language))
            continue;
        if (arg == "-osrt" || arg == "--output-srt") {
            options.writeSrt = true;
            continue;
        }
        std::cerr << "error: unknown argument: " << arg << "\n";
        return usage(argv[0], 1);
    }
    // The model path is not checked here; an empty one fails in readModel with status 3.
    if (options.input.empty()) {
        std::cerr << "error: no input files specified\n";
        return usage(argv[0], 2);
    }

    std::map<std::string, std::string> model;
    std::string error;
    if (!readModel(options.model, model, error)) {
        std::cerr << "error: failed to initialize whisper context: " << error << "\n";
        return 3;
    }
    // Only the option is lowercased; the model file's language is compared as written.
    std::string language = options.language;
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // A model file without a language key is taken to speak "en".
    const std::string modelLanguage = model.count("language") ? model["language"] : "en";
    if (language != "auto" && language != modelLanguage) {
        std::cerr << "error: unknown language '" << options.language << "' (this model speaks '"
                  << modelLanguage << "')\n";
        return 4;
    }

    WavData wav;
    if (!readWav16kMono(options.input, wav, error)) {
        std::cerr << "error: failed to read WAV file '" << options.input << "': " << error << "\n";
        return 5;
    }

    // The recogniser's own logging goes to /dev/null, so stdout and stderr carry only this
    // program's lines.
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model["hmm"].c_str(), "-lm",
                                   model["lm"].c_str(), "-dict", model["dict"].c_str(), "-logfn",
                                   "/dev/null", nullptr);
    ps_decoder_t *decoder = config ? ps_init(config) : nullptr;
    if (!decoder) {
        std::cerr << "error: failed to initialize the recogniser from '" << options.model << "'\n";
        if (config)
            cmd_ln_free_r(config);
        return 3;
    }

    std::cerr << "main: processing '" << options.input << "' (" << wav.samples.size()
              << " samples, " << double(wav.samples.size()) / wav.sampleRate << " sec), lang = "
              << modelLanguage << "\n";

    std::ostringstream srt;
    int cue = 0;
    // Each utterance is decoded on its own: its samples are passed whole as one utterance and the
    // hypothesis is read after the utterance ends.
    for (const Utterance &u : findUtterances(wav.samples, wav.sampleRate)) {
        ps_start_utt(decoder);
        ps_process_raw(decoder, wav.samples.data() + u.firstSample, u.endSample - u.firstSample,
                       FALSE, TRUE);
        ps_end_utt(decoder);
        const char *hypothesis = ps_get_hyp(decoder, nullptr);
        const std::string text = hypothesis ? trim(hypothesis) : std::string();
        // Utterances with no recognised words get no cue, so cue numbers stay consecutive from 1.
        if (text.empty())
            continue;
        const double start = double(u.firstSample) / wav.sampleRate;
        const double end = double(u.endSample) / wav.sampleRate;
        std::cout << "[" << timestamp(start, '.') << " --> " << timestamp(end, '.') << "]   " << text
                  << "\n";
        // An SRT cue is its number, the start and end times with ',' before the milliseconds, the
        // text and a blank line.
        srt << ++cue << "\n"
            << timestamp(start, ',') << " --> " << timestamp(end, ',') << "\n"
            << text << "\n\n";
    }
    ps_free(decoder);
    cmd_ln_free_r(config);

    // The output goes to the input path plus ".srt", for example "talk.wav.srt"; if no cues were
    // found it is written empty.
    if (options.writeSrt) {
        const std::string output = options.input + ".srt";
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << srt.str();
        // Flushing surfaces a failed write as status 6 before success is reported.
        if (!out.flush()) {
            std::cerr << "error: failed to write '" << output << "'\n";
            return 6;
        }
        std::cerr << "output_srt: saving output to '" << output << "'\n";
    }
    return 0;
}
