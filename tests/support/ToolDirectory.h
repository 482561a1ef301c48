#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tovaly::test {

// A private directory of tool links ("ffmpeg", "ffprobe", ...) pointing at real programs or fakes,
// so a test can choose which program answers under which name. useForFfmpeg() points the settings
// at its "ffmpeg"; tools looked up beside ffmpeg are then found here.
class ToolDirectory final
{
public:
    ToolDirectory();

    QString path() const { return m_dir.path(); }
    // Creates (or replaces) the link name -> target and returns its path.
    QString link(const QString &name, const QString &target);
    void useForFfmpeg();

private:
    QTemporaryDir m_dir;
};

} // namespace tovaly::test
