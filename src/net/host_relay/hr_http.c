/* One HTTP request in flight to a router, moved on by each update. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/host_relay/hr_internal.h"

/* Carries one HTTP request over a non-blocking socket, with hr_now as the clock for its deadline.
   hr_http_start formats the request and begins the connection; repeated hr_http_step calls then
   move it through sending and receiving to HR_DONE or HR_FAILED. The socket is closed at the end,
   while the response stays for hr_http_body until the next start or free. */
uint64_t hr_now(const KNetHostRelayNetwork* net) {
    return net && net->now_ms ? net->now_ms(net->clock_context) : knet_os_monotonic_ms();
}

void hr_copy(char* out, size_t size, const char* text) {
    if (!out || !size) return;
    snprintf(out, size, "%s", text ? text : "");
}

void hr_http_close(HrHttp* h) { knet_os_socket_destroy(&h->socket); }

void hr_http_free(HrHttp* h) {
    hr_http_close(h);
    free(h->buffer);
    h->buffer = NULL;
    h->state = HR_IDLE;
}

int hr_http_start(HrHttp* h, const KNetHostRelayNetwork* net, const char* url, const char* method,
                  const char* action, const char* body, int timeout_ms) {
    hr_http_close(h);
    /* Set before anything can go wrong, so each early return leaves the request failed rather than
       in its previous state. */
    h->state = HR_FAILED;
    char host[128], path[512];
    uint16_t port;
    struct sockaddr_in to;
    if (knet_hr_http_split(url, host, sizeof host, &port, path, sizeof path) != 0) return -1;
    if (knet_os_resolve_sockaddr(host, port, &to) != 0) return -1;
    /* The buffer outlives a request and is reused by the next one, such as the SOAP call that
       follows the description. */
    if (!h->buffer && !(h->buffer = (char*)malloc(HR_RESPONSE_SIZE))) return -1;
    int n;
    if (body)
        n = snprintf(h->request, sizeof h->request,
                     "%s %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: brinewell\r\nContent-Type: text/xml; "
                     "charset=\"utf-8\"\r\nSOAPAction: \"%s\"\r\nContent-Length: %u\r\nConnection: close\r\n\r\n%s",
                     method, path, host, (unsigned)port, action ? action : "", (unsigned)strlen(body), body);
    else
        n = snprintf(h->request, sizeof h->request,
                     "%s %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: brinewell\r\nAccept: text/xml\r\nConnection: "
                     "close\r\n\r\n",
                     method, path, host, (unsigned)port);
    /* snprintf returns the length it needed, so a request that would have been cut at 3072 bytes
       is refused here instead of sent. */
    if (n < 0 || (size_t)n >= sizeof h->request) return -1;
    h->request_length = (size_t)n;
    h->sent = 0;
    knet_http_response_init(&h->response, h->buffer, HR_RESPONSE_SIZE);
    h->status = 0;
    h->socket = knet_os_socket_create_stream(AF_INET);
    if (!knet_os_socket_valid(h->socket) || knet_os_set_nonblocking(h->socket) != 0) {
        hr_http_close(h);
        return -1;
    }
    const int c = knet_os_connect(h->socket, (const struct sockaddr*)&to, sizeof to);
    if (c < 0) {
        hr_http_close(h);
        return -1;
    }
    h->state = c == 0 ? HR_SENDING : HR_CONNECTING;
    /* One deadline covers connecting, sending and receiving together; progress does not extend it. */
    h->deadline = hr_now(net) + (uint64_t)timeout_ms;
    return 0;
}

/* Only a complete response yields HR_DONE and a status; the buffer is kept so the body can still
   be read. */
static int finish(HrHttp* h, int answer_state) {
    hr_http_close(h);
    if (answer_state == KNET_HTTP_COMPLETE) {
        h->status = h->response.status;
        h->state = HR_DONE;
    } else {
        h->state = HR_FAILED;
    }
    return h->state;
}

int hr_http_step(HrHttp* h, const KNetHostRelayNetwork* net) {
    /* The three stages are separate tests, not alternatives, so a single call can connect, send
       and start to receive. */
    if (h->state == HR_CONNECTING) {
        const int c = knet_os_connect_finish(h->socket, 0);
        if (c < 0) return finish(h, KNET_HTTP_FAILED);
        if (c > 0) h->state = HR_SENDING;
    }
    if (h->state == HR_SENDING) {
        while (h->sent < h->request_length) {
            int wb = 0;
            const int n = knet_os_send(h->socket, h->request + h->sent, h->request_length - h->sent, &wb);
            /* The count in sent is kept, so the next call resumes at the first unsent byte. */
            if (n < 0 && wb) break;
            if (n < 0) return finish(h, KNET_HTTP_FAILED);
            h->sent += (size_t)n;
        }
        if (h->sent == h->request_length) h->state = HR_RECEIVING;
    }
    if (h->state == HR_RECEIVING) {
        for (;;) {
            size_t room;
            char* at = knet_http_response_space(&h->response, &room);
            if (!at) return finish(h, h->response.state);
            int wb = 0;
            const int n = knet_os_recv(h->socket, at, room, &wb);
            if (n < 0 && wb) break;
            /* A closed connection or an error lets the response parser decide whether what has
               arrived is a whole answer. */
            if (n <= 0) return finish(h, knet_http_response_end(&h->response));
            if (knet_http_response_received(&h->response, (size_t)n) != KNET_HTTP_MORE)
                return finish(h, h->response.state);
        }
    }
    /* Checked after the socket work, so data that is already waiting is used even when the call
       comes late. */
    if ((h->state == HR_CONNECTING || h->state == HR_SENDING || h->state == HR_RECEIVING) &&
        hr_now(net) >= h->deadline)
        return finish(h, knet_http_response_end(&h->response));
    return h->state;
}

const char* hr_http_body(const HrHttp* h, size_t* length) {
    return knet_http_response_body(&h->response, length);
}
