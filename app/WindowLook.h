// What the window looks like on any desktop: its icon, and edit fields whose text stays
// readable whatever palette the desktop gives the window.
#pragma once

#include <QIcon>
#include <QLineEdit>

// Tendrel's icon, compiled into the program. Null only when Qt cannot draw SVG here (the
// SVG icon engine, libqt6svg6, is missing).
QIcon TendrelIcon();

// Draws the field's background in the palette's button colour, now and after every change
// of its palette (a desktop switched to a dark theme while the window is open, say). The
// field's text is drawn in the palette's text colour, which the palette makes readable on
// its button colour as on its base colour; a background fixed once would keep the old
// theme's colour under the new theme's text.
void PaintAsButton(QLineEdit* field);
