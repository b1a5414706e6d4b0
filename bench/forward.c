// A plain TCP forwarder, the least that anything standing between a client
// and the model server can do: one thread per direction, each a blocking
// recv and a send, no parsing. bench/real-chat.sh puts it where the chat
// relay stands, so the relay's figure can be read against the cost of the
// extra hop itself.
//
//   forward <upstream-port>     prints the port it listens on, then serves
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static int upstreamPort;

struct Pump {
  int from, to;
};

static void *pump(void *arg) {
  struct Pump *p = arg;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(p->from, buf, sizeof buf, 0);
    if (n <= 0) break;
    for (ssize_t sent = 0; sent < n;) {
      ssize_t k = send(p->to, buf + sent, (size_t)(n - sent), MSG_NOSIGNAL);
      if (k <= 0) goto done;
      sent += k;
    }
  }
done:
  shutdown(p->to, SHUT_WR);
  return NULL;
}

static void *serve(void *arg) {
  int client = (int)(long)arg;
  int up = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)upstreamPort),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  int one = 1;
  if (connect(up, (struct sockaddr *)&a, sizeof a) == 0) {
    setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct Pump there = {client, up}, back = {up, client};
    pthread_t t;
    pthread_create(&t, NULL, pump, &there);
    pump(&back);
    pthread_join(t, NULL);
  }
  close(up);
  close(client);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: forward <upstream-port>\n");
    return 2;
  }
  upstreamPort = atoi(argv[1]);
  int l = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t len = sizeof a;
  if (bind(l, (struct sockaddr *)&a, sizeof a) != 0 || listen(l, 16) != 0 ||
      getsockname(l, (struct sockaddr *)&a, &len) != 0) {
    perror("forward");
    return 1;
  }
  printf("%d\n", ntohs(a.sin_port));
  fflush(stdout);
  for (;;) {
    int c = accept(l, NULL, NULL);
    if (c < 0) continue;
    pthread_t t;
    pthread_create(&t, NULL, serve, (void *)(long)c);
    pthread_detach(t);
  }
}
