/* A tiny echo server: reads lines from a client and sends them back. */
#include <stdio.h>
#include <stdlib.h>

#include "net/conn.h"
#include "util/buffer.h"

int main(int argc, char **argv) {
  int port = argc > 1 ? atoi(argv[1]) : 7000;
  struct buffer *buf = buffer_new(4096);
  if (buf == NULL) {
    fprintf(stderr, "out of memory\n");
    return 1;
  }
  struct conn *conn = conn_listen(port);
  if (conn == NULL) {
    buffer_free(buf);
    return 1;
  }
  while (conn_read_line(conn, buf) > 0) {
    conn_write(conn, buffer_data(buf), buffer_size(buf));
    buffer_clear(buf);
  }
  conn_close(conn);
  buffer_free(buf);
  return 0;
}
