#pragma once

#include <QString>

// One message to send, from a request file or an event row.
struct MailRequest {
    QString fromAddress;
    QString toAddress;
    QString ccAddress;
    QString bccAddress;
    QString subject;
    QString attachment1;
    QString attachment2;
    QString body;
    qint64 sequence = 0;
    // "DEVICE:INODE" of each file as it was checked (empty: not checked); the mailer refuses
    // a file that is not that one any more.
    QString attachment1Id;
    QString attachment2Id;
    QString bodyFileId;
};
