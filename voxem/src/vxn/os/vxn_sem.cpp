#include "voxem/src/vxn/os/vxn_sem.h"

#include <cerrno>
#include <ctime>

void vxn_sem_init(vxn_sem *s) { sem_init(&s->sem, 0, 0); }

void vxn_sem_destroy(vxn_sem *s) { sem_destroy(&s->sem); }

void vxn_sem_post(vxn_sem *s) { sem_post(&s->sem); }

int vxn_sem_trywait(vxn_sem *s) { return sem_trywait(&s->sem); }

int vxn_sem_wait_for(vxn_sem *s, int timeout_ms, const vxn_deadline *deadline) {
  int r;
  if (timeout_ms < 0) {
    while ((r = sem_wait(&s->sem)) != 0 && errno == EINTR) {
    }
  } else if (timeout_ms == 0) {
    r = sem_trywait(&s->sem);
    if (r != 0 && errno == EAGAIN) errno = ETIMEDOUT;
  } else {
    while ((r = sem_timedwait(&s->sem, &deadline->at)) != 0 && errno == EINTR) {
    }
  }
  return r;
}

vxn_deadline vxn_deadline_after(int timeout_ms) {
  vxn_deadline d;
  clock_gettime(CLOCK_REALTIME, &d.at);
  if (timeout_ms > 0) {
    d.at.tv_sec += timeout_ms / 1000;
    d.at.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (d.at.tv_nsec >= 1000000000L) {
      d.at.tv_sec++;
      d.at.tv_nsec -= 1000000000L;
    }
  }
  return d;
}
