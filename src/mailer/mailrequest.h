#pragma once

#include <QString>

// One message to send, from a request file or an event row.
struct MailRequest {
    QString FromAddress;
    QString ToAddress;
    QString CcAddress;
    QString BccAddress;
    QString Subject;
    QString Attachment1;
    QString Attachment2;
    QString Body;
    qint64 Sequence = 0;
};
