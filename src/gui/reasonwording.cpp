/*
 * Rewords a pass step's reason for the window by running it through a fixed table of
 * regular-expression replacements, each row applied to the result of the rows before it. The table
 * is built once, on the first call, and every later call shares it. Row order matters: the row for
 * a missing reply with a number of seconds runs before the shorter "no reply to the end of the
 * message" row, which would otherwise match inside the longer text first.
 */
#include "gui/reasonwording.h"

#include <QRegularExpression>

#include <array>

namespace {

// One row of the table: every match of pattern is replaced by replacement, in which \1 and \2
// stand for the pattern's captured groups.
struct Wording {
    QRegularExpression pattern;
    QString replacement;
};

// The mailer's accounts that reach a reason, and where a relay's reply follows a cause.
const std::array<Wording, 10> &wordings()
{
    // A function-local static, so the ten expressions are compiled once, on the first call, and
    // not again.
    static const std::array<Wording, 10> table { {
        { QRegularExpression(QStringLiteral("server said: (\\d{3}\\b.*?) \\[(.*)\\]")),
            QStringLiteral("o servidor respondeu \"\\1\" (\\2)") },
        { QRegularExpression(QStringLiteral("timed out waiting for the server: ")),
            QStringLiteral("o servidor não respondeu a tempo: ") },
        { QRegularExpression(QStringLiteral("no connection within (\\d+) seconds")),
            QStringLiteral("nenhuma conexão em \\1 segundos") },
        { QRegularExpression(
              QStringLiteral("no reply (?:from the server|to the end of the message) within (\\d+) seconds")),
            QStringLiteral("nenhuma resposta do servidor em \\1 segundos") },
        { QRegularExpression(QStringLiteral("cannot read the CA file (.+): ")),
            QStringLiteral("não foi possível ler o arquivo \\1: ") },
        { QRegularExpression(QStringLiteral("the CA file (.+) holds no certificate \\(PEM\\)")),
            QStringLiteral("o arquivo \\1 não contém certificado (PEM)") },
        { QRegularExpression(QStringLiteral("the relay does not offer STARTTLS")),
            QStringLiteral("o servidor não oferece STARTTLS") },
        { QRegularExpression(QStringLiteral("no reply to the end of the message")),
            QStringLiteral("sem resposta ao fim da mensagem") },
        { QRegularExpression(QStringLiteral("connection dropped during the message")),
            QStringLiteral("conexão perdida durante a mensagem") },
        // A reply right after the cause the pass named: "… recusou a autenticação: 535 5.7.8 …".
        { QRegularExpression(QStringLiteral("(recusou a autenticação|recusou a conexão|depois disso): (\\d{3}\\b.*)$")),
            QStringLiteral("\\1. Resposta do servidor: \"\\2\"") },
    } };
    return table;
}

} // namespace

// Text that no row matches comes back as it was, and an empty reason stays empty.
QString windowReasonText(const QString &reason)
{
    QString text = reason;
    // Example: "server said: 550 no such user [mx]" becomes "o servidor respondeu "550 no such
    // user" (mx)"; the lazy group stops at the first " [" after which the bracketed part can still
    // close the text.
    for (const Wording &w : wordings())
        text.replace(w.pattern, w.replacement);
    return text;
}
