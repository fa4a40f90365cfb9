/* voxem: scores spoken answers through the cloud speech-evaluation service.
 *
 * One engine scores one answer at a time: voxem_start, any number of
 * voxem_feed, voxem_stop; results arrive through the callback, on the
 * engine's own thread. Strings passed in are copied before a call returns;
 * the message given to the callback is valid only during the call. */
#ifndef VOXEM_H
#define VOXEM_H

#ifdef __cplusplus
extern "C" {
#endif

#define VOXEM_EXPORT __attribute__((visibility("default")))

/* type: 1 JSON text (NUL-terminated), 2 binary; size excludes the NUL. */
typedef int (*voxem_callback)(const void *usrdata, const char *id, int type, const void *message, int size);

struct voxem;

enum { VOXEM_OPT_VERSION = 1, VOXEM_OPT_MODULES = 2, VOXEM_OPT_TRAFFIC = 3 };

/* Returns null when cfg is null or rejected, or the engine cannot be made. */
VOXEM_EXPORT struct voxem *voxem_new(const char *cfg);
VOXEM_EXPORT int voxem_delete(struct voxem *engine);
/* id: a caller buffer of 64 bytes that receives the evaluation id. */
VOXEM_EXPORT int voxem_start(struct voxem *engine, const char *param, char *id, voxem_callback callback,
                             const void *usrdata);
VOXEM_EXPORT int voxem_feed(struct voxem *engine, const void *data, int size);
VOXEM_EXPORT int voxem_stop(struct voxem *engine);
/* Blocks until the engine has dropped the evaluation; never call it from the callback. */
VOXEM_EXPORT int voxem_cancel(struct voxem *engine);
VOXEM_EXPORT int voxem_opt(struct voxem *engine, int opt, char *buf, int size);
/* id: a caller buffer of at least 64 bytes. */
VOXEM_EXPORT int voxem_get_device_id(char *id);

#ifdef __cplusplus
}
#endif

#endif
