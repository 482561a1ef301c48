// One small program per failure mode that ffmpeg or ffprobe will not show on demand; the mode is
// fixed when each fake is built.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

int main(int argc, char **argv)
{
#if defined(FAKE_EXIT13)
    (void)argc;
    (void)argv;
    std::fputs("[out#0] Could not open output file: Permission denied\n", stderr);
    return 13;
#elif defined(FAKE_CRASH)
    (void)argc;
    (void)argv;
    std::fputs("about to crash\n", stderr);
    std::fflush(stderr);
    std::abort();
#elif defined(FAKE_HANG)
    (void)argc;
    (void)argv;
    std::fputs("frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.50 bitrate=N/A\n", stderr);
    std::fflush(stderr);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
#elif defined(FAKE_NO_OUTPUT)
    (void)argc;
    (void)argv;
    return 0;
#elif defined(FAKE_GARBAGE)
    (void)argc;
    (void)argv;
    std::fputs("this is not { json\n", stdout);
    return 0;
#elif defined(FAKE_BANNER)
    (void)argc;
    (void)argv;
    std::fputs("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'x.mp4':\n"
               "  Duration: 00:01:05.50, start: 0.000000, bitrate: 512 kb/s\n"
               "At least one output file must be specified\n",
               stderr);
    return 1;
#elif defined(FAKE_FAIL)
    // Fails every run after leaving a partial output file (the last argument) behind; the words a
    // refused folder produces appear when an argument says "denied".
    if (argc > 1) {
        if (std::FILE *out = std::fopen(argv[argc - 1], "wb")) {
            std::fputs("partial", out);
            std::fclose(out);
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strstr(argv[i], "denied")) {
            std::fputs("Could not open output file: Permission denied\n", stderr);
            return 1;
        }
    }
    std::fputs("Conversion failed!\n", stderr);
    return 1;
#elif defined(FAKE_COPY_FILE)
    // "Succeeds" by writing the file named in TOVALY_FAKE_COPY_FROM (a short or silent video) to
    // the output path, the last argument; an empty file when the variable is unset.
    if (argc < 2)
        return 1;
    const char *from = std::getenv("TOVALY_FAKE_COPY_FROM");
    std::error_code error;
    if (from && *from) {
        std::filesystem::copy_file(from, argv[argc - 1],
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error)
            return 1;
    } else if (std::FILE *out = std::fopen(argv[argc - 1], "wb")) {
        std::fclose(out);
    }
    return 0;
#elif defined(FAKE_MARKER)
    // Stands in for an updated program: leaves a file naming the directory it was started in.
    (void)argc;
    (void)argv;
    const std::string cwd = std::filesystem::current_path().string();
    std::FILE *out = std::fopen("tovaly-marker.txt", "wb");
    if (!out)
        return 1;
    std::fputs(cwd.c_str(), out);
    std::fclose(out);
    return 0;
#else
#error "no fake mode chosen"
#endif
}
