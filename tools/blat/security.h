#pragma once

namespace blat {

// How a connection to the relay uses TLS ("-security").
enum class Security {
    Auto, // STARTTLS when offered; required when a login will be sent
    StartTls, // STARTTLS required
    Ssl, // TLS from the first byte (SMTPS)
    None, // never: a login goes in clear text
};

// How the login proves itself.
enum class LoginMethod {
    Password, // AUTH PLAIN or LOGIN, whichever the relay offers
    Xoauth2, // SASL XOAUTH2 with a bearer token
};

} // namespace blat
