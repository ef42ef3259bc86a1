#pragma once

#include "mailer/mailrequest.h"
#include "queue/attachmentguard.h"

#include <QString>
#include <QStringList>

// The outcome of reading one request file.
struct RequestReading {
    MailRequest request;
    bool refused = false;
    // The refusal as it stands in the operations log between the file name and
    // " - Renomeado para .ERR": "Formato Invalido", "Arq. Anexo <path> Invalido", ...
    QString reason;
    // "linha ignorada na seção toaddress: dois@x.com": a content line after a section's first,
    // which carries no value.
    QStringList ignoredLines;
};

// Reads the tagged request text (already decoded). Attachment paths are checked against
// the file system; relative ones are taken from baseDir. Attachments and a ready body file
// ("#path") that the rules do not allow refuse the request, and so does a text whose lines
// end in LF alone ("Arquivo sem quebras de linha CR LF").
RequestReading readRequestText(const QString &text, const QString &baseDir, const AttachmentRules &rules = {});
