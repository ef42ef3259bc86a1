#pragma once

#include "bounces/deliveryreport.h"

#include <QByteArray>
#include <QList>

// The per-recipient groups of a delivery-status text (groups of fields separated by blank lines;
// a group without Final-Recipient or Original-Recipient is not about a recipient and is skipped).
QList<RecipientResult> recipientsFromStatusFields(const QByteArray &text);

// The Message-ID of a block of message headers (or a whole message), without angle brackets.
QByteArray messageIdOfHeaders(const QByteArray &headers);
