#pragma once
// Domain names to ASCII, as the URL Standard's host parser asks: UTS #46 processing with the
// standard's flags (nontransitional; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off;
// CheckBidi and CheckJoiners on), from tables generated out of Unicode's IDNA mapping table and
// character data.

#include <optional>
#include <string>
#include <string_view>

namespace url {

// The URL Standard's "domain to ASCII" with beStrict false: `domain` (UTF-8, already
// percent-decoded) mapped, normalized to NFC, split into labels, each label checked and written
// in Punycode with "xn--" when it is not ASCII. nullopt when a check fails or the result is empty.
// An ASCII domain with no label starting "xn--" is only lower-cased.
//
// An invalid UTF-8 sequence reads as U+FFFD, which fails. No length limit applies. A result can
// still hold code points the host parser forbids (space, '%', '/', ...), UseSTD3ASCIIRules being
// off. The Bidi check allows one thing beyond UTS #46: an ASCII label of letters, digits and
// hyphens that starts with a digit may stand before every right-to-left label ("1.<Arabic>"),
// a case RFC 5893 names safe and the URL Standard's tests accept.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace url
