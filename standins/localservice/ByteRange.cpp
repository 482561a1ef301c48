/*
 * Turns one Range header into a ByteRange for a file of the given size. Malformed, multi-range or
 * non-byte values fall back to the whole file, a start at or past the end is Unsatisfiable, and an
 * end past the file is clamped to its last byte.
 */
#include "ByteRange.h"

#include <QList>

#include <algorithm>

namespace {

bool parseNumber(const QByteArray &text, qint64 *value)
{
    // At most 18 digits always fits in a qint64. Signs, spaces and empty text are rejected, so the
    // caller falls back to the whole file.
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *value = text.toLongLong();
    return true;
}

} // namespace

ByteRange ByteRange::parse(const QByteArray &header, qint64 size)
{
    const ByteRange whole{Kind::Whole, 0, size - 1};
    const QByteArray value = header.trimmed();
    if (value.isEmpty() || !value.startsWith("bytes="))
        return whole; // no Range, or a unit we do not know: the whole file
    const QByteArray rangeText = value.mid(6).trimmed();
    if (rangeText.contains(','))
        return whole;
    const qsizetype dash = rangeText.indexOf('-');
    if (dash < 0)
        return whole;
    const QByteArray a = rangeText.left(dash).trimmed();
    const QByteArray b = rangeText.mid(dash + 1).trimmed();
    qint64 first = 0;
    qint64 last = 0;
    if (a.isEmpty()) {
        // "bytes=-N": the last N bytes.
        qint64 suffix = 0;
        if (!parseNumber(b, &suffix))
            return whole;
        if (suffix == 0 || size == 0)
            return {Kind::Unsatisfiable, 0, -1};
        // For a 1000-byte file, "bytes=-300" gives 700..999, and "bytes=-5000" is clamped to
        // 0..999.
        return {Kind::Partial, std::max<qint64>(0, size - suffix), size - 1};
    }
    if (!parseNumber(a, &first))
        return whole;
    if (b.isEmpty()) {
        last = size - 1;
    } else {
        if (!parseNumber(b, &last) || last < first)
            return whole; // syntactically invalid: ignored
        // For a 1000-byte file, "bytes=500-2000" gives 500..999. "bytes=1000-" passes this step
        // but is then Unsatisfiable, and so is any range on an empty file.
        last = std::min(last, size - 1);
    }
    if (first >= size)
        return {Kind::Unsatisfiable, 0, -1};
    return {Kind::Partial, first, last};
}
