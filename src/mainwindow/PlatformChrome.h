#pragma once

class QWidget;

// Window decorations that only the operating system can change.
namespace PlatformChrome {

// Asks the desktop window manager for a dark title bar. Does nothing where there is no such
// request (everywhere but Windows) or while the widget has no native window yet.
void applyDarkFrameIfAvailable(QWidget *widget);

} // namespace PlatformChrome
