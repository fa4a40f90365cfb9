// The Java binding: natives of the class VoxEm.
#include "voxem/src/sdk/voxem.h"
#include "voxem/src/vxn/core/vxn_log.h"

#include <cstring>
#include <jni.h>

namespace {
const char *const kClassName = "com/vudaze/voxem/VoxEm";
// Kept because a JNIEnv is valid only on its own thread; native_callback uses this to get one for
// the engine's thread. JNI_OnLoad sets it before it registers the natives.
JavaVM *g_vm = nullptr;

// Gives the smaller of size and the array's length, a null array counting as length 0: size 100 on
// a 64-byte array gives 64. A negative size comes back unchanged.
jint clamp_to_array(JNIEnv *env, jbyteArray array, jint size) {
  jint len = array ? env->GetArrayLength(array) : 0;
  return size < len ? size : len;
}

// Writes no NUL and leaves the bytes after the text as they were, so the Java side can find the
// end only in an array it zeroed.
void copy_text_to_array(JNIEnv *env, jbyteArray array, const char *text) {
  if (!array) return;
  jint n = clamp_to_array(env, array, static_cast<jint>(strlen(text)));
  env->SetByteArrayRegion(array, 0, n, reinterpret_cast<const jbyte *>(text));
}

// usrdata is the global reference made by j_start. The engine's thread is a native one, so it is
// attached to the VM for the call and detached afterwards; -1 is returned when attaching fails or
// run is not found.
int native_callback(const void *usrdata, const char *id, int type, const void *message, int size) {
  JNIEnv *env = nullptr;
  if (!g_vm || g_vm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr) != JNI_OK) return -1;
  jobject target = static_cast<jobject>(const_cast<void *>(usrdata));
  jclass cls = env->GetObjectClass(target);
  jmethodID run = env->GetMethodID(cls, "run", "([BI[BI)I");
  int result = -1;
  if (!run) {
    // GetMethodID has left an exception pending, which must be cleared before further JNI calls.
    env->ExceptionClear();
    vxn_log(" jmid can not find!");
  } else {
    jsize id_len = static_cast<jsize>(strlen(id));
    jbyteArray jid = env->NewByteArray(id_len);
    env->SetByteArrayRegion(jid, 0, id_len, reinterpret_cast<const jbyte *>(id));
    jbyteArray jmsg = env->NewByteArray(size);
    env->SetByteArrayRegion(jmsg, 0, size, static_cast<const jbyte *>(message));
    result = env->CallIntMethod(target, run, jid, type, jmsg, size);
    env->DeleteLocalRef(jid);
    env->DeleteLocalRef(jmsg);
  }
  env->DeleteLocalRef(cls);
  g_vm->DetachCurrentThread();
  return result;
}

jint j_get_device_id(JNIEnv *env, jclass, jbyteArray id, jobject) {
  char buf[64] = "";
  int r = voxem_get_device_id(buf);
  if (r == 0) copy_text_to_array(env, id, buf);
  return r;
}

jlong j_new(JNIEnv *env, jclass, jstring cfg, jobject) {
  if (!cfg) return 0;
  const char *text = env->GetStringUTFChars(cfg, nullptr);
  struct voxem *engine = voxem_new(text);
  env->ReleaseStringUTFChars(cfg, text);
  // Goes through intptr_t so that a 32-bit pointer widens to jlong and handle_of narrows it back
  // unchanged; 0 stands for failure.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(engine));
}

struct voxem *handle_of(jlong h) {
  return reinterpret_cast<struct voxem *>(static_cast<intptr_t>(h));
}

jint j_delete(JNIEnv *, jclass, jlong h) { return voxem_delete(handle_of(h)); }

jint j_start(JNIEnv *env, jclass, jlong h, jstring param, jbyteArray id, jobject callback, jobject) {
  char buf[64] = "";
  const char *text = param ? env->GetStringUTFChars(param, nullptr) : nullptr;
  // A local reference would end when this native returns and is not valid on another thread, so
  // the callback is held globally. Without a callback both arguments are null, so native_callback
  // is not installed with a null target.
  jobject global = callback ? env->NewGlobalRef(callback) : nullptr;
  int r = voxem_start(handle_of(h), text, buf, global ? native_callback : nullptr, global);
  if (text) env->ReleaseStringUTFChars(param, text);
  if (r == 0) copy_text_to_array(env, id, buf);
  return r;
}

