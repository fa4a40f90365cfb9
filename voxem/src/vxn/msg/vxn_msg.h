// The engine's message queue: priority-ordered, with waits for a minimum priority.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "voxem/src/vxn/os/vxn_sem.h"

enum {
  VXN_MSG_START = 1,
  VXN_MSG_FEED = 2,
  VXN_MSG_STOP = 3,
  VXN_MSG_DELETE = 4,
  VXN_MSG_ERROR = 5,
  VXN_MSG_NET_ERROR = 6,
  VXN_MSG_CANCEL = 8,
  VXN_MSG_RESULT = 9,
  VXN_MSG_BINARY = 10,
  VXN_MSG_PARTIAL = 13,
  VXN_MSG_INTENSITY = 15,
  VXN_MSG_NK_CLEANUP = 17,
};

struct vxn_msg {
  // queue header
  int priority;
  vxn_sem *done;  // signalled when the receiver frees the message
  vxn_msg *next;
  // the message
  int32_t type;
  char id[64];
  int32_t length;
  unsigned char data[];
};

struct vxn_mq {
  vxn_msg *head;
  vxn_msg *tail;
  std::mutex mutex;
  vxn_sem count;
  vxn_sem prio;
  int awaited;  // the priority a receiver waits for, 0 when none
};

vxn_mq *vxn_mq_new();
void vxn_mq_free(vxn_mq *mq);
int vxn_msg_post(vxn_mq *mq, const void *data, int size, int type, const char *id, int priority);
// Posts and blocks until the receiver has freed the message.
int vxn_msg_send_to_mq_wait(vxn_mq *mq, const void *data, int size, int type, const char *id, int priority);
// Receives the head message (timeout_ms < 0 waits for ever, 0 only tries).
// Returns 0, or non-zero with errno set (ETIMEDOUT on time-out).
int vxn_mq_recv(vxn_mq *mq, vxn_msg **msg, int min_priority, int timeout_ms);
// Frees the messages at the head up to the first of a kept type (or all of
// them), in one step: a message posted meanwhile ahead of them is kept if
// its type is kept. Returns how many were dropped.
int vxn_mq_drop_until(vxn_mq *mq, std::initializer_list<int> kept_types);
// Frees a received message and releases a poster that waits for it.
void vxn_msg_free(vxn_msg *msg);
