#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QApplication;
class QWidget;

namespace ktb {

// Application-wide set-up shared by the program and its window tests: title
// (applicationTitle in core/titles.h),
// style, and the default error report as a modal message box.
void setUpApplication(QApplication &app, const QString &executablePath);

// Handles every event pending for this thread and returns when none is left.
void drainEvents();

// Top-left corner that centres a frame on a screen; never negative, so a screen
// smaller than the window shows its top-left corner.
QPoint centredPosition(QSize screen, QSize frame);

// Where a window of `window` logical pixels goes so that it is centred with its
// `frame`, counted in device pixels, on `screen` (logical), where each logical
// pixel covers `ratio` device pixels: centred by the device pixels, then rounded
// to the nearest logical one.
QPoint centredWindowPosition(QRect screen, QSize window, QMargins frame, qreal ratio);

// Shows a top-level window for the first time, centred on the primary screen,
// at once or, where the window manager is asked for its frame, from the event
// loop once it answers.
void showCentred(QWidget &window);

} // namespace ktb
