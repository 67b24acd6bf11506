// The status line of the UKey manager: what it says about the token's signing certificate.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

inline constexpr std::uint32_t kStatusGreen = 0xFF1AA50C;
inline constexpr std::uint32_t kStatusYellow = 0xFFD5DA3E;
// The rich edit ignores the alpha byte: this is red there.
inline constexpr std::uint32_t kStatusRed = 0xFF0000;

struct CertStatusLine {
    std::string text;
    std::uint32_t colour = 0;
    bool offerRenewal = false;  // the certificate ends soon or has ended
};

// The status line for `signCert` (DER) at `now`, with `delayDays` as the warning period; nullopt
// for an empty certificate (the line is then left as it is). A certificate whose end has passed
// reads as expired even within its last day; otherwise the whole days left decide: at least
// `delayDays` is fine, fewer is the warning.
std::optional<CertStatusLine> CertStatusOf(const std::string& signCert, int delayDays, std::time_t now);
