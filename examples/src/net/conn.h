/*
 * Declares an opaque connection: conn_listen() allocates it, reads and writes take it, and
 * conn_close() frees it.
 */
#ifndef NET_CONN_H
#define NET_CONN_H
#include <stddef.h>

#include "util/buffer.h"
struct conn;
struct conn *conn_listen(int port);
int conn_read_line(struct conn *conn, struct buffer *buf);
void conn_write(struct conn *conn, const char *data, size_t size);
void conn_close(struct conn *conn);
#endif
