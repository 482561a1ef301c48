"""Speech to text with whisper-cli's command line: "-m <model> -f <wav> -osrt -l <lang>" writes
"<wav>.srt" with one cue per Whisper segment, using faster-whisper (CTranslate2, int8 on the CPU).
"-ojf" (--output-json-full) also writes "<wav>.json" in whisper-cli's full JSON layout, with one token
per word and each word's time: the recogniser's word times, refined against the audio (a word whose
start lies in silence moves to the next voice onset that a fine voice-activity pass finds).

The model is a folder in CTranslate2's Whisper layout (model.bin, config.json, tokenizer.json), or a
small description file naming such a folder. Everything is local: the hub is never asked.

Exit codes: 1 bad argument, 2 no input, 3 model missing or unusable, 4 unsupported language,
5 not a 16 kHz mono 16-bit PCM WAV, 6 the SRT could not be written, 8 the engine's Python
environment is missing or broken, 9 the engine failed while transcribing. A failed run leaves no
SRT (or JSON) behind. Audio without speech (no samples, silence, nothing the voice detector keeps) is not a
failure: like whisper-cli, the run succeeds with an SRT that holds no cues, and says so on stderr.

Whisper falls into repetition loops on audio it cannot make out ("therefore, therefore, ..." for
half a minute). Each segment's text is checked the way Whisper checks a decode: when its UTF-8 bytes
compress by more than 2.4 with zlib it is a loop, not speech. Such a segment's audio is decoded
again with beam search under a rule that no three tokens repeat; a segment of that second decode
that still fails the check is dropped. Every decode is deterministic (temperature 0, no sampling),
so the same audio always gives the same text.
"""

import os
import sys
import zlib

# No hub access at run time, whatever the caller's environment says.
os.environ["HF_HUB_OFFLINE"] = "1"
os.environ["TRANSFORMERS_OFFLINE"] = "1"
os.environ["HF_HUB_DISABLE_TELEMETRY"] = "1"
os.environ["HF_HUB_DISABLE_PROGRESS_BARS"] = "1"

INSTALL_HINT = "run scripts/install-deps.sh (it sets up the speech engine's Python environment and model)"

# Whisper's languages, so that a wrong code is refused before the engine is loaded.
LANGUAGES = (
    "en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur "
    "hr bg lt la mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si "
    "km sn yo so af oc ka be tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln "
    "ha ba jw su yue"
).split()

# Peak below this (about -50 dBFS) counts as silence.
SILENCE_PEAK = 100

# Text whose UTF-8 bytes compress better than this is a repetition loop (Whisper's own threshold).
COMPRESSION_RATIO_LIMIT = 2.4
# The second decode of a looping segment: beam search that may not repeat any three tokens.
RETRY_BEAM_SIZE = 5
RETRY_NO_REPEAT_NGRAM = 3

SAMPLE_RATE = 16000


