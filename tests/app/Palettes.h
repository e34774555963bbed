// The palettes the window is tried under: Fusion's own light one, and a dark one as
// desktops' dark themes give it.
#pragma once

#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <memory>

inline QPalette LightPalette() {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    return fusion->standardPalette();
}

// A dark palette as desktops' dark themes give one: light text on dark grey everywhere.
inline QPalette DarkPalette() {
    QPalette dark;
    const QColor grey(53, 53, 53);
    const QColor deep(35, 35, 35);
    const QColor dimText(127, 127, 127);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        dark.setColor(group, QPalette::Window, grey);
        dark.setColor(group, QPalette::WindowText, off ? dimText : Qt::white);
        dark.setColor(group, QPalette::Base, deep);
        dark.setColor(group, QPalette::AlternateBase, grey);
        dark.setColor(group, QPalette::Text, off ? dimText : Qt::white);
        dark.setColor(group, QPalette::Button, grey);
        dark.setColor(group, QPalette::ButtonText, off ? dimText : Qt::white);
        dark.setColor(group, QPalette::Highlight, QColor(42, 130, 218));
        dark.setColor(group, QPalette::HighlightedText, Qt::black);
        dark.setColor(group, QPalette::ToolTipBase, Qt::white);
        dark.setColor(group, QPalette::ToolTipText, Qt::white);
        dark.setColor(group, QPalette::Light, QColor(80, 80, 80));
        dark.setColor(group, QPalette::Midlight, QColor(66, 66, 66));
        dark.setColor(group, QPalette::Mid, QColor(44, 44, 44));
        dark.setColor(group, QPalette::Dark, QColor(25, 25, 25));
        dark.setColor(group, QPalette::Shadow, Qt::black);
    }
    return dark;
}
