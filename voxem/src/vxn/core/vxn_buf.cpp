#include "voxem/src/vxn/core/vxn_buf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

vxn_buf *vxn_buf_new(size_t cap) {
  vxn_buf *buf = static_cast<vxn_buf *>(calloc(1, sizeof(vxn_buf)));
  if (!buf) return nullptr;
  if (cap < 16) cap = 16;
  buf->data = static_cast<char *>(calloc(cap + 1, 1));
  if (!buf->data) {
    free(buf);
    return nullptr;
  }
  buf->cap = cap;
  buf->factor = 2.0;
  return buf;
}

void vxn_buf_free(vxn_buf *buf) {
  if (!buf) return;
  free(buf->data);
  free(buf);
}

int vxn_buf_reserve(vxn_buf *buf, size_t cap) {
  if (cap <= buf->cap) return 0;
  char *grown = static_cast<char *>(realloc(buf->data, cap + 1));
  if (!grown) return -1;
  buf->data = grown;
  buf->cap = cap;
  return 0;
}

int vxn_buf_append(vxn_buf *buf, const void *bytes, size_t n) {
  if (buf->len + n > buf->cap) {
    size_t want = static_cast<size_t>(buf->cap * buf->factor);
    if (want < buf->len + n) want = buf->len + n;
    if (vxn_buf_reserve(buf, want) != 0) {
      printf("vxn_buf_append to expand error!\n");
      return -1;
    }
  }
  if (n) memcpy(buf->data + buf->len, bytes, n);
  buf->len += n;
  buf->data[buf->len] = '\0';
  return 0;
}

void vxn_buf_reset(vxn_buf *buf) {
  buf->len = 0;
  buf->data[0] = '\0';
}

void vxn_buf_consume(vxn_buf *buf, size_t n) {
  if (n >= buf->len) {
    vxn_buf_reset(buf);
    return;
  }
  memmove(buf->data, buf->data + n, buf->len - n);
  buf->len -= n;
  buf->data[buf->len] = '\0';
}
