/*
 * Reads a RIFF/WAVE file chunk by chunk. After the 12-byte header it walks the chunk headers and
 * checks the format chunk for 16-bit mono PCM at 16 kHz. Any other chunk is skipped. The first
 * data chunk is decoded into signed 16-bit samples. The format chunk must come before the data
 * chunk, and reading stops at the data chunk, so later chunks are never read. Every failure
 * returns false with a message in error.
 */
#include "WavReader.h"

#include <cstring>
#include <fstream>

namespace {

// Assembles a little-endian 32-bit value from four bytes, the byte order RIFF uses for sizes and
// rates.
uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const unsigned char *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

bool readWav16kMono(const std::string &path, WavData &out, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "failed to open '" + path + "'";
        return false;
    }
    unsigned char header[12];
    // The RIFF size field in bytes 4 to 7 is not checked.
    if (!in.read(reinterpret_cast<char *>(header), sizeof header)
        || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        error = "'" + path + "' is not a WAV file";
        return false;
    }

    bool haveFormat = false;
    for (;;) {
        unsigned char chunk[8];
        // Running out of chunks before a data chunk ends here, including after a skip that went
        // past the end of the file.
        if (!in.read(reinterpret_cast<char *>(chunk), sizeof chunk)) {
            error = "no audio data in '" + path + "'";
            return false;
        }
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below end at byte 16; a longer chunk, as extended formats have, is
            // read whole and its tail ignored.
            if (size < 16) {
                error = "malformed format chunk";
                return false;
            }
            std::vector<unsigned char> fmt(size);
            if (!in.read(reinterpret_cast<char *>(fmt.data()), size)) {
                error = "truncated format chunk";
                return false;
            }
            const uint16_t format = le16(fmt.data());
            const uint16_t channels = le16(fmt.data() + 2);
            out.sampleRate = int(le32(fmt.data() + 4));
            const uint16_t bits = le16(fmt.data() + 14);
            // Format tag 1 is plain integer PCM; the sample rate has already been stored in out
            // when this check rejects the file.
            if (format != 1 || channels != 1 || bits != 16 || out.sampleRate != 16000) {
                error = "WAV file must be 16-bit PCM, mono, 16 kHz";
                return false;
            }
            haveFormat = true;
            // RIFF pads chunks of odd size to an even length, so the pad byte is skipped to reach
            // the next chunk header.
            if (size % 2)
                in.ignore(1);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                error = "data chunk before format chunk";
                return false;
            }
            // ffmpeg writing to a pipe may leave the size unset: read what is there.
            std::vector<char> bytes;
            if (size != 0 && size != 0xFFFFFFFFu) {
                bytes.resize(size);
                in.read(bytes.data(), size);
                // A file cut short keeps the bytes that were actually read instead of failing.
                bytes.resize(size_t(in.gcount()));
            } else {
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            // An odd trailing byte is dropped.
            out.samples.resize(bytes.size() / 2);
            for (size_t i = 0; i < out.samples.size(); ++i) {
                const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + 2 * i);
                out.samples[i] = int16_t(le16(p));
            }
            return true;
        } else {
            in.ignore(std::streamsize(size) + (size % 2));
        }
    }
}
