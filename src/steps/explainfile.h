#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

struct PassConfig;

// One name of a request file in the queue folder and what it says of the request.
struct QueuedFileState {
    enum class State { Waiting, Sent, Failed };
    QString name; // as listed
    State state = State::Waiting;
    QDateTime changed; // when it last got its name or content
};

// What a mailer log named in the operations log says of its send.
struct MailerLogAccount {
    QString path;
    bool present = false; // false: imported and removed by the passes since
    QString verdict; // "aceita", "recusada", …
    QString reason; // the mailer's last line before its end, for a failed send
    QStringList replies; // the relay's lines ("<< 250 …")
};

// Everything the folders know of one request file: its names in the queue, the operations
// log's lines about it (with the mailer parameters written just before them), what the mailer
// logs they name say, and the retry time of a file that waits after a temporary failure.
struct FileExplanation {
    QList<QueuedFileState> files;
    QString operationsLog;
    QStringList logLines; // decoded from windows-1252, without CR
    QList<MailerLogAccount> mailerLogs;
    QDateTime firstFailure; // invalid: no temporary failure is being waited out
    QDateTime retryUntil;

    [[nodiscard]] bool known() const { return !files.isEmpty() || !logLines.isEmpty(); }
};

// name: NAME, NAME.txt, NAME.OKK or NAME.ERR, in any case. operationsLog: the log the service
// writes (empty: none known); its rotated predecessor NAME.1 is read before it when there.
FileExplanation explainRequestFile(const PassConfig &config, const QString &name, const QString &operationsLog);

// The request's name without the extensions its files take (.txt, .OKK, .ERR), in any case.
QString requestStem(const QString &name);
