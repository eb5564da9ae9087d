/* Texts of the router exchanges: SSDP answers, URLs, the device
 * description's XML, SOAP bodies and the kernel's route table. Every read
 * stays inside the given length. */
#include <stdio.h>
#include <string.h>

#include "net/host_relay/knet_host_relay.h"

/* Parses and builds the texts and packets used to find a router and ask it for a port mapping,
   with no network calls of its own. An SSDP answer yields a URL that knet_hr_http_split can take
   apart; a device description yields a control URL and a service type, which a SOAP body then
   names. The XML helpers are plain scans, not a validating parser. No state is kept between calls. */
static int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

/* n must not exceed the readable bytes at from, since no NUL is looked for there. With size 4 and
   n 6, three bytes and the NUL are written. */
static void copy_cut(char* out, size_t size, const char* from, size_t n) {
    if (!out || !size) return;
    if (n > size - 1) n = size - 1;
    memcpy(out, from, n);
    out[n] = 0;
}

int knet_hr_ssdp_location(const char* answer, size_t length, char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (!answer || !out || size < 2) return -1;
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && answer[end] != '\n') ++end;
        const char* line = answer + at;
        const size_t n = end - at;
        if (n >= 9 && line[8] == ':') {
            size_t i = 0;
            while (i < 8 && lower((unsigned char)line[i]) == "location"[i]) ++i;
            if (i == 8) {
                size_t v = 9, e = n;
                while (v < e && (line[v] == ' ' || line[v] == '\t')) ++v;
                while (e > v && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r')) --e;
                if (e == v) return -1;
                copy_cut(out, size < 512 ? size : 512, line + v, e - v);
                return 0;
            }
        }
        at = end + 1;
    }
    return -1;
}

/* Finds the element <name> or <prefix:name> in [0, length); the offset of
 * its text, or -1. */
static long find_element(const char* xml, size_t length, const char* name, size_t from) {
    const size_t nl = strlen(name);
    for (size_t i = from; i < length; ++i) {
        if (xml[i] != '<') continue;
        /* For a closing tag j stops at once on the slash, so the name is empty and cannot match. */
        size_t j = i + 1, start = j;
        while (j < length && xml[j] != '>' && xml[j] != ' ' && xml[j] != '/' && xml[j] != '<') ++j;
        if (j >= length) return -1;
        /* the tag's local name: after the last colon */
        size_t local = start;
        for (size_t k = start; k < j; ++k)
            if (xml[k] == ':') local = k + 1;
        /* Whole local names are compared: with the bracket at 0, the tag u:service has local 3 and
           j 10, giving the 7 letters of service, while serviceList has 11 and is passed over. */
        if (j - local != nl || memcmp(xml + local, name, nl) != 0) continue;
        while (j < length && xml[j] != '>') ++j;
        /* A self-closed element has no text, so the search goes on to the next one. */
        if (j >= length || xml[j - 1] == '/') continue;
        return (long)(j + 1);
    }
    return -1;
}

/* The offset of the closing tag </name> or </prefix:name> from `from` on;
 * length when there is none. */
static size_t find_close(const char* xml, size_t length, const char* name, size_t from) {
    const size_t nl = strlen(name);
    for (size_t i = from; i + 1 < length; ++i) {
        if (xml[i] != '<' || xml[i + 1] != '/') continue;
        size_t j = i + 2, local = j;
        while (j < length && xml[j] != '>' && xml[j] != '<') {
            if (xml[j] == ':') local = j + 1;
            ++j;
        }
        if (j < length && xml[j] == '>' && j - local == nl && memcmp(xml + local, name, nl) == 0) return i;
    }
    return length;
}

/* The text ends at the next closing tag of whatever name, so this suits elements without children.
   Entities are not decoded. An empty element returns 0 with an empty string, which is why
   knet_hr_igd_control_url also tests the first character. */
int knet_hr_xml_text(const char* xml, size_t length, const char* name, char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (!xml || !name || !name[0] || !out || !size) return -1;
    long t = find_element(xml, length, name, 0);
    if (t < 0) return -1;
    size_t end = (size_t)t;
    while (end + 1 < length && !(xml[end] == '<' && xml[end + 1] == '/')) ++end;
    if (end + 1 >= length) return -1;
    size_t a = (size_t)t, e = end;
    while (a < e && (xml[a] == ' ' || xml[a] == '\t' || xml[a] == '\r' || xml[a] == '\n')) ++a;
    while (e > a && (xml[e - 1] == ' ' || xml[e - 1] == '\t' || xml[e - 1] == '\r' || xml[e - 1] == '\n')) --e;
    copy_cut(out, size, xml + a, e - a);
    return 0;
}

