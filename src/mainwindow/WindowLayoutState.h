#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <Qt>

// Checks and arithmetic for the stored window layout. Qt's own restore functions accept cut-off
// data and states of other splitters (a stored state may even flip a splitter's orientation), so
// stored bytes are checked here before they are applied.
namespace WindowLayoutState {

// True for a complete window geometry as QWidget::saveGeometry writes it.
bool isUsableGeometry(const QByteArray &geometry);

// True for a complete state of a splitter with this orientation and number of children.
bool isUsableSplitterState(const QByteArray &state, Qt::Orientation orientation, int childCount);

// Each dimension of size raised to at least the matching one of minimum.
QSize raisedToMinimum(const QSize &size, const QSize &minimum);

// A window rectangle of the wanted size (raised to minimum) that lies inside the screen's available
// area: each dimension no larger than the area, the position moved (not the size cut further) so
// that the whole window is on that screen. An empty area leaves the rectangle as it is.
QRect fittedToScreen(const QRect &wanted, const QSize &minimum, const QRect &available);

// The preview and export heights {P, E} of a right-hand splitter of splitterHeight pixels whose
// export panel asks for at least panelHintHeight: E = min(hint, H - 140) but at least 180,
// P = H - E but at least 140.
QList<int> exportPanelSplit(int splitterHeight, int panelHintHeight);

inline constexpr int kMinimumPreviewHeight = 140;
inline constexpr int kMinimumExportHeight = 180;
// A right column shorter than this gives the open export settings a third of it, not a half.
inline constexpr int kShortColumnHeight = 760;

} // namespace WindowLayoutState
