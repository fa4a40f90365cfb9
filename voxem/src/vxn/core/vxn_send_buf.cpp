#include "voxem/src/vxn/core/vxn_send_buf.h"

#include <cstdlib>
#include <cstring>

static vxn_send_block *_block_new() {
  vxn_send_block *b = static_cast<vxn_send_block *>(malloc(sizeof(vxn_send_block)));
  if (!b) return nullptr;
  b->next = nullptr;
  b->rpos = b->wpos = 0;
  b->end = static_cast<int>(sizeof(b->data));
  return b;
}

void vxn_send_buf_init(vxn_send_buf *sb) {
  sb->head = sb->tail = nullptr;
  sb->total = 0;
}

void vxn_send_buf_clear(vxn_send_buf *sb) {
  vxn_send_block *b = sb->head;
  while (b) {
    vxn_send_block *next = b->next;
    free(b);
    b = next;
  }
  vxn_send_buf_init(sb);
}

int vxn_send_buf_append(vxn_send_buf *sb, const void *bytes, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  while (n > 0) {
    if (!sb->tail || sb->tail->wpos == sb->tail->end) {
      vxn_send_block *b = _block_new();
      if (!b) return -1;
      if (sb->tail)
        sb->tail->next = b;
      else
        sb->head = b;
      sb->tail = b;
    }
    size_t room = static_cast<size_t>(sb->tail->end - sb->tail->wpos);
    size_t take = n < room ? n : room;
    memcpy(sb->tail->data + sb->tail->wpos, p, take);
    sb->tail->wpos += static_cast<int>(take);
    sb->total += take;
    p += take;
    n -= take;
  }
  return 0;
}

int vxn_send_buf_pop(vxn_send_buf *sb, void *dst, size_t n) {
  if (n > sb->total) return -1;
  unsigned char *out = static_cast<unsigned char *>(dst);
  while (n > 0) {
    vxn_send_block *b = sb->head;
    size_t avail = static_cast<size_t>(b->wpos - b->rpos);
    size_t take = n < avail ? n : avail;
    if (out) {
      memcpy(out, b->data + b->rpos, take);
      out += take;
    }
    b->rpos += static_cast<int>(take);
    sb->total -= take;
    n -= take;
    if (b->rpos == b->wpos) {
      if (b->next) {
        sb->head = b->next;
        free(b);
      } else {
        b->rpos = b->wpos = 0;  // the last block is rewound, not freed
      }
    }
  }
  return 0;
}

const unsigned char *vxn_send_buf_front(const vxn_send_buf *sb, size_t *n) {
  if (!sb->head || sb->total == 0) {
    *n = 0;
    return nullptr;
  }
  *n = static_cast<size_t>(sb->head->wpos - sb->head->rpos);
  return sb->head->data + sb->head->rpos;
}
