// What the support trace may say of addresses and proxies: never user information, a password,
// a query string or a fragment, which can carry tokens and signed-download secrets.
#pragma once

#include <string>

// The address as scheme://host[:port]/path, with "?[query removed]" in place of a query.
std::string addressForTrace(const std::string& address);

// The host and port of the address ("example.com:8080"), without user information.
std::string hostForTrace(const std::string& address);

// A proxy as libcurl or the system names it ("host:port", "http://user:password@host:port", or
// a variable's "name=value"), without its credentials.
std::string proxyForTrace(const std::string& proxy);
