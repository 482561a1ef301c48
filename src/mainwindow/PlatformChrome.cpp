#include "PlatformChrome.h"

#include <QWidget>

#ifdef Q_OS_WIN
#include <dwmapi.h>
#include <windows.h>
#endif

namespace PlatformChrome {

void applyDarkFrameIfAvailable(QWidget *widget)
{
#ifdef Q_OS_WIN
    if (!widget || !widget->windowHandle())
        return;
    // Attribute 20 is the immersive dark mode switch; older systems reject it and keep the default.
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(widget->winId()), 20, &dark, sizeof(dark));
#else
    Q_UNUSED(widget)
#endif
}

} // namespace PlatformChrome
