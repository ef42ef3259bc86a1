#pragma once

#include "bounces/deliveryreport.h"
#include "bounces/mimeobjects.h"
#include "common/failure.h"

#include <optional>

// The older notices some servers still send instead of a standard report: a plain-text account
// of the failed recipients from the mail server itself, with the original's headers quoted in
// the text or attached. Nothing when the message does not come from a mail server.
Result<std::optional<DeliveryReport>> readQuotedReport(GMimeMessage *message);
