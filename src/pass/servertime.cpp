/*
 * Returns the database server's current time, or localNow when the read fails or gives an invalid
 * value; a read failure's text is shown in the window and given in *failure.
 */
#include "pass/servertime.h"

#include "db/session.h"
#include "pass/windowport.h"

QDateTime serverNow(DatabaseSession &session, WindowPort *window, const QDateTime &localNow, QString *failure)
{
    const Result<QDateTime> now = readServerNow(session);
    if (!now) {
        const QString text = serverNowFailureText(now.error());
        if (window)
            window->showMessage(text);
        if (failure)
            *failure = text.simplified();
        return localNow;
    }
    return now->isValid() ? *now : localNow;
}
