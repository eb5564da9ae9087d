#include "unix_listener.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

namespace netplay_net {

int listen_unix(const std::string& path, int backlog) {
    unlink(path.c_str());
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    std::snprintf(u.sun_path, sizeof u.sun_path, "%s", path.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0 || listen(s, backlog) != 0) {
        close(s);
        return -1;
    }
    return s;
}

}  // namespace netplay_net
