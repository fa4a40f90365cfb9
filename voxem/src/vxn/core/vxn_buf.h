// Growable byte buffer shared by the library's layers.
#pragma once
#include <cstddef>

struct vxn_buf {
  int type;  // free for the owner (the websocket layer keeps an opcode here)
  size_t len;
  char *data;  // always NUL-terminated after len
  size_t cap;
  double factor;
};

vxn_buf *vxn_buf_new(size_t cap);
void vxn_buf_free(vxn_buf *buf);
// Appends n bytes; returns 0, or -1 when the buffer could not grow (nothing is appended).
int vxn_buf_append(vxn_buf *buf, const void *bytes, size_t n);
int vxn_buf_reserve(vxn_buf *buf, size_t cap);
void vxn_buf_reset(vxn_buf *buf);
// Removes the first n bytes.
void vxn_buf_consume(vxn_buf *buf, size_t n);
