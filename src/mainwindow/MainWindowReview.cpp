// Review: the clip list follows the project's clips and the chosen clip is highlighted.
#include "MainWindow.h"

#include "analysis/ClipListPanel.h"
#include "app/ProjectContext.h"

void MainWindow::onClipsUpdated()
{
    m_clipList->setClips(m_project->clips);
    if (!m_project->clips.isEmpty())
        onClipSelected(0);
    else
        m_currentClipIndex = -1;
}

void MainWindow::onClipSelected(int index)
{
    if (index < 0 || index >= m_project->clips.size())
        return;
    m_currentClipIndex = index;
    m_clipList->setCurrentIndex(index);
}
