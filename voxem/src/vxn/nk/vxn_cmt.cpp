#include "voxem/src/vxn/nk/vxn_cmt.h"

#include "voxem/src/vxn/core/vxn_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

vxn_cmt *vxn_cmt_new(int type, const void *payload, size_t len)
{
    vxn_cmt *cmt = new (std::nothrow) vxn_cmt;
    if (!cmt)
        return nullptr;
    cmt->type = type;
    memset(&cmt->params, 0, sizeof cmt->params);
    if (payload && len)
        cmt->payload.assign(static_cast<const char *>(payload), len);
    return cmt;
}

void vxn_cmt_free(vxn_cmt *cmt)
{
    delete cmt;
}

vxn_cmt_pipe *vxn_cmt_pipe_new()
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return nullptr;
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
    vxn_cmt_pipe *pipe = new (std::nothrow) vxn_cmt_pipe;
    if (!pipe) {
        close(sv[0]);
        close(sv[1]);
        return nullptr;
    }
    pipe->rfd = sv[0];
    pipe->wfd = sv[1];
    return pipe;
}

void vxn_cmt_pipe_free(vxn_cmt_pipe *pipe)
{
    if (!pipe)
        return;
    for (auto &entry : pipe->list)
        vxn_cmt_free(entry.second);
    close(pipe->rfd);
    close(pipe->wfd);
    delete pipe;
}

int vxn_cmt_send(vxn_cmt_pipe *pipe, vxn_cmt *cmt, int engine_id)
{
    if (!pipe || !cmt) {
        vxn_cmt_free(cmt);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(pipe->mutex);
        pipe->list.emplace_back(engine_id, cmt);
    }
    // The wake-up is written outside the lock: a full socket must never hold
    // the network thread off the list. A full socket already means a wake-up
    // is pending, and the network thread takes every queued command on it.
    unsigned char byte = static_cast<unsigned char>(engine_id & 0xff);
    ssize_t r;
    while ((r = send(pipe->wfd, &byte, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (r == 1 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        return 0;
    int err = errno;
    std::lock_guard<std::mutex> lock(pipe->mutex);
    for (auto it = pipe->list.begin(); it != pipe->list.end(); ++it) {
        if (it->second == cmt) {
            pipe->list.erase(it);
            vxn_cmt_free(cmt);
            vxn_log(" write pipe failed, errno: %d", err);
            return -1;
        }
    }
    return 0;   // the network thread has taken it already
}

int vxn_cmt_recv_all(vxn_cmt_pipe *pipe, std::deque<std::pair<int, vxn_cmt *>> *out)
{
    unsigned char bytes[256];
    while (recv(pipe->rfd, bytes, sizeof bytes, 0) > 0) {
    }
    std::lock_guard<std::mutex> lock(pipe->mutex);
    out->swap(pipe->list);
    return static_cast<int>(out->size());
}
