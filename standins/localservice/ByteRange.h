#pragma once

#include <QByteArray>
#include <QtGlobal>

// One "Range: bytes=..." request against a file of known size. Several ranges in one header are
// answered with the whole file, which HTTP allows.
struct ByteRange
{
    enum class Kind { Whole, Partial, Unsatisfiable };

    Kind kind = Kind::Whole;
    qint64 first = 0; // inclusive
    qint64 last = -1; // inclusive

    qint64 length() const { return last - first + 1; }

    static ByteRange parse(const QByteArray &header, qint64 size);
};
