/*
 * Handles wheel events only while the popup list shows; otherwise ignores them so the parent
 * scrolls.
 */
#include "WheelGuardComboBox.h"

#include <QAbstractItemView>
#include <QWheelEvent>

WheelGuardComboBox::WheelGuardComboBox(QWidget *parent)
    : QComboBox(parent)
{
}

void WheelGuardComboBox::wheelEvent(QWheelEvent *event)
{
    if (view() && view()->isVisible()) {
        QComboBox::wheelEvent(event);
        return;
    }
    event->ignore();
}
