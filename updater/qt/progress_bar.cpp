/*
 * Paints the range 0 to 0 from a style option set to 0 of 1; other ranges go to QProgressBar.
 */
#include "progress_bar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

void ProgressBar::paintEvent(QPaintEvent* event)
{
    if (maximum() != 0 || minimum() != 0) {
        QProgressBar::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.maximum = 1;
    option.progress = 0;
    painter.drawControl(QStyle::CE_ProgressBar, option);
}
