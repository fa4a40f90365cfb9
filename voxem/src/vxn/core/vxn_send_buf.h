// Chain of 4 KB blocks holding bytes a socket could not take yet.
#pragma once
#include <cstddef>

enum { VXN_SEND_BLOCK_SIZE = 4096, VXN_SEND_BLOCK_HEADER = 16 };

struct vxn_send_block {
  vxn_send_block *next;
  int rpos;
  int wpos;
  int end;
  unsigned char data[VXN_SEND_BLOCK_SIZE - VXN_SEND_BLOCK_HEADER];
};

struct vxn_send_buf {
  vxn_send_block *head;
  vxn_send_block *tail;  // the block being written
  size_t total;
};

void vxn_send_buf_init(vxn_send_buf *sb);
void vxn_send_buf_clear(vxn_send_buf *sb);
int vxn_send_buf_append(vxn_send_buf *sb, const void *bytes, size_t n);
// Removes n bytes from the front, copying them to dst when given; -1 when fewer are held.
int vxn_send_buf_pop(vxn_send_buf *sb, void *dst, size_t n);
// Contiguous readable bytes at the front (the first block).
const unsigned char *vxn_send_buf_front(const vxn_send_buf *sb, size_t *n);
