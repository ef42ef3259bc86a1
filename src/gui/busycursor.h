#pragma once

#include <QGuiApplication>

// Shows or restores the busy mouse pointer; state remembers whether this window set it, so
// override cursors never pile up or get restored twice.
inline void setBusyCursor(bool &state, bool busy)
{
    if (busy == state)
        return;
    state = busy;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}