class Failure(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def usage(program, out):
    out.write(
        "usage: %s [options] -f file.wav\n"
        "  -m, --model FNAME       model folder (CTranslate2 Whisper) or a description file naming one\n"
        "  -f, --file FNAME        16 kHz mono 16-bit PCM WAV to transcribe\n"
        "  -osrt, --output-srt     write the result to <file>.srt\n"
        "  -ojf, --output-json-full  write the result with word times to <file>.json\n"
        "  -l, --language LANG     spoken language ('auto', 'en', 'zh', ...)\n"
        "  -t, --threads N         CPU threads (default: all cores)\n"
        "  -pp, --print-progress   print progress lines on stderr\n" % program
    )


def parse_args(argv):
    options = {"model": "", "input": "", "language": "en", "srt": False, "json_full": False, "threads": 0,
               "progress": False}
    i = 1
    while i < len(argv):
        arg = argv[i]
        has_value = i + 1 < len(argv)
        if arg in ("-h", "--help"):
            usage(argv[0], sys.stdout)
            sys.exit(0)
        elif arg in ("-m", "--model") and has_value:
            options["model"] = argv[i + 1]
            i += 1
        elif arg in ("-f", "--file") and has_value:
            options["input"] = argv[i + 1]
            i += 1
        elif arg in ("-l", "--language") and has_value:
            options["language"] = argv[i + 1]
            i += 1
        elif arg in ("-t", "--threads") and has_value and argv[i + 1].isdigit():
            options["threads"] = int(argv[i + 1])
            i += 1
        elif arg in ("-osrt", "--output-srt"):
            options["srt"] = True
        elif arg in ("-pp", "--print-progress"):
            options["progress"] = True
        elif arg in ("-ojf", "--output-json-full"):
            options["json_full"] = True
        else:
            sys.stderr.write("error: unknown argument: %s\n" % arg)
            usage(argv[0], sys.stderr)
            sys.exit(1)
        i += 1
    return options


def read_description(path):
    """key = value lines; a relative folder is taken from the file's own folder."""
    values = {}
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise Failure(3, "failed to initialize whisper context: cannot read model file '%s': %s" % (path, e))
    for line in lines:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        key, sep, value = line.partition("=")
        if not sep:
            raise Failure(3, "failed to initialize whisper context: '%s' is not a model description "
                             "(expected key = value lines)" % path)
        values[key.strip()] = value.strip()
    folder = values.get("folder", "")
    if not folder:
        raise Failure(3, "failed to initialize whisper context: model file '%s' names no 'folder'" % path)
    if not os.path.isabs(folder):
        folder = os.path.join(os.path.dirname(os.path.abspath(path)), folder)
    return folder, values


def resolve_model(path):
    if not path:
        raise Failure(3, "failed to initialize whisper context: no model given (-m)")
    if os.path.isdir(path):
        folder, values = path, {}
    elif os.path.isfile(path):
        folder, values = read_description(path)
    else:
        raise Failure(3, "failed to initialize whisper context: model '%s' not found" % path)
    missing = [name for name in ("model.bin", "config.json", "tokenizer.json")
               if not os.path.isfile(os.path.join(folder, name))]
    if missing:
        raise Failure(3, "failed to initialize whisper context: model folder '%s' lacks %s"
                         % (folder, ", ".join(missing)))
    return folder, values


def read_wav(path):
    """The samples of a 16 kHz mono 16-bit PCM WAV as float32 in [-1, 1)."""
    import wave
    try:
        with wave.open(path, "rb") as w:
            if w.getnchannels() != 1 or w.getframerate() != 16000 or w.getsampwidth() != 2:
                raise Failure(5, "failed to read WAV file '%s': %d Hz, %d channel(s), %d-bit; "
                                 "expected 16 kHz mono 16-bit PCM"
                                 % (path, w.getframerate(), w.getnchannels(), 8 * w.getsampwidth()))
            frames = w.readframes(w.getnframes())
    except Failure:
        raise
    except (OSError, EOFError, wave.Error) as e:
        raise Failure(5, "failed to read WAV file '%s': %s" % (path, str(e) or "not a PCM WAV file"))
    try:
        import numpy as np
    except ImportError as e:
        raise Failure(8, "the speech engine's Python environment is broken (%s): %s" % (e, INSTALL_HINT))
    samples = np.frombuffer(frames[: len(frames) // 2 * 2], dtype="<i2")
    if samples.size == 0 or int(np.abs(samples.astype(np.int32)).max()) < SILENCE_PEAK:
        return None
    return samples.astype(np.float32) / 32768.0


def compression_ratio(text):
    """UTF-8 bytes over their zlib-compressed size, as Whisper measures a decode."""
    data = text.encode("utf-8")
    return len(data) / len(zlib.compress(data)) if data else 0.0


def loops(text):
    return compression_ratio(text) > COMPRESSION_RATIO_LIMIT


def srt_time(seconds, separator):
    ms = int(round(seconds * 1000))
    return "%02d:%02d:%02d%s%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, separator, ms % 1000)


def report_progress(options, seconds, duration):
    """whisper.cpp's -pp line for the share of the audio decoded so far, every 5 percent."""
    if not options["progress"] or duration <= 0:
        return
    percent = min(100, int(seconds * 100 / duration))
    percent -= percent % 5
    if percent > options.get("progress_printed", 0):
        options["progress_printed"] = percent
        sys.stderr.write("whisper_print_progress_callback: progress = %3d%%\n" % percent)
        sys.stderr.flush()


def transcribe(options):
    language = options["language"].strip().lower()
    if language != "auto" and language not in LANGUAGES:
        raise Failure(4, "unknown language '%s'" % options["language"])
    folder, values = resolve_model(options["model"])
    audio = read_wav(options["input"])
    if audio is None:
        sys.stderr.write("main: no speech found in '%s': the audio is empty or silent\n" % options["input"])
        return []
    duration = audio.size / 16000.0

    try:
        from faster_whisper import WhisperModel
    except Exception as e:  # a missing or broken package shows in many ways
        raise Failure(8, "the speech engine's Python environment is broken (%s): %s" % (e, INSTALL_HINT))

    threads = options["threads"] or os.cpu_count() or 2
    try:
        model = WhisperModel(folder, device="cpu", compute_type=values.get("compute_type", "int8"),
                             cpu_threads=threads, local_files_only=True)
    except Exception as e:
        raise Failure(3, "failed to initialize whisper context: cannot load model '%s': %s" % (folder, e))

    if language != "auto" and language != "en" and not model.model.is_multilingual:
        raise Failure(4, "unknown language '%s' (this model speaks only 'en')" % language)
    sys.stderr.write("main: processing '%s' (%d samples, %.1f sec), %d threads, lang = %s\n"
                     % (options["input"], audio.size, duration, threads, language))
    try:
        cues = decode_guarded(model, audio, None if language == "auto" else language,
                              int(values.get("beam_size", "1")), language == "auto",
                              words=options["json_full"],
                              progress=lambda seconds: report_progress(options, seconds, duration))
        if options["json_full"]:
            cues = refine_word_starts(audio, cues)
    except Exception as e:
        raise Failure(9, "transcription failed: %s" % e)
    for start, end, text, _ in cues:
        sys.stdout.write("[%s --> %s]   %s\n" % (srt_time(start, "."), srt_time(end, "."), text))
    sys.stdout.flush()
    if not cues:
        sys.stderr.write("main: no speech found in '%s'\n" % options["input"])
    return cues


def decode(model, audio, offset, language, words=False, progress=None, **options):
    """(start, end, text, words) of each segment of one decode; times on the whole audio's timeline.
    words: (start, end, text) of each word when asked for, else an empty list.
    progress, when given, hears the end of each segment as it is decoded."""
    # Silence is cut out before decoding (Silero VAD, shipped with the engine): faster, and Whisper
    # does not invent text for pauses; so what VAD keeps is decoded, never skipped as "no speech".
    # Temperature 0 only and no fallback: the same audio always gives the same text, and a hard
    # passage costs a bounded number of decodes. Loops are caught per segment afterwards.
    segments, info = model.transcribe(
        audio, language=language, temperature=0.0, vad_filter=True, no_speech_threshold=None,
        condition_on_previous_text=False, compression_ratio_threshold=None, word_timestamps=words,
        **options)
    result = []
    for segment in segments:
        # A character cut between two tokens decodes as U+FFFD: drop it.
        text = " ".join(segment.text.replace("\ufffd", "").split())
        if text:
            result.append((offset + segment.start, offset + segment.end, text,
                           segment_words(segment, offset) if words else []))
        if progress:
            progress(offset + segment.end)
    return result, info


def decode_guarded(model, audio, language, beam_size, report_language, words=False, progress=None):
    """The cues of the audio, with repetition loops decoded again or dropped."""
    duration = audio.size / float(SAMPLE_RATE)
    first, info = decode(model, audio, 0.0, language, words, progress=progress, beam_size=beam_size)
    if report_language:
        sys.stderr.write("whisper_full: auto-detected language: %s (p = %.2f)\n"
                         % (info.language, info.language_probability))
        # The second decode stays in the language the first one heard.
        language = info.language
    segments = []
    for start, end, text, timed in first:
        if not loops(text):
            segments.append((start, end, text, timed))
            continue
        sys.stderr.write("main: segment %s --> %s repeats itself (compression ratio %.1f > %.1f): "
                         "decoding it again with beam search and no repeated 3-grams\n"
                         % (srt_time(start, "."), srt_time(end, "."), compression_ratio(text),
                            COMPRESSION_RATIO_LIMIT))
        piece = audio[int(start * SAMPLE_RATE):int(end * SAMPLE_RATE)]
        retried = []
        if piece.size > 0:
            retried, _ = decode(model, piece, start, language, words, beam_size=RETRY_BEAM_SIZE,
                                no_repeat_ngram_size=RETRY_NO_REPEAT_NGRAM)
        for again in retried:
            if loops(again[2]):
                sys.stderr.write("main: segment %s --> %s still repeats itself: dropped\n"
                                 % (srt_time(again[0], "."), srt_time(again[1], ".")))
                continue
            segments.append(again)
    cues = []
    for start, end, text, timed in segments:
        # Whisper may run a little past the end of the audio; cues stay inside it and in order.
        start = min(max(start, cues[-1][1] if cues else 0.0), duration)
        end = min(max(end, start + 0.01), duration)
        if end <= start:
            continue
        cues.append((start, end, text, clamp_words(timed, start, end)))
    return cues


# ---- word times (-ojf) ----

# The fine voice-activity pass that places word onsets: short silences count, little padding.
ONSET_MIN_SILENCE_MS = 60
ONSET_SPEECH_PAD_MS = 20
# A start is "in silence" when it lies this far before the voice region it would belong to.
ONSET_TOLERANCE = 0.08
# Whisper's early word starts drift this far at most; an onset further away is another word's.
ONSET_MAX_SHIFT = 2.0
MIN_WORD_LENGTH = 0.05


def segment_words(segment, offset):
    """(start, end, text) of each word of a faster-whisper segment, on the whole audio's timeline."""
    result = []
    for word in segment.words or []:
        text = word.word.replace("\ufffd", "").strip()
        if text:
            result.append((offset + word.start, offset + word.end, text))
    return result


def clamp_words(words, start, end):
    """The words kept inside their segment's span and in order."""
    result = []
    for w_start, w_end, text in words:
        w_start = min(max(w_start, start, result[-1][0] if result else start), end)
        w_end = min(max(w_end, w_start), end)
        result.append((w_start, w_end, text))
    return result


def voice_regions(audio):
    """(start, end) seconds of each stretch of voice, from a fine voice-activity pass."""
    from faster_whisper.vad import VadOptions, get_speech_timestamps
    options = VadOptions(min_silence_duration_ms=ONSET_MIN_SILENCE_MS, speech_pad_ms=ONSET_SPEECH_PAD_MS)
    return [(r["start"] / float(SAMPLE_RATE), r["end"] / float(SAMPLE_RATE))
            for r in get_speech_timestamps(audio, options)]


def place_word_starts(words, regions, limit):
    """Places word starts on voice onsets: a word that starts in silence moves to the next onset
    (within ONSET_MAX_SHIFT and before limit); a word that starts in the voice of the word before
    it (Whisper often starts a word where the last one ended) moves to an onset inside its own
    span. Words stay in order and do not overlap. Pure, for the tests."""
    def region_of(t):
        for index, (r_start, r_end) in enumerate(regions):
            if r_start - ONSET_TOLERANCE <= t < r_end:
                return index
        return None

    placed = []
    previous_region = None
    for start, end, text in words:
        region = region_of(start)
        onsets = [r_start for r_start, _ in regions if r_start > start + ONSET_TOLERANCE]
        onset = onsets[0] if onsets else None
        if onset is not None and onset < limit:
            if region is None and onset - start <= ONSET_MAX_SHIFT:
                start = onset
            elif region is not None and region == previous_region and onset < end:
                start = onset
        if placed:
            start = max(start, placed[-1][0])
        end = min(max(end, start + MIN_WORD_LENGTH), max(limit, start + MIN_WORD_LENGTH))
        previous_region = region_of(start)
        placed.append((start, end, text))
    # An earlier word ends where the next one begins.
    for i in range(len(placed) - 1):
        s, e, t = placed[i]
        if e > placed[i + 1][0]:
            placed[i] = (s, max(s, placed[i + 1][0]), t)
    return placed


def refine_word_starts(audio, cues):
    """The cues with their words' starts placed on the voice onsets of the audio."""
    if not any(words for _, _, _, words in cues):
        return cues
    regions = voice_regions(audio)
    if not regions:
        return cues
    duration = audio.size / float(SAMPLE_RATE)
    refined = []
    for i, (start, end, text, words) in enumerate(cues):
        limit = cues[i + 1][0] if i + 1 < len(cues) else duration
        words = place_word_starts(words, regions, max(limit, end))
        if words:
            start = words[0][0]  # the segment begins when its first word is heard
            end = max(end, words[-1][1])
        refined.append((start, end, text, words))
    return refined


def json_full(cues, options):
    """whisper-cli's full JSON layout: one transcription entry per segment, one token per word."""
    def entry(start, end, text):
        return {"timestamps": {"from": srt_time(start, ","), "to": srt_time(end, ",")},
                "offsets": {"from": int(round(start * 1000)), "to": int(round(end * 1000))},
                "text": text}
    transcription = []
    for start, end, text, words in cues:
        item = entry(start, end, " " + text)
        tokens = []
        for w_start, w_end, w_text in words:
            token = entry(w_start, w_end, " " + w_text)
            token.update({"id": 0, "p": 1.0})
            tokens.append(token)
        item["tokens"] = tokens
        transcription.append(item)
    return {"systeminfo": "faster-whisper (CTranslate2, CPU)",
            "model": {"type": "base", "multilingual": True},
            "params": {"model": options["model"], "language": options["language"], "translate": False},
            "result": {"language": options["language"]},
            "transcription": transcription}


def write_atomically(path, write, kind):
    """Writes through a ".part" file renamed into place: a failure leaves neither file behind."""
    partial = path + ".part"
    try:
        with open(partial, "w", encoding="utf-8", newline="\n") as out:
            write(out)
        os.replace(partial, path)
    except OSError as e:
        try:
            os.remove(partial)
        except OSError:
            pass
        raise Failure(6, "failed to write '%s': %s" % (path, e))
    sys.stderr.write("output_%s: saving output to '%s'\n" % (kind, path))


def write_json_full(path, cues, options):
    import json
    write_atomically(path, lambda out: json.dump(json_full(cues, options), out, ensure_ascii=False, indent=2),
                     "json")


def write_srt(path, cues):
    def write(out):
        for number, (start, end, text, _) in enumerate(cues, 1):
            out.write("%d\n%s --> %s\n%s\n\n" % (number, srt_time(start, ","), srt_time(end, ","), text))
    write_atomically(path, write, "srt")


def main(argv):
    options = parse_args(argv)
    if not options["input"]:
        sys.stderr.write("error: no input files specified\n")
        usage(argv[0], sys.stderr)
        return 2
    output = options["input"] + ".srt"
    json_output = options["input"] + ".json"
    # A failed run must not leave an older result behind.
    for wanted, path in ((options["srt"], output), (options["json_full"], json_output)):
        if wanted and os.path.isfile(path):
            os.remove(path)
    try:
        cues = transcribe(options)
        if options["srt"]:
            write_srt(output, cues)
        if options["json_full"]:
            try:
                write_json_full(json_output, cues, options)
            except Failure:
                if options["srt"] and os.path.isfile(output):
                    os.remove(output)
                raise
    except Failure as failure:
        sys.stderr.write("error: %s\n" % failure)
        return failure.code
    except Exception as e:  # never a bare traceback with the exit code of a bad argument
        sys.stderr.write("error: transcription failed: %s: %s\n" % (type(e).__name__, e))
        return 9
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