int knet_hr_http_split(const char* url, char* host, size_t host_size, uint16_t* port, char* path,
                       size_t path_size) {
    if (!url || !host || !host_size || !port || !path || !path_size || strncmp(url, "http://", 7) != 0) return -1;
    const char* h = url + 7;
    size_t n = strcspn(h, ":/");
    if (n == 0 || n > 127 || n >= host_size) return -1;
    copy_cut(host, host_size, h, n);
    const char* p = h + n;
    unsigned long v = 80;
    if (*p == ':') {
        ++p;
        v = 0;
        if (*p < '0' || *p > '9') return -1;
        for (; *p >= '0' && *p <= '9'; ++p) {
            v = v * 10 + (unsigned long)(*p - '0');
            /* Checked after each digit, so a long run of digits cannot overflow v. */
            if (v > 65535) return -1;
        }
        if (v == 0) return -1;
    }
    if (*p && *p != '/') return -1;
    const char* rest = *p ? p : "/";
    /* Too long a path is refused, not cut, because a shortened path would ask for something else. */
    if (strlen(rest) > 511 || strlen(rest) >= path_size) return -1;
    copy_cut(path, path_size, rest, strlen(rest));
    *port = (uint16_t)v;
    return 0;
}

/* With a base of host gw and path /a/d.xml, the reference /c gives /c on gw, c gives /a/c, and a
   reference holding its own scheme is copied unchanged. Dot segments are left as they are. */
