#pragma once

#include <QtGlobal>

// 1440 twips to the inch at the screen's logical resolution.
inline int twipsToPixels(double twips, qreal dpi)
{
    return qRound(twips * dpi / 1440.0);
}

inline double pixelsToTwips(double pixels, qreal dpi)
{
    return pixels * 1440.0 / dpi;
}
