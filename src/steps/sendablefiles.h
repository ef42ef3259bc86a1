#pragma once

#include "queue/attachmentguard.h"

struct PassConfig;

// What the running service may send as attachments and ready bodies: never its settings file,
// its lock or its log directory, and only the DirAnexos folders when that is set.
AttachmentRules sendableFileRules(const PassConfig &config);
