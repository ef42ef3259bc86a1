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
};
