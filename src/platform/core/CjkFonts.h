#pragma once

// The faces that stand in for a design face that is not installed. The Debian package depends on
// one of two CJK fonts (fonts-wqy-microhei | fonts-noto-cjk), so every family list ends with
// both: whichever is installed is chosen, rather than a Latin face with borrowed glyphs.

#include <QString>
#include <QStringList>

// A Hei (sans-serif) design: WenQuanYi Micro Hei, else Noto Sans CJK.
inline QStringList WithHeiFallback(QStringList families) {
    families << QStringLiteral("WenQuanYi Micro Hei") << QStringLiteral("Noto Sans CJK SC");
    return families;
}

// A Song (serif) design: Noto Serif CJK when there, else the Hei faces.
inline QStringList WithSongFallback(QStringList families) {
    families << QStringLiteral("Noto Serif CJK SC");
    return WithHeiFallback(families);
}
