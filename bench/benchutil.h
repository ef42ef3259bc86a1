#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdio>

// Small helpers shared by the benchmark programs.
namespace bench {

inline void say(const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// "0.61 1.23 1.72": the machine's load, printed beside every figure.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Fewer rounds than this, and the "median" is the best or the worst run.
inline constexpr int minRounds = 3;

// The date and time read from the clock now, as every header and footer prints it.
inline QString clockNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
}

// The command as run, the clock, the rounds and the load, before any figure.
inline void header(int rounds)
{
    say(QStringLiteral("== ") + QCoreApplication::arguments().join(QLatin1Char(' ')));
    say(QStringLiteral("== started %1, %2 rounds, %3 cores, load average %4")
            .arg(clockNow())
            .arg(rounds)
            .arg(QThread::idealThreadCount())
            .arg(loadAverage()));
}

inline void footer()
{
    say(QStringLiteral("== finished %1, load average %2").arg(clockNow(), loadAverage()));
}

// The true median: the mean of the middle two when the count is even.
inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// "median (min a, max b, n rounds)".
inline QString spread(const QList<double> &values, int decimals)
{
    if (values.isEmpty())
        return QStringLiteral("no rounds");
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 (min %2, max %3, %4 rounds)")
        .arg(median(values), 0, 'f', decimals)
        .arg(*lo, 0, 'f', decimals)
        .arg(*hi, 0, 'f', decimals)
        .arg(values.size());
}

} // namespace bench
