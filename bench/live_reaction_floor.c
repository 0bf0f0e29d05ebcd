/* The floor of bench/live_reaction.py: the least a client can do to answer a closed candle with a signed order.
 * One websocket to the market-data service, one keep-alive HTTP connection to the Bybit account, blocking reads,
 * HMAC-SHA256 from OpenSSL, no JSON library: a closed candle is a text frame holding "confirm":"true", and its
 * order's quantity names it as bench/live_reaction.py expects (0.001 times its minute number modulo TAGS, plus one).
 *
 *   live_reaction_floor WS_PORT BYBIT_PORT API_KEY API_SECRET DS_KEY DS_SECRET TOPIC WARM_UP TOTAL TAGS
 *
 * Prints "ack" after each warm-up order and, after the last one, {"cpu":s,"wall":s,"stamps":[]}. */
#define _GNU_SOURCE /* memmem */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

struct reader {
  int fd;
  unsigned char data[1 << 16];
  size_t begin, end;
};

static void fail(const char* what) {
  perror(what);
  exit(1);
}

static int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) fail("connect");
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

static void write_all(int fd, const void* data, size_t size) {
  const char* at = data;
  while (size > 0) {
    ssize_t written = write(fd, at, size);
    if (written <= 0) fail("write");
    at += written;
    size -= (size_t)written;
  }
}

/* Makes at least `want` bytes readable from r->data + r->begin. */
static void fill(struct reader* r, size_t want) {
  if (r->end - r->begin >= want) return;
  if (r->begin > 0) {
    memmove(r->data, r->data + r->begin, r->end - r->begin);
    r->end -= r->begin;
    r->begin = 0;
  }
  if (want > sizeof r->data) {
    fprintf(stderr, "message too long\n");
    exit(1);
  }
  while (r->end < want) {
    ssize_t got = read(r->fd, r->data + r->end, sizeof r->data - r->end);
    if (got <= 0) fail("read");
    r->end += (size_t)got;
  }
}

/* The HTTP head up to its blank line; returns its length (the head stays at r->data + r->begin). */
static size_t read_head(struct reader* r) {
  for (size_t want = 4;; ++want) {
    fill(r, want);
    if (memcmp(r->data + r->begin + want - 4, "\r\n\r\n", 4) == 0) return want;
  }
}

static size_t content_length(const unsigned char* head, size_t size) {
  const char* name = "\r\ncontent-length:";
  size_t length = strlen(name);
  for (size_t i = 0; i + length < size; ++i)
    if (strncasecmp((const char*)head + i, name, length) == 0) return strtoul((const char*)head + i + length, 0, 10);
  return 0;
}

static void send_frame(int fd, const char* text) {
  size_t size = strlen(text);
  unsigned char head[8] = {0x81};
  size_t head_size;
  if (size < 126) {
    head[1] = 0x80 | (unsigned char)size;
    head_size = 2;
  } else {
    head[1] = 0x80 | 126;
    head[2] = (unsigned char)(size >> 8);
    head[3] = (unsigned char)size;
    head_size = 4;
  }
  /* A zero mask leaves the payload as it is. */
  memset(head + head_size, 0, 4);
  write_all(fd, head, head_size + 4);
  write_all(fd, text, size);
}

/* The next frame's opcode; its payload is at *payload (valid until the next read). */
static int read_frame(struct reader* r, const unsigned char** payload, size_t* size) {
  fill(r, 2);
  const unsigned char* head = r->data + r->begin;
  int opcode = head[0] & 0x0f;
  size_t length = head[1] & 0x7f, head_size = 2;
  if (length == 126) {
    fill(r, 4);
    head = r->data + r->begin;
    length = (size_t)head[2] << 8 | head[3];
    head_size = 4;
  } else if (length == 127) {
    fill(r, 10);
    head = r->data + r->begin;
    length = 0;
    for (int i = 2; i < 10; ++i) length = length << 8 | head[i];
    head_size = 10;
  }
  fill(r, head_size + length);
  *payload = r->data + r->begin + head_size;
  *size = length;
  r->begin += head_size + length;
  return opcode;
}

