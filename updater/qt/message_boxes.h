// The updater's message boxes, with their buttons in Chinese.
#pragma once

class QWidget;
class QString;

// True when the user answers Yes.
bool askYesNo(QWidget* parent, const QString& text);
void inform(QWidget* parent, const QString& text);
