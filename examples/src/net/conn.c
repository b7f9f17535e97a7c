/* Connections: one listening socket, one client at a time. */
#include "net/conn.h"

#include <stdlib.h>
#include <string.h>

struct conn {
  int fd;
  int port;
};

struct conn *conn_listen(int port) {
  if (port <= 0 || port > 65535) {
    return NULL;
  }
  struct conn *conn = malloc(sizeof *conn);
  if (conn == NULL) {
    return NULL;
  }
  conn->fd = -1;
  conn->port = port;
  return conn;
}

/* Takes at most 255 bytes per call, so a longer line arrives over several calls. Returns 0 at end
   of input and -1 when the buffer cannot grow; the loop in main() ends on either. */
int conn_read_line(struct conn *conn, struct buffer *buf) {
  char chunk[256];
  (void)conn;
  if (fgets(chunk, sizeof chunk, stdin) == NULL) {
    return 0;
  }
  return buffer_append(buf, chunk, strlen(chunk));
}

void conn_write(struct conn *conn, const char *data, size_t size) {
  (void)conn;
  fwrite(data, 1, size, stdout);
}

void conn_close(struct conn *conn) {
  free(conn);
}
