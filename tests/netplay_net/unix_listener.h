// A listening Unix stream socket for the tests' signal routers.
#pragma once

#include <string>

namespace netplay_net {

// Removes a stale socket file, binds and listens; the socket or -1.
int listen_unix(const std::string& path, int backlog = 8);

}  // namespace netplay_net
