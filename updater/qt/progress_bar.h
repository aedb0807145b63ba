// A progress bar that shows an empty bar when its maximum is 0, as the
// installation's progress bars always did, instead of Qt's busy animation.
#pragma once

#include <QProgressBar>

class ProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override;
};
