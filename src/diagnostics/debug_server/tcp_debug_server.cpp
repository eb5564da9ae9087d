#include "diagnostics/debug_server/tcp_debug_server.h"

#include <cctype>
#include <cstdio>

#include "diagnostics/debug_server/request_text.h"
#include "platform/loopback_listener.h"
#include "platform/monotonic_clock.h"

namespace oxbow::debug {

namespace {

constexpr const char kLineTooLong[] = "{\"ok\":false,\"error\":\"line too long\"}\n";

bool starts_with_nocase(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

}  // namespace

bool looks_like_http(std::string_view line) {
    static constexpr std::string_view kStarts[] = {"GET ",    "POST ",  "PUT ",     "HEAD ",  "OPTIONS ",
                                                   "DELETE ", "PATCH ", "CONNECT ", "TRACE ", "Host:"};
    for (const auto word : kStarts)
        if (starts_with_nocase(line, word)) return true;
    return line.find(" HTTP/1.") != std::string_view::npos || line.find(" HTTP/2") != std::string_view::npos;
}

bool token_matches(std::string_view line, std::string_view token) {
    std::string given;
    if (!extract_string(line, "\"token\"", given)) return false;
    unsigned diff = given.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(token[i]) ^ static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    return diff == 0;
}

std::string TcpDebugServer::execute(const Context& context, std::string_view line) {
    std::string reply;
    bool quit = false;
    dispatch(context, line, reply, quit);
    return reply;
}

void TcpDebugServer::serve(int client, const Context& context, bool& quit) {
    std::string pending;
    std::string reply;
    char chunk[kChunk];
    bool first_line = true;
    const std::int64_t deadline = platform_monotonic_ns() + static_cast<std::int64_t>(first_line_ms_) * 1000000;
    for (;;) {
        if (first_line) {
            const std::int64_t left_ms = (deadline - platform_monotonic_ns()) / 1000000;
            if (left_ms <= 0 || loopback_wait_readable(client, static_cast<int>(left_ms)) <= 0) return;
        }
        const long got = loopback_recv(client, chunk, sizeof chunk);
        if (got <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(got));
        // A web page that reaches the port sends a request header first.
        if (first_line && looks_like_http(pending)) return;
        std::size_t consumed = 0;
        for (;;) {
            const std::size_t lf = pending.find('\n', consumed);
            if (lf == std::string::npos) break;
            std::string_view line(pending.data() + consumed, lf - consumed);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            consumed = lf + 1;
            if (first_line && looks_like_http(line)) return;
            first_line = false;
            if (!context.token.empty() && !token_matches(line, context.token)) {
                // Whoever lacks the token gets one answer and the door.
                emit_error(reply, "missing or wrong token");
                reply.push_back('\n');
                (void)loopback_send_all(client, reply.data(), reply.size());
                return;
            }
            if (context.forward) {
                reply = context.forward(std::string(line));
                if (line.find("\"quit\"") != std::string_view::npos) quit = true;
            } else {
                dispatch(context, line, reply, quit);
            }
            reply.push_back('\n');
            if (loopback_send_all(client, reply.data(), reply.size()) != 0) return;
            if (quit) return;
        }
        pending.erase(0, consumed);
        if (pending.size() > kMaxPending) {
            (void)loopback_send_all(client, kLineTooLong, sizeof kLineTooLong - 1);
            return;
        }
    }
}

bool TcpDebugServer::run(int port, const Context& context) {
    int stage = LOOPBACK_OK;
    const int listener = loopback_listen(port, 1, &stage);
    if (listener < 0) {
        if (stage == LOOPBACK_SOCKET_FAILED) std::fprintf(stderr, "tcp_debug_server: socket() failed\n");
        else if (stage == LOOPBACK_BIND_FAILED) std::fprintf(stderr, "tcp_debug_server: bind 127.0.0.1:%d failed\n", port);
        else std::fprintf(stderr, "tcp_debug_server: listen failed\n");
        return false;
    }
    const int listener6 = loopback_listen6(port, 1);
    std::printf("native: tcp_debug_server listening on 127.0.0.1:%d\n", port);
    if (listener6 >= 0) std::printf("native: tcp_debug_server also listening on [::1]:%d\n", port);
    std::fflush(stdout);
    listener_.exchange(listener);
    listener6_.exchange(listener6);
    if (stop_.load()) close_listeners();
    bool quit = false;
    while (!stop_.load() && !quit) {
        const int l = listener_.load();
        if (l < 0) break;
        const int client = loopback_accept(l, listener6_.load());
        if (client < 0) {
            if (stop_.load()) break;
            continue;
        }
        client_.exchange(client);
        // A stop that came while accepting must not leave this client served.
        if (!stop_.load()) serve(client, context, quit);
        const int mine = client_.exchange(-1);
        if (mine >= 0) loopback_close(mine);
    }
    close_listeners();
    return true;
}

void TcpDebugServer::close_listeners() {
    for (std::atomic<int>* slot : {&listener_, &listener6_}) {
        const int mine = slot->exchange(-1);
        if (mine >= 0) {
            loopback_shutdown(mine);
            loopback_close(mine);
        }
    }
}

void TcpDebugServer::stop() {
    stop_.exchange(true);
    const int client = client_.load();
    if (client >= 0) loopback_shutdown(client);
    close_listeners();
}

}  // namespace oxbow::debug
