#include "pass/servertime.h"

#include "db/session.h"
#include "pass/windowport.h"

QDateTime serverNow(DatabaseSession &session, WindowPort *window, const QDateTime &localNow)
{
    const Result<QDateTime> now = readServerNow(session);
    if (!now) {
        if (window)
            window->showMessage(serverNowFailureText(now.error()));
        return localNow;
    }
    return now->isValid() ? *now : localNow;
}
