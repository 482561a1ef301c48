#pragma once

#include <functional>

class QMimeData;
class QString;
class QWidget;

namespace tovaly::test {

// Drags 'data' over the centre of 'target' and drops it there, as a file manager would.
// 'whileOver' runs between the enter and the drop. Returns whether the drag was accepted
// (nothing is dropped otherwise).
bool dragAndDrop(QWidget *target, QMimeData *data, const std::function<void()> &whileOver = {});

// Drops one local file on 'target'.
bool dropLocalFile(QWidget *target, const QString &path);

} // namespace tovaly::test