int knet_hr_absolute_url(const char* base, const char* ref, char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (!base || !ref || !ref[0] || !out || !size) return -1;
    int n;
    if (strstr(ref, "://")) {
        n = snprintf(out, size, "%s", ref);
    } else {
        const char* host = strstr(base, "://");
        if (!host) return -1;
        host += 3;
        const char* path = strchr(host, '/');
        size_t root = path ? (size_t)(path - base) : strlen(base);
        if (ref[0] == '/') {
            n = snprintf(out, size, "%.*s%s", (int)root, base, ref);
        } else {
            const char* last = strrchr(host, '/');
            size_t keep = last ? (size_t)(last - base) : root;
            n = snprintf(out, size, "%.*s/%s", (int)keep, base, ref);
        }
    }
    if (n < 0 || (size_t)n >= size) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

/* In order of preference: the search goes type by type, so a WANIPConnection:2 late in the
   document wins over a WANIPConnection:1 before it. */
static const char* const kServices[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

int knet_hr_igd_control_url(const char* xml, size_t length, const char* base_url, char* control, size_t control_size,
                            char* service, size_t service_size) {
    if (control && control_size) control[0] = 0;
    if (service && service_size) service[0] = 0;
    if (!xml || !base_url || !control || !service) return -1;
    char base[512];
    if (knet_hr_xml_text(xml, length, "URLBase", base, sizeof base) != 0 || !base[0])
        copy_cut(base, sizeof base, base_url, strlen(base_url));
    for (size_t s = 0; s < sizeof kServices / sizeof kServices[0]; ++s) {
        size_t at = 0;
        long open;
        while ((open = find_element(xml, length, "service", at)) >= 0) {
            const size_t end = find_close(xml, length, "service", (size_t)open);
            size_t block = end - (size_t)open;
            /* Lookups see at most 2047 bytes of a service; a field that is not closed within them
               counts as missing. */
            if (block > 2047) block = 2047;
            char type[128], url[512];
            if (knet_hr_xml_text(xml + open, block, "serviceType", type, sizeof type) == 0 &&
                strcmp(type, kServices[s]) == 0 &&
                knet_hr_xml_text(xml + open, block, "controlURL", url, sizeof url) == 0 && url[0]) {
                /* A matching service whose URL cannot be built ends the whole search, with service
                   still empty. */
                if (knet_hr_absolute_url(base, url, control, control_size) != 0) return -1;
                copy_cut(service, service_size, kServices[s], strlen(kServices[s]));
                return 0;
            }
            /* Continues behind this service; with no closing tag, end is length and the search for
               this type stops. */
            at = end > (size_t)open ? end : (size_t)open + 1;
        }
    }
    return -1;
}

/* Returns the body's length without the NUL. Names and values are inserted as given, so the caller
   must pass text that is already valid inside XML. On failure out may hold a partial body. */
int knet_hr_soap_body(const char* action, const char* service, const char* const* names,
                      const char* const* values, int count, char* out, size_t size) {
    if (!action || !service || !out || !size || count < 0 || (count && (!names || !values))) return -1;
    size_t at = 0;
    int n = snprintf(out, size,
                     "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                     "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:%s xmlns:u=\"%s\">",
                     action, service);
    if (n < 0 || (size_t)n >= size) return -1;
    at = (size_t)n;
    for (int i = 0; i < count; ++i) {
        n = snprintf(out + at, size - at, "<%s>%s</%s>", names[i], values[i], names[i]);
        /* snprintf returns the length it wanted, not what it wrote; testing it before the addition
           keeps at below size, so size - at cannot wrap around. */
        if (n < 0 || (size_t)n >= size - at) return -1;
        at += (size_t)n;
    }
    n = snprintf(out + at, size - at, "</u:%s></s:Body></s:Envelope>\r\n", action);
    if (n < 0 || (size_t)n >= size - at) return -1;
    return (int)(at + (size_t)n);
}

int knet_hr_gateway_from_route(const char* text, size_t length, uint32_t* gateway) {
    if (!text || !gateway) return -1;
    size_t at = 0;
    int first = 1;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n') ++end;
        if (!first) {
            /* Iface Destination Gateway ...: words split by blanks */
            char words[3][32];
            int w = 0;
            size_t i = at;
            while (w < 3 && i < end) {
                while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
                size_t s = i;
                while (i < end && text[i] != ' ' && text[i] != '\t') ++i;
                if (i == s) break;
                copy_cut(words[w], sizeof words[w], text + s, i - s);
                ++w;
            }
            unsigned int dst, gw;
            char tail;
            /* The %c must find nothing, so all eight characters have to be hexadecimal: 0000000G
               gives a count of 2 and is refused. A zero gateway means a route without a next hop,
               which is skipped. */
            if (w == 3 && strlen(words[1]) == 8 && strlen(words[2]) == 8 &&
                sscanf(words[1], "%8x%c", &dst, &tail) == 1 && sscanf(words[2], "%8x%c", &gw, &tail) == 1 &&
                dst == 0 && gw != 0) {
                *gateway = (uint32_t)gw;
                return 0;
            }
        }
        first = 0;
        at = end + 1;
    }
    return -1;
}

int knet_hr_default_gateway(const char* route_path, char* out, size_t size) {
    if (out && size) out[0] = 0;
    /* Room for the longest dotted address, 15 characters, and the NUL. */
    if (!out || size < 16) return -1;
    FILE* f = fopen(route_path && route_path[0] ? route_path : "/proc/net/route", "re");
    if (!f) return -1;
    char text[8192];
    size_t n = fread(text, 1, sizeof text, f);
    fclose(f);
    uint32_t gw;
    if (knet_hr_gateway_from_route(text, n, &gw) != 0) return -1;
    /* The word already lies in memory in network order, so its bytes are read in place: on a
       little-endian machine 0100000A is stored as 10, 0, 0, 1. */
    const uint8_t* b = (const uint8_t*)&gw;
    snprintf(out, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return 0;
}

static uint32_t be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }

/* Unlike the gateway above, the address comes out as a host-order number with its first byte
   highest. Opcode 128 answers request 0, and a nonzero result code is a refusal. */
int knet_hr_natpmp_parse_address(const void* data, size_t length, uint32_t* address) {
    const uint8_t* d = (const uint8_t*)data;
    if (!d || !address || length < 12 || d[0] != 0 || d[1] != 128 || be16(d + 2) != 0) return -1;
    *address = be16(d + 8) << 16 | be16(d + 10);
    return 0;
}

/* The port at offset 10 is the one the router granted, which may differ from the one requested.
   Lifetime and internal port are not handed back. */
int knet_hr_natpmp_parse_mapping(const void* data, size_t length, uint16_t* external_port) {
    const uint8_t* d = (const uint8_t*)data;
    if (!d || !external_port || length < 16 || d[0] != 0 || d[1] != 129 || be16(d + 2) != 0) return -1;
    *external_port = (uint16_t)be16(d + 10);
    return 0;
}

/* Builds a UDP mapping request; lifetime is in seconds, and 0 asks for removal. Shifts put the
   high byte first on any machine: port 7777 becomes 0x1E, 0x61. */
void knet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime) {
    const uint8_t m[12] = {0,
                           1,
                           0,
                           0,
                           (uint8_t)(internal_port >> 8),
                           (uint8_t)internal_port,
                           (uint8_t)(external_port >> 8),
                           (uint8_t)external_port,
                           (uint8_t)(lifetime >> 24),
                           (uint8_t)(lifetime >> 16),
                           (uint8_t)(lifetime >> 8),
                           (uint8_t)lifetime};
    memcpy(out, m, sizeof m);
}
