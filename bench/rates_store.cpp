// Storing one PTAX reply of N new days (default 1,000: the most one request brings) on the
// embedded database and on PostgreSQL, then the same reply again, when every day is already
// stored. It measures and prints; it asserts nothing about time.
//
//   rates_store [--backend sqlite|postgresql|both] [--days N] [--rounds N] [--sqlite-wal]
//
// Each round runs every backend on fresh tables, in the reverse order of the round before;
// each figure is the median of the rounds (at least 3) with their lowest and highest.
//
// --sqlite-wal first sets the embedded database to synchronous=NORMAL, to compare with the
// session's durable commits (write-ahead log with synchronous=FULL).

#include "benchutil.h"

#include "db/session.h"
#include "rates/ratequery.h"
#include "ratesfixtures.h"
#include "run/runcontext.h"
#include "steps/rateupdate.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

using bench::say;
using bench::spread;

// Timings in seconds, one entry per round for one backend. first holds the store of the new reply;
// second holds the repeat of the same reply onto tables that already have every day.
struct Times {
    QList<double> first;
    QList<double> second;
};

// A reply shaped as the service sends it: `days` weekdays from 6 January 2010.
QString ptaxReply(int days)
{
    QString records;
    QDate day(2010, 1, 6);
    // i grows only at the end of the body, while day grows in the for's increment. A Saturday or
    // Sunday (dayOfWeek 6 or 7) is therefore skipped by continue without being counted, so exactly
    // `days` weekday records come out.
    for (int i = 0; i < days; day = day.addDays(1)) {
        if (day.dayOfWeek() > 5)
            continue;
        // The Julian day mod 1000 is 0 to 999, so the buy rate lies between 5.0000 and 5.0999. For
        // example, a remainder of 250 gives buy 5.0250 and sell 5.0256. Sell is always 0.0006
        // above buy.
        const double rate = 5 + (day.toJulianDay() % 1000) / 10000.0;
        // Only the first record has no leading comma, so the array stays valid JSON for any count;
        // days 0 gives an empty array.
        records
            += QStringLiteral("%1{\"cotacaoCompra\":%2,\"cotacaoVenda\":%3,\"dataHoraCotacao\":\"%4 13:03:29.417\"}")
                   .arg(i == 0 ? QString() : QStringLiteral(","))
                   .arg(rate, 0, 'f', 4)
                   .arg(rate + 0.0006, 0, 'f', 4)
                   .arg(day.toString(Qt::ISODate));
        ++i;
    }
    return QStringLiteral("{\"@odata.context\":\"https://olinda.bcb.gov.br/$metadata\",\"value\":[") + records
        + QStringLiteral("]}");
}

qsizetype storedCount(DatabaseSession &session)
{
    // Returns -1 when the query fails or yields no row, a value no row count can equal, so
    // storeRound reports it as a mismatch.
    const Result<QueryResult> result = session.openRecordset(QStringLiteral("SELECT COUNT(*) FROM GRLACOTA"));
    return result && !result->isEmpty() ? dbText(result->rows[0][0]).toLongLong() : -1;
}

