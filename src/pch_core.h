#pragma once

#include <QtCore>
#include <QtGui/QImage>
#include <QtNetwork>
