#pragma once

#include "mailer/oauthtoken.h"

#include <QString>

struct RunContext;

// The OAuth client of the settings, with the refresh token the state file holds in place of
// OAuthRenovacao while that is still the value it replaced.
OAuthClient learnedOAuthClient(RunContext &ctx);

// Keeps a refresh token the issuer rotated in the state file at once (the issuer no longer
// takes the old one); the settings file is never written. A failed write is told.
void keepRotatedRefreshToken(RunContext &ctx, const QString &token);