// One round on one backend: the reply stored on fresh tables, then again. False on a fault.
bool storeRound(
    RateDatabases &databases, const QString &backend, const QString &reply, int days, bool sqliteWal, Times &times)
{
    QTemporaryDir dir;
    DatabaseSession session;
    if (const Status opened = databases.openFresh(session, backend, dir.path()); !opened) {
        say(backend + QStringLiteral(": cannot open: ") + opened.error().description);
        return false;
    }
    if (sqliteWal && backend == QStringLiteral("SQLITE")) {
        for (const char *pragma : { "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL" }) {
            if (const Status set = session.execute(QString::fromLatin1(pragma)); !set) {
                say(backend + QStringLiteral(": ") + QString::fromLatin1(pragma) + QStringLiteral(" failed: ")
                    + set.error().description);
                return false;
            }
        }
    }
    // The recorder is attached to the context the store runs in. Any status it collects marks the
    // round as failed below.
    PassRecorder window;
    RunContext ctx;
    ctx.session.lendDatabase(&session);
    window.attach(ctx);

    QElapsedTimer timer;
    // Only storeRateReply is timed; each row count runs after its timer is read, so it is not in
    // the figure.
    timer.start();
    storeRateReply(ctx, reply, QStringLiteral("DOL"), QStringLiteral("V"));
    // Nanoseconds become seconds: 1,234,000,000 ns gives 1.234 s.
    times.first.append(timer.nsecsElapsed() / 1e9);
    const qsizetype afterFirst = storedCount(session);

    timer.restart();
    // Every day is already stored by now, so this figure measures a store that finds nothing new.
    storeRateReply(ctx, reply, QStringLiteral("DOL"), QStringLiteral("V"));
    times.second.append(timer.nsecsElapsed() / 1e9);
    const qsizetype afterSecond = storedCount(session);
    say(QStringLiteral("  %1 %2 s, again %3 s")
            .arg(backend)
            .arg(times.first.last(), 0, 'f', 3)
            .arg(times.second.last(), 0, 'f', 3));

    // Both counts must equal days, so the second store must add no rows. The times were appended
    // before this check, so a failed round still counts in the median.
    if (afterFirst != days || afterSecond != days || !window.statuses.isEmpty()) {
        say(QStringLiteral("%1: expected %2 rows, got %3 then %4; status: %5")
                .arg(backend)
                .arg(days)
                .arg(afterFirst)
                .arg(afterSecond)
                .arg(window.statuses.join(QStringLiteral(" | "))));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("backend"), QStringLiteral("sqlite, postgresql or both"), QStringLiteral("name"),
        QStringLiteral("both") });
    parser.addOption(
        { QStringLiteral("days"), QStringLiteral("days in the reply"), QStringLiteral("n"), QStringLiteral("1000") });
    parser.addOption({ { QStringLiteral("rounds"), QStringLiteral("runs") },
        QStringLiteral("rounds (at least 3), each on fresh tables"), QStringLiteral("n"), QStringLiteral("3") });
    parser.addOption({ QStringLiteral("sqlite-wal"), QStringLiteral("SQLite: journal_mode=WAL, synchronous=NORMAL") });
    parser.process(app);
    const bool sqliteWal = parser.isSet(QStringLiteral("sqlite-wal"));
    const QString backendOption = parser.value(QStringLiteral("backend"));
    // toInt gives 0 for text that is not a number, so a bad --rounds falls below minRounds and
    // exits with 2, and a bad --days gives an empty reply.
    const int days = parser.value(QStringLiteral("days")).toInt();
    const int rounds = parser.value(QStringLiteral("rounds")).toInt();
    if (rounds < bench::minRounds) {
        say(QStringLiteral("rates_store: at least %1 rounds: a median of fewer is the best or the worst run")
                .arg(bench::minRounds));
        return 2;
    }

    QStringList backends;
    // Any value but "postgresql" includes SQLite, and any value but "sqlite" includes both
    // PostgreSQL backends. "both", or a name neither test matches, runs all three.
    if (backendOption != QStringLiteral("postgresql"))
        backends << QStringLiteral("SQLITE");
    if (backendOption != QStringLiteral("sqlite"))
        backends << QStringLiteral("POSTGRESQL") << QStringLiteral("POSTGRESQL ODBC");

    RateDatabases databases;
    // The server is started only when a PostgreSQL backend is listed; the ODBC backend is only
    // ever added with it, so testing one name covers both. A start failure exits with 1.
    if (backends.contains(QStringLiteral("POSTGRESQL"))) {
        QString error;
        if (!databases.start(&error)) {
            say(QStringLiteral("rates_store: PostgreSQL did not start: ") + error);
            return 1;
        }
    }

    // The reply is built once, before all rounds and outside any timing.
    const QString reply = ptaxReply(days);
    bench::header(rounds);
    say(QStringLiteral("rates_store: %1 days per reply").arg(days));
    int status = 0;
    QMap<QString, Times> times;
    for (int round = 1; round <= rounds; ++round) {
        say(QStringLiteral("round %1").arg(round));
        QStringList order = backends;
        // Odd rounds keep the list order and even rounds reverse it. With all three backends,
        // round 1 starts with SQLITE and round 2 with POSTGRESQL ODBC.
        if (round % 2 == 0)
            std::reverse(order.begin(), order.end());
        for (const QString &backend : std::as_const(order)) {
            // times[backend] inserts an empty Times the first time, so each backend collects its
            // own lists across rounds. A failed round sets the exit status to 1, but the remaining
            // rounds and backends still run.
            if (!storeRound(databases, backend, reply, days, sqliteWal, times[backend]))
                status = 1;
        }
    }
    // Results print in the fixed list order, not in the last round's order.
    for (const QString &backend : std::as_const(backends)) {
        // Only the embedded backend's label changes with --sqlite-wal. leftJustified pads to 10
        // characters without cutting longer labels.
        const QString label = backend == QStringLiteral("SQLITE") && sqliteWal ? QStringLiteral("SQLITE-WAL") : backend;
        say(QStringLiteral("%1 store %2 new days: %3 s")
                .arg(label.leftJustified(10))
                .arg(days)
                .arg(spread(times[backend].first, 3)));
        say(QStringLiteral("%1 same reply again, nothing new: %2 s")
                .arg(label.leftJustified(10))
                .arg(spread(times[backend].second, 3)));
    }
    bench::footer();
    return status;
}
