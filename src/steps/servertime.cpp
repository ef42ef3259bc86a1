#include "steps/servertime.h"

#include "db/session.h"
#include "run/passevents.h"

QDateTime serverNow(DatabaseSession &session, PassEvents *events, const QDateTime &localNow, QString *failure)
{
    const Result<QDateTime> now = readServerNow(session);
    if (!now) {
        const QString text = serverNowFailureText(now.error());
        if (events)
            emit events->noticeShown(text);
        if (failure)
            *failure = text.simplified();
        return localNow;
    }
    return now->isValid() ? *now : localNow;
}