static double cpu_seconds(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

static double monotonic_seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 11) {
    fprintf(stderr, "usage: %s WS_PORT BYBIT_PORT API_KEY API_SECRET DS_KEY DS_SECRET TOPIC WARM_UP TOTAL TAGS\n",
            argv[0]);
    return 2;
  }
  const char *api_key = argv[3], *api_secret = argv[4], *topic = argv[7];
  int warm_up = atoi(argv[8]), total = atoi(argv[9]), tags = atoi(argv[10]);
  static struct reader ws, rest;
  ws.fd = connect_to(atoi(argv[1]));
  rest.fd = connect_to(atoi(argv[2]));
  char text[2048];
  int size = snprintf(text, sizeof text,
                      "GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                      argv[1]);
  write_all(ws.fd, text, (size_t)size);
  size_t head = read_head(&ws);
  if (memcmp(ws.data + ws.begin, "HTTP/1.1 101", 12) != 0) fail("websocket upgrade refused");
  ws.begin += head;
  snprintf(text, sizeof text, "{\"api_key\":\"%s\",\"api_secret\":\"%s\",\"topics\":[\"%s\"]}", argv[5], argv[6],
           topic);
  send_frame(ws.fd, text);

  char body[256], request[1024], signed_text[512], signature[65];
  unsigned char digest[32];
  double cpu = 0, wall = 0;
  for (int answered = 0; answered < total;) {
    const unsigned char* payload;
    size_t length;
    int opcode = read_frame(&ws, &payload, &length);
    if (opcode == 8) break;
    if (opcode != 1 || !memmem(payload, length, "\"confirm\":\"true\"", 16)) continue;
    const char* start = memmem(payload, length, "\"start\":\"", 9);
    if (start == NULL) continue;
    int tag = (int)(strtoll(start + 9, NULL, 10) / 60000 % tags) + 1;

    int body_size = snprintf(body, sizeof body,
                             "{\"category\":\"linear\",\"symbol\":\"BTCUSDT\",\"side\":\"Buy\",\"orderType\":\"Market\","
                             "\"qty\":\"%d.%03d\",\"orderLinkId\":\"c-%d\"}",
                             tag / 1000, tag % 1000, answered);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long stamp = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    int signed_size = snprintf(signed_text, sizeof signed_text, "%lld%s5000%s", stamp, api_key, body);
    unsigned int digest_size = 0;
    HMAC(EVP_sha256(), api_secret, (int)strlen(api_secret), (unsigned char*)signed_text, (size_t)signed_size, digest,
         &digest_size);
    for (unsigned int i = 0; i < digest_size; ++i) sprintf(signature + 2 * i, "%02x", digest[i]);
    int request_size = snprintf(request, sizeof request,
                                "POST /v5/order/create HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: "
                                "application/json\r\nX-BAPI-API-KEY: %s\r\nX-BAPI-TIMESTAMP: %lld\r\n"
                                "X-BAPI-RECV-WINDOW: 5000\r\nX-BAPI-SIGN: %s\r\nContent-Length: %d\r\n\r\n%s",
                                argv[2], api_key, stamp, signature, body_size, body);
    write_all(rest.fd, request, (size_t)request_size);

    size_t reply_head = read_head(&rest);
    size_t reply_length = content_length(rest.data + rest.begin, reply_head);
    fill(&rest, reply_head + reply_length);
    if (memcmp(rest.data + rest.begin, "HTTP/1.1 200", 12) != 0 ||
        !memmem(rest.data + rest.begin + reply_head, reply_length, "\"retCode\": 0", 12)) {
      fprintf(stderr, "order refused: %.*s\n", (int)(reply_head + reply_length), rest.data + rest.begin);
      return 1;
    }
    rest.begin += reply_head + reply_length;

    if (++answered <= warm_up) {
      printf("ack\n");
      fflush(stdout);
      if (answered == warm_up) cpu = cpu_seconds(), wall = monotonic_seconds();
    }
  }
  printf("{\"cpu\": %f, \"wall\": %f, \"stamps\": []}\n", cpu_seconds() - cpu, monotonic_seconds() - wall);
  return 0;
}
