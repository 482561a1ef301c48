/*
 * Sets the same single step, page step and live tracking on both scroll bars of an area.
 */
#include "ScrollSteps.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

void applyScrollSteps(QAbstractScrollArea *area)
{
    for (QScrollBar *bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
        bar->setSingleStep(16);
        bar->setPageStep(96);
        bar->setTracking(true);
    }
}
