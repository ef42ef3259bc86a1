/*
 * Manages a small JSON note per host in the log folder, written by a waiting instance and read
 * back only while fresh. writeStandbyNote stores the text, the time and the pass interval,
 * readStandbyNote rejects notes older than three intervals plus five seconds, and all three
 * functions meet on the name standbyNotePath gives.
 */
#include "instance/standbynote.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>

QString standbyNotePath(const QString &logDir)
{
    // The host's name as a file name: what is not plain is dropped.
    QString host = QSysInfo::machineHostName();
    // "srv erp/1" becomes "srverp1"; hosts differing only in such characters share one note.
    host.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")));
    return QDir(logDir).filePath(QStringLiteral(".tavelmor-espera-%1.json").arg(host));
}

Status writeStandbyNote(const QString &logDir, const QString &text, const QDateTime &now, qint64 intervalMs)
{
    QJsonObject note;
    note.insert(QStringLiteral("text"), text);
    note.insert(QStringLiteral("updated"), now.toString(Qt::ISODate));
    note.insert(QStringLiteral("intervalMs"), intervalMs);
    // QSaveFile writes a temporary file and renames it on commit, so readers never see half a
    // note.
    QSaveFile file(standbyNotePath(logDir));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(note).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        return fail(ErrorNumber::PathFileAccessError, file.errorString());
    return {};
}

void removeStandbyNote(const QString &logDir)
{
    QFile::remove(standbyNotePath(logDir));
}

std::optional<QString> readStandbyNote(const QString &logDir, const QDateTime &now)
{
    QFile file(standbyNotePath(logDir));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Invalid JSON yields an empty object, so updated is invalid and the note counts as stale.
    const QJsonObject note = QJsonDocument::fromJson(file.readAll()).object();
    const QDateTime updated = QDateTime::fromString(note.value(QStringLiteral("updated")).toString(), Qt::ISODate);
    // A missing or non-integer interval falls back to 65535 ms; with 60000 the note expires after
    // 185000 ms.
    const qint64 intervalMs = note.value(QStringLiteral("intervalMs")).toInteger(65535);
    // A note older than that is left by an instance that no longer runs.
    if (!updated.isValid() || updated.msecsTo(now) > 3 * intervalMs + 5000)
        return std::nullopt;
    return note.value(QStringLiteral("text")).toString();
}
