#pragma once

#include "bounces/deliveryreport.h"
#include "common/failure.h"

#include <QByteArray>

#include <optional>

// Reads one message as it came from the mailbox. Nothing when it is not a delivery report
// (an ordinary mail, a reply to one of ours, an out-of-office notice); a failure when it says it
// is one and cannot be read, so the caller can leave it for a person.
Result<std::optional<DeliveryReport>> readDeliveryReport(const QByteArray &raw);
