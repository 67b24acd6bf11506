// The site of a page, as the plug-in sessions are shared out at their cap.
//
// A page's Origin is too fine a unit: one registrable domain has as many sub-domains as its owner
// cares to make, each a separate Origin. A site is the scheme with the registrable domain (the
// public suffix plus one label, from the public suffix list), so "https://a.b.example.com:8443"
// and "https://example.com" are one site and "http://example.com" another. An IP address, a single
// label ("localhost") and a host that is itself a public suffix are sites of their own; so is a
// request without an Origin (a local program), and a text that is no scheme://host origin
// ("null") stands for itself.
#pragma once

#include <string>
#include <string_view>

std::string SiteOfOrigin(std::string_view origin);
