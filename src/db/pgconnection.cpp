/*
 * Turns a stored connection text into what a session opens, and guards the password in it. It
 * tells an ODBC text from a PostgreSQL one, and splits a libpq keyword string or URI into the
 * parts Qt's driver takes separately plus the leftover keywords as connect options. Masking and
 * unmasking both rely on passwordSpans, which picks one set of patterns by the kind of text, so a
 * masked text and its original give their spans in matching order.
 */
#include "db/pgconnection.h"

#include "db/engine.h"

#include <QRegularExpression>
#include <QStringList>

#include <libpq-fe.h>

#include <algorithm>
#include <memory>

namespace {

// Both the text written over each password and the marker unmaskedConnectionText looks for to
// restore one.
const QString Masked = QStringLiteral("********");

// Qt's driver turns every ';' of its connect options into a blank, so such a value cannot
// pass through it unchanged.
bool passesAsConnectOption(const QString &value)
{
    return !value.contains(QLatin1Char(';'));
}

// libpq keyword values are single-quoted with backslash escapes. Backslashes are doubled first so
// the backslash added before a quote is not doubled again: a'b becomes keyword='a\'b'.
QString quotedOption(const QString &keyword, const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return keyword + QStringLiteral("='") + quoted + QLatin1Char('\'');
}

struct OptionsDeleter {
    void operator()(PQconninfoOption *options) const { PQconninfoFree(options); }
};

} // namespace

bool isOdbcConnectionText(const QString &connectText)
{
    const QString text = connectText.trimmed();
    if (text.startsWith(QStringLiteral("ODBC;"), Qt::CaseInsensitive))
        return true;
    if (text.startsWith(QStringLiteral("postgresql://"), Qt::CaseInsensitive)
        || text.startsWith(QStringLiteral("postgres://"), Qt::CaseInsensitive))
        return false;
    // A part counts when its text before the first '=' is one of the keywords in any case:
    // "Dsn=x;UID=u" matches on its first part.
    for (const QString &part : text.split(QLatin1Char(';'))) {
        const QString keyword = part.section(QLatin1Char('='), 0, 0).trimmed();
        if (part.contains(QLatin1Char('='))
            && (keyword.compare(QStringLiteral("DRIVER"), Qt::CaseInsensitive) == 0
                || keyword.compare(QStringLiteral("DSN"), Qt::CaseInsensitive) == 0
                || keyword.compare(QStringLiteral("FILEDSN"), Qt::CaseInsensitive) == 0))
            return true;
    }
    return false;
}

Result<PgConnectionParameters> parsePgConnectionText(const QString &connectText)
{
    const QByteArray text = connectText.trimmed().toUtf8();
    char *message = nullptr;
    // PQconninfoParse returns an array of every option libpq knows, ended by a null keyword; the
    // deleter frees it with PQconninfoFree on every return below.
    const std::unique_ptr<PQconninfoOption, OptionsDeleter> parsed(PQconninfoParse(text.constData(), &message));
    if (!parsed) {
        // libpq's message may quote a piece of the text, and so of the password.
        PQfreemem(message);
        return fail(DbErrorNumber::CallFailed,
            QStringLiteral("Texto de conexão PostgreSQL inválido: use palavras-chave da libpq (host=… port=… "
                           "dbname=… user=… password=…) ou um endereço postgresql://"),
            QStringLiteral("libpq"));
    }
    PgConnectionParameters result;
    QStringList options;
    // Only options with a value are taken. A port that does not read as a number falls through to
    // the connect options and is quoted like any other keyword.
    for (const PQconninfoOption *option = parsed.get(); option->keyword; ++option) {
        if (!option->val)
            continue;
        const QString keyword = QString::fromUtf8(option->keyword);
        const QString value = QString::fromUtf8(option->val);
        bool numeric = false;
        const int port = value.toInt(&numeric);
        if (keyword == QStringLiteral("host"))
            result.host = value;
        else if (keyword == QStringLiteral("dbname"))
            result.databaseName = value;
        else if (keyword == QStringLiteral("user"))
            result.userName = value;
        else if (keyword == QStringLiteral("password"))
            result.password = value;
        else if (keyword == QStringLiteral("port") && numeric)
            result.port = port;
        else if (!passesAsConnectOption(value))
            return fail(DbErrorNumber::CallFailed,
                QStringLiteral("Texto de conexão PostgreSQL: o valor de %1 não pode conter ';'").arg(keyword),
                QStringLiteral("libpq"));
        else
            options.append(quotedOption(keyword, value));
    }
    // Joined with blanks, as libpq keyword strings are: "sslmode='require' application_name='x'".
    result.options = options.join(QLatin1Char(' '));
    return result;
}

namespace {

struct Span {
    qsizetype start;
    qsizetype length;
};

// Where the passwords stand in a connection text, in textual order: ODBC PWD=/PASSWORD=
// (PWD=secret; or PWD={secret;with;semicolons}), libpq password= and sslpassword= (quoted
// or not), and a URI's user password and ?password=.
QList<Span> passwordSpans(const QString &text)
{
    // Group 2 of each pattern is the password itself. A braced ODBC value with no closing brace
    // runs up to the end of the text.
    static const QRegularExpression odbc(
        QStringLiteral(R"((\b(?:PWD|PASSWORD)\s*=\s*)(\{[^}]*\}?|[^;]+))"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression keyword(QStringLiteral(R"((\b(?:ssl)?password\s*=\s*)('(?:\\.|[^'\\])*'?|\S+))"));
    static const QRegularExpression uriUser(
        QStringLiteral(R"(^(\s*postgres(?:ql)?://[^:/?@]*:)([^@/?]+)(@))"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression uriQuery(QStringLiteral(R"(([?&](?:ssl)?password=)([^&]+))"));

    QList<Span> spans;
    const auto collect = [&](const QRegularExpression &pattern) {
        for (auto it = pattern.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            spans.append({ match.capturedStart(2), match.capturedLength(2) });
        }
    };
    if (isOdbcConnectionText(text)) {
        collect(odbc);
    } else if (text.trimmed().startsWith(QStringLiteral("postgres"), Qt::CaseInsensitive)
        && text.contains(QStringLiteral("://"))) {
        collect(uriUser);
        collect(uriQuery);
    } else {
        collect(keyword);
    }
    // URI user and query spans are collected separately. Sorting puts them in textual order, which
    // the reverse replacement and the index pairing in unmaskedConnectionText rely on.
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    return spans;
}

} // namespace

QString maskedConnectionText(const QString &connectText)
{
    QString text = connectText;
    const QList<Span> spans = passwordSpans(connectText);
    // Replaced from last to first, so the starts of earlier spans still hold after a replacement
    // changes the text's length.
    for (auto it = spans.crbegin(); it != spans.crend(); ++it)
        text.replace(it->start, it->length, Masked);
    return text;
}

QString unmaskedConnectionText(const QString &edited, const QString &original)
{
    const QList<Span> shown = passwordSpans(edited);
    const QList<Span> stored = passwordSpans(original);
    // Another number of passwords: the text was rewritten, and is taken as typed.
    if (shown.size() != stored.size())
        return edited;
    QString text = edited;
    // The i-th password shown is paired with the i-th one stored. Original "host=h password=abc"
    // edited to "host=x password=********" gives "host=x password=abc". A password typed anew
    // differs from the marker and stays as typed.
    for (qsizetype i = shown.size() - 1; i >= 0; --i) {
        if (QStringView(edited).mid(shown[i].start, shown[i].length) == Masked)
            text.replace(shown[i].start, shown[i].length, original.mid(stored[i].start, stored[i].length));
    }
    return text;
}
