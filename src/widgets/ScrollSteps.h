#pragma once

class QAbstractScrollArea;

// Every scrolling area of the window moves by the same steps, so wheel and page keys feel alike
// in the clip list, the transcript, the thumbnail strip and the panels.
void applyScrollSteps(QAbstractScrollArea *area);
