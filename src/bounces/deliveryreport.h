#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What a reporting server says it did with one recipient (the Action field).
enum class ReportAction { Failed, Delayed, Delivered, Relayed, Expanded, Unknown };

// How the report is counted: only a permanent refusal is a bounce; a delay is counted but the
// mail may still arrive; the rest (delivered, relayed) is news, not a problem.
enum class ReportOutcome { Bounce, Delay, Other };

struct RecipientResult {
    QString recipient; // the address as we sent it (Original-Recipient when given, else Final-Recipient)
    QString finalRecipient; // where the reporting server last tried, after any forwarding
    ReportAction action = ReportAction::Unknown;
    QString status; // "5.1.1"; empty when the report gave none
    QString diagnostic; // the remote server's words, unfolded, without the "smtp;" type

    [[nodiscard]] ReportOutcome outcome() const;
};

// Which shape the report came in.
enum class ReportForm {
    Standard, // multipart/report; report-type=delivery-status
    QuotedHeaders, // a plain-text notice from a mail server that quotes the original's headers
};

struct DeliveryReport {
    ReportForm form = ReportForm::Standard;
    // The returned message's Message-ID without its angle brackets; empty when the report
    // did not return the original's headers (such a report cannot be matched to a send).
    QByteArray originalMessageId;
    QList<RecipientResult> recipients;
};

ReportAction reportActionFromText(QStringView text);
// The first RFC 3463 code in a text ("5.1.10", "4.2.2"), or an empty string.
QString enhancedStatusIn(QStringView text);
// "rfc822; user@example.com" -> "user@example.com"; other address types are returned whole.
QString addressFromTypedField(QStringView field);
// "smtp; 550 5.1.1 unknown" -> "550 5.1.1 unknown"
QString textFromTypedField(QStringView field);
