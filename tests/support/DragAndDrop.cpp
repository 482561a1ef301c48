/*
 * Simulates dropping MIME data on a widget. It sends a drag-enter event and, only if the widget
 * accepted it, a drop event, both at the widget's centre and synchronously through sendEvent.
 */
#include "DragAndDrop.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace tovaly::test {

bool dragAndDrop(QWidget *target, QMimeData *data, const std::function<void()> &whileOver)
{
    const QPoint centre = target->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (whileOver)
        whileOver();
    // whileOver has already run by this point, even when the enter is refused.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(centre), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return true;
}

bool dropLocalFile(QWidget *target, const QString &path)
{
    // The data lives on this stack frame; dragAndDrop keeps no pointer to it after returning.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    return dragAndDrop(target, &data);
}

} // namespace tovaly::test
