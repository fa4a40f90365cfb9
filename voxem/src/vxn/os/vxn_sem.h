// Counting semaphores, for the message queues and the waits on a message.
#pragma once
#include <semaphore.h>

struct vxn_sem {
  sem_t sem;
};

// A point in time that timed waits end at.
struct vxn_deadline {
  struct timespec at;
};

void vxn_sem_init(vxn_sem *s);
void vxn_sem_destroy(vxn_sem *s);
void vxn_sem_post(vxn_sem *s);
// 0 when taken without waiting; otherwise -1 with errno EAGAIN.
int vxn_sem_trywait(vxn_sem *s);
// Waits: without a limit for a negative timeout_ms, not at all for 0 (errno
// ETIMEDOUT when there was nothing to take), else until the deadline. 0 when
// taken, -1 with errno otherwise.
int vxn_sem_wait_for(vxn_sem *s, int timeout_ms, const vxn_deadline *deadline);
// The moment timeout_ms from now.
vxn_deadline vxn_deadline_after(int timeout_ms);
