#include "voxem/src/vxn/msg/vxn_msg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

vxn_mq *vxn_mq_new() {
  vxn_mq *mq = new (std::nothrow) vxn_mq;
  if (!mq) return nullptr;
  mq->head = mq->tail = nullptr;
  mq->awaited = 0;
  vxn_sem_init(&mq->count);
  vxn_sem_init(&mq->prio);
  return mq;
}

void vxn_mq_free(vxn_mq *mq) {
  if (!mq) return;
  vxn_msg *m = mq->head;
  while (m) {
    vxn_msg *next = m->next;
    vxn_msg_free(m);
    m = next;
  }
  vxn_sem_destroy(&mq->count);
  vxn_sem_destroy(&mq->prio);
  delete mq;
}

static vxn_msg *_msg_make(const void *data, int size, int type, const char *id, int priority) {
  if (size < 0) size = 0;
  vxn_msg *m = static_cast<vxn_msg *>(malloc(sizeof(vxn_msg) + size + 1));
  if (!m) return nullptr;
  m->priority = priority < 0 ? 0 : priority;
  m->done = nullptr;
  m->next = nullptr;
  m->type = type;
  memset(m->id, 0, sizeof m->id);
  if (id) strncpy(m->id, id, sizeof m->id - 1);
  m->length = size;
  if (size && data) memcpy(m->data, data, size);
  m->data[size] = 0;
  return m;
}

static void _mq_insert(vxn_mq *mq, vxn_msg *m) {
  {
    std::lock_guard<std::mutex> lock(mq->mutex);
    if (m->priority == 0 || !mq->head) {
      if (mq->tail)
        mq->tail->next = m;
      else
        mq->head = m;
      mq->tail = m;
    } else {
      // before the first message of lower priority
      vxn_msg **link = &mq->head;
      while (*link && (*link)->priority >= m->priority) link = &(*link)->next;
      m->next = *link;
      *link = m;
      if (!m->next) mq->tail = m;
    }
    if (mq->awaited > 0 && m->priority >= mq->awaited) vxn_sem_post(&mq->prio);
    // Counted under the lock, so the count never lags behind the list
    // that vxn_mq_drop_until takes messages from.
    vxn_sem_post(&mq->count);
  }
}

int vxn_msg_post(vxn_mq *mq, const void *data, int size, int type, const char *id, int priority) {
  if (!mq) return -1;
  vxn_msg *m = _msg_make(data, size, type, id, priority);
  if (!m) return -1;
  _mq_insert(mq, m);
  return 0;
}

int vxn_msg_send_to_mq_wait(vxn_mq *mq, const void *data, int size, int type, const char *id, int priority) {
  if (!mq) return -1;
  vxn_msg *m = _msg_make(data, size, type, id, priority);
  if (!m) return -1;
  vxn_sem done;
  vxn_sem_init(&done);
  m->done = &done;
  _mq_insert(mq, m);
  vxn_sem_wait_for(&done, -1, nullptr);
  vxn_sem_destroy(&done);
  return 0;
}

int vxn_mq_recv(vxn_mq *mq, vxn_msg **msg, int min_priority, int timeout_ms) {
  *msg = nullptr;
  const vxn_deadline deadline = vxn_deadline_after(timeout_ms);
  if (min_priority > 0) {
    {
      std::lock_guard<std::mutex> lock(mq->mutex);
      if (mq->head && mq->head->priority >= min_priority)
        vxn_sem_post(&mq->prio);
      else
        mq->awaited = min_priority;
    }
    if (vxn_sem_wait_for(&mq->prio, timeout_ms, &deadline) != 0) {
      int err = errno;
      std::lock_guard<std::mutex> lock(mq->mutex);
      mq->awaited = 0;
      while (vxn_sem_trywait(&mq->prio) == 0) {
      }
      errno = err;
      return -1;
    }
  }
  if (vxn_sem_wait_for(&mq->count, timeout_ms, &deadline) != 0) return -1;
  std::lock_guard<std::mutex> lock(mq->mutex);
  vxn_msg *m = mq->head;
  if (m) {
    mq->head = m->next;
    if (!mq->head) mq->tail = nullptr;
    m->next = nullptr;
  }
  if (mq->awaited > 0 || min_priority > 0) {
    mq->awaited = 0;
    while (vxn_sem_trywait(&mq->prio) == 0) {
    }
  }
  *msg = m;
  return 0;
}

int vxn_mq_drop_until(vxn_mq *mq, std::initializer_list<int> kept_types) {
  vxn_msg *dropped = nullptr;
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(mq->mutex);
    while (vxn_msg *m = mq->head) {
      bool kept = false;
      for (int type : kept_types) kept = kept || m->type == type;
      if (kept || vxn_sem_trywait(&mq->count) != 0) break;
      mq->head = m->next;
      if (!mq->head) mq->tail = nullptr;
      m->next = dropped;
      dropped = m;
      n++;
    }
  }
  // freed outside the lock: freeing wakes a poster that waits for its message
  while (dropped) {
    vxn_msg *next = dropped->next;
    vxn_msg_free(dropped);
    dropped = next;
  }
  return n;
}

void vxn_msg_free(vxn_msg *msg) {
  if (!msg) return;
  vxn_sem *done = msg->done;
  free(msg);
  if (done) vxn_sem_post(done);
}