jint j_feed(JNIEnv *env, jclass, jlong h, jbyteArray data, jint size) {
  if (!data) return voxem_feed(handle_of(h), nullptr, 0);
  size = clamp_to_array(env, data, size);
  jbyte *bytes = env->GetByteArrayElements(data, nullptr);
  int r = voxem_feed(handle_of(h), bytes, size);
  // JNI_ABORT frees the elements without copying them back, since voxem_feed takes them as const
  // data.
  env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
  return r;
}

jint j_cancel(JNIEnv *, jclass, jlong h) { return voxem_cancel(handle_of(h)); }

jint j_stop(JNIEnv *, jclass, jlong h) { return voxem_stop(handle_of(h)); }

// data carries bytes in and the answer out. voxem_opt gets the whole 4096-byte buffer, not the
// caller's size, so the result can exceed what is copied: the 14-character modules text on a
// 10-byte array copies 10 bytes and returns 14.
jint j_opt(JNIEnv *env, jclass, jlong h, jint opt, jbyteArray data, jint size) {
  char buf[4096] = "";
  jint n = data ? clamp_to_array(env, data, size < 4096 ? size : 4096) : 0;
  if (n > 0) env->GetByteArrayRegion(data, 0, n, reinterpret_cast<jbyte *>(buf));
  int r = voxem_opt(handle_of(h), opt, buf, sizeof buf);
  if (r > 0 && data)
    env->SetByteArrayRegion(data, 0, clamp_to_array(env, data, r < size ? r : size),
                            reinterpret_cast<const jbyte *>(buf));
  return r;
}
}  // namespace

extern "C" VOXEM_EXPORT jint JNI_OnLoad(JavaVM *vm, void *) {
  JNIEnv *env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK) {
    vxn_log(" failed to get env");
    return -1;
  }
  g_vm = vm;
  jclass cls = env->FindClass(kClassName);
  if (!cls) {
    env->ExceptionClear();
    vxn_log(" can not find class %s", kClassName);
    return -1;
  }
  // The functions sit in an unnamed namespace, so the VM can find them only through this table.
  // Each name and signature must match the Java declaration, including the trailing Object
  // arguments that the functions ignore, or registration fails and loading with it.
  static const JNINativeMethod methods[] = {
      {const_cast<char *>("voxem_get_device_id"), const_cast<char *>("([BLjava/lang/Object;)I"),
       reinterpret_cast<void *>(j_get_device_id)},
      {const_cast<char *>("voxem_new"), const_cast<char *>("(Ljava/lang/String;Ljava/lang/Object;)J"),
       reinterpret_cast<void *>(j_new)},
      {const_cast<char *>("voxem_delete"), const_cast<char *>("(J)I"), reinterpret_cast<void *>(j_delete)},
      {const_cast<char *>("voxem_start"),
       const_cast<char *>("(JLjava/lang/String;[BLcom/vudaze/voxem/VoxEm$voxem_callback;Ljava/lang/Object;)I"),
       reinterpret_cast<void *>(j_start)},
      {const_cast<char *>("voxem_feed"), const_cast<char *>("(J[BI)I"), reinterpret_cast<void *>(j_feed)},
      {const_cast<char *>("voxem_cancel"), const_cast<char *>("(J)I"), reinterpret_cast<void *>(j_cancel)},
      {const_cast<char *>("voxem_opt"), const_cast<char *>("(JI[BI)I"), reinterpret_cast<void *>(j_opt)},
      {const_cast<char *>("voxem_stop"), const_cast<char *>("(J)I"), reinterpret_cast<void *>(j_stop)},
  };
  if (env->RegisterNatives(cls, methods, sizeof methods / sizeof methods[0]) != 0) {
    env->ExceptionClear();
    vxn_log(" failed to register natives of %s", kClassName);
    return -1;
  }
  return JNI_VERSION_1_6;
}
