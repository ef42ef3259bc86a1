#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace blat {

struct Address {
    std::string display; // UTF-8, may be empty
    std::string addr; // the bare address that goes into the envelope
};

// Splits on "," or ";" outside quotes and angle brackets; blanks around entries are
// dropped, and so are empty entries.
std::vector<Address> parseAddressList(std::string_view list);
Address parseAddress(std::string_view text);

struct Attachment {
    std::string fileName; // UTF-8, without directories
    std::string content; // raw bytes
};

// Everything that ends up in the headers and body. Blind copies have no field here on
// purpose: they exist only in the SMTP envelope.
struct MessageInput {
    Address from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::string subject; // UTF-8
    std::string body; // bytes in `charset`
    std::string charset = "windows-1252";
    bool html = false;
    std::vector<Attachment> attachments;
    std::string date; // RFC 5322 date-time
    std::string messageId; // without the angle brackets
    std::string boundary; // used only when there are attachments
    std::string mailer; // X-Mailer, omitted when empty
};

// The whole message, CR LF line ends, every line within 78 characters except where a
// single token (an address) is longer.
std::string buildMessage(const MessageInput &input);

// RFC 2047 encoded words (UTF-8, Q encoding) folded with CR LF SP; plain text is returned
// as is when it needs no encoding. `used` is what the line already holds ("Subject: ").
std::string encodeHeaderText(std::string_view utf8, std::size_t used);

std::string quotedPrintable(std::string_view bytes);
std::string base64Lines(std::string_view bytes);

// "Tue, 07 May 2024 09:05:03 -0300"
std::string rfc5322Date(const std::tm &local, long utcOffsetSeconds);

} // namespace blat
