#pragma once

#include <QString>

// The window's words for a reason a pass step reported. The pass says its causes in
// Portuguese and adds what the relay replied or what the mailer (or its TLS library) found;
// here the relay's reply is quoted as it came and the mailer's own English is said in
// Portuguese, so that the window speaks one language. Anything not known passes unchanged.
QString windowReasonText(const QString &reason);
