#pragma once

#include <QString>

// The text with every control character written out ("\r", "\n", "\t" stays a tab, others
// "\xNN"; the Unicode line and paragraph separators "\u2028", "\u2029"), so that a value taken
// from outside (a request's subject, a row's address) is one line in a log and can never
// start a line of its own that looks like one Tavelmor wrote.
QString escapeControlCharacters(const QString &text);
