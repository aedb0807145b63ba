// The picture of the main window's left panel, drawn rather than shipped.
#pragma once

#include <QPixmap>
#include <QSize>

QPixmap makeSidePicture(QSize size);
