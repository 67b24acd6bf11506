// What the page browsers are sent to: web addresses and "about:" pages as they are; the program's
// path texts of local pages as native paths.
#pragma once

#include <string>

std::string BrowserAddress(const std::string& address);
