/*
 * Reads stored window geometry and splitter state with QDataStream in the layout Qt writes them,
 * field by field, and checks them without applying anything. It also computes the sizes the window
 * uses: a rectangle fitted to a screen and the preview/export split of the right column.
 */
#include "WindowLayoutState.h"

#include <algorithm>

#include <QDataStream>
#include <QRect>

namespace WindowLayoutState {

namespace {

constexpr quint32 kGeometryMagic = 0x1D9D0CB;
constexpr quint16 kGeometryMajorVersion = 3;
constexpr qint32 kSplitterMagic = 0xff;
constexpr qint32 kSplitterVersion = 1;

} // namespace

bool isUsableGeometry(const QByteArray &geometry)
{
    // Fewer than 4 bytes cannot even hold the magic number.
    if (geometry.size() < 4)
        return false;
    QDataStream stream(geometry);
    // The version is pinned so that QRect and the integers are read in the format the data was
    // written in.
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    stream >> magic >> major >> minor;
    if (magic != kGeometryMagic || major < 1 || major > kGeometryMajorVersion)
        return false;
    QRect frameGeometry;
    QRect normalGeometry;
    qint32 screenNumber = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    stream >> frameGeometry >> normalGeometry >> screenNumber >> maximized >> fullScreen;
    // Higher major versions append fields. Reading them anyway makes a record cut short within
    // them end with a failed stream status.
    if (major > 1) {
        qint32 screenWidth = 0;
        stream >> screenWidth;
    }
    if (major > 2) {
        QRect geometryRect;
        stream >> geometryRect;
    }
    // Beyond a complete read, the normal geometry must also be a valid rectangle.
    return stream.status() == QDataStream::Ok && normalGeometry.isValid();
}

bool isUsableSplitterState(const QByteArray &state, Qt::Orientation orientation, int childCount)
{
    QDataStream stream(state);
    stream.setVersion(QDataStream::Qt_5_0);
    qint32 marker = 0;
    qint32 version = -1;
    stream >> marker >> version;
    if (stream.status() != QDataStream::Ok || marker != kSplitterMagic || version < 0
        || version > kSplitterVersion)
        return false;
    // The size list is read by hand: a foreign count must not make the stream reserve gigabytes.
    quint32 count = 0;
    stream >> count;
    // The count must equal childCount exactly; a state from a splitter with another number of
    // children is refused.
    if (stream.status() != QDataStream::Ok || count != static_cast<quint32>(childCount))
        return false;
    bool sizesValid = true;
    for (quint32 i = 0; i < count; ++i) {
        qint32 size = 0;
        stream >> size;
        // Reading goes on after a negative size, so the final status still detects truncated data.
        sizesValid = sizesValid && size >= 0;
    }
    bool collapsible = false;
    qint32 handleWidth = 0;
    bool opaque = false;
    qint32 storedOrientation = 0;
    stream >> collapsible >> handleWidth >> opaque >> storedOrientation;
    if (version >= 1) {
        bool opaqueResizeSet = false;
        stream >> opaqueResizeSet;
    }
    // Every field must have been read, and the stored orientation must match the one expected.
    return stream.status() == QDataStream::Ok && sizesValid
        && storedOrientation == static_cast<qint32>(orientation);
}

QSize raisedToMinimum(const QSize &size, const QSize &minimum)
{
    return size.expandedTo(minimum);
}

QList<int> exportPanelSplit(int splitterHeight, int panelHintHeight)
{
    // On a short column (a laptop screen) the preview's own controls take most of its half: the
    // settings then get a third, so the picture stays large enough to choose a style by.
    const int share = splitterHeight < kShortColumnHeight ? splitterHeight / 3 : splitterHeight;
    const int exportHeight = std::max(std::min({panelHintHeight, share, splitterHeight - kMinimumPreviewHeight}),
                                      kMinimumExportHeight);
    const int previewHeight = std::max(splitterHeight - exportHeight, kMinimumPreviewHeight);
    return {previewHeight, exportHeight};
}

QRect fittedToScreen(const QRect &wanted, const QSize &minimum, const QRect &available)
{
    QSize size = raisedToMinimum(wanted.size(), minimum);
    // With no usable screen area, only the minimum is applied and the position is kept.
    if (available.isEmpty())
        return QRect(wanted.topLeft(), size);
    // The bound comes after the raise, so a screen smaller than the minimum wins over the minimum.
    size = size.boundedTo(available.size());
    // The size is already bounded, so the clamp's upper limit is never below its lower one.
    // Example: area 0,0 1920×1040 and wanted x=1800, width 800: x=clamp(1800,0,1120)=1120.
    const int x = std::clamp(wanted.x(), available.left(), available.left() + available.width() - size.width());
    const int y = std::clamp(wanted.y(), available.top(), available.top() + available.height() - size.height());
    return QRect(QPoint(x, y), size);
}

} // namespace WindowLayoutState
