// The engine pools, the scoring queue and the scoring thread.
#include <chrono>

#include "Davizevo/daylog.h"
#include "Davizevo/voxemevaluate.h"
#include "voxem/src/sdk/voxem.h"

namespace {
// Engine callbacks receive only a slot and find the evaluator through this pointer, on the
// engines' own threads, hence the atomic. While it is null they return without touching the slot.
std::atomic<CVoxemEvaluate*> g_instance{nullptr};
}

EngineApi VoxemEngineApi() {
  EngineApi api;
  api.create = voxem_new;
  api.destroy = voxem_delete;
  api.start = voxem_start;
  api.feed = voxem_feed;
  api.stop = voxem_stop;
  return api;
}

CVoxemEvaluate::CVoxemEvaluate(Options options, ScoringSink* sink) : options_(std::move(options)), sink_(sink) {}

CVoxemEvaluate::~CVoxemEvaluate() {
  Destroy();
  // Slots that were out scoring: deleting their engines waits for their
  // threads, so no callback can reach a freed slot.
  for (auto& slot : slots_) {
    if (slot->handle != nullptr) options_.api.destroy(slot->handle);
    slot->handle = nullptr;
  }
  if (Instance() == this) SetInstance(nullptr);
}

CVoxemEvaluate* CVoxemEvaluate::Instance() { return g_instance.load(); }
void CVoxemEvaluate::SetInstance(CVoxemEvaluate* instance) { g_instance = instance; }

// An empty time or a configuration over 511 bytes leaves the handle null. The slot still enters
// its pool, and an answer given to it ends in FailAnswer because StartRun returns -1.
void CVoxemEvaluate::NewEngine(EvaluateEngine* slot, const std::string& time) {
  if (time.empty()) return;
  std::string config = BuildEngineConfig(options_.keys, time);
  LogInfo("引擎：" + BuildEngineConfig(SiteKeys{"***", "***", ""}, time));
  if (config.size() > 511) {
    LogInfo("引擎配置过长，不创建引擎");
    return;
  }
  slot->handle = options_.api.create(config.c_str());
  slot->started = false;
}

// The caller holds poolLock_. slots_ owns the slots; the pools hold bare pointers, which stay
// valid while slots_ grows because each slot is its own heap object.
void CVoxemEvaluate::MakeSlots(int count, const std::string& time, std::deque<EvaluateEngine*>* pool) {
  if (count <= 0) return;
  for (int i = 0; i < count; ++i) {
    slots_.push_back(std::make_unique<EvaluateEngine>());
    NewEngine(slots_.back().get(), time);
    pool->push_back(slots_.back().get());
  }
  LogInfo("创建了" + std::to_string(count) + "个响应时长为" + time + "的引擎");
}

void CVoxemEvaluate::Init() {
  {
    MutexLock guard(poolLock_);
    MakeSlots(options_.engines.shortNum, options_.engines.shortTime, &pool1_);
    MakeSlots(options_.engines.longNum, options_.engines.longTime, &pool2_);
    // These share the second pool: with longNum 2 and errNum 1 it starts with three slots, and an
    // answer with poolFlag "1" may get either kind.
    MakeSlots(options_.engines.errNum, options_.engines.errTime, &pool2_);
  }
  // Set before the thread starts, since Run would leave at once on finding it false.
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

// The thread is joined first so that it takes no slot while the pools are emptied. A second call,
// such as the destructor's, skips the wake and the join.
void CVoxemEvaluate::Destroy() {
  if (running_.exchange(false)) WakeUp();
  if (thread_.joinable()) thread_.join();
  // The free slots leave their pools under the lock and are freed outside
  // it: freeing an engine waits for its thread, which may still be in a
  // callback that takes the lock.
  std::vector<EvaluateEngine*> freed;
  {
    MutexLock guard(poolLock_);
    for (auto* pool : {&pool1_, &pool2_}) {
      freed.insert(freed.end(), pool->begin(), pool->end());
      pool->clear();
    }
  }
  for (EvaluateEngine* slot : freed) {
    if (slot->started) options_.api.stop(slot->handle);
    slot->started = false;
    if (slot->handle != nullptr) options_.api.destroy(slot->handle);
    // Null keeps the destructor, which walks slots_, from destroying the engine twice.
    slot->handle = nullptr;
  }
  MutexLock guard(queueLock_);
  queue_.clear();
  LogInfo("CVoxemEvaluate::OnDestroy");
}

namespace {

std::string QueueLine(const char* prefix, const EvaluateAnswerItem& info, size_t size) {
  return std::string(prefix) + "评分队列：uid=" + info.uid + ", modeId=" + info.modelId +
         ", modelType=" + info.modelType + ", ansId=" + info.ansId + ", size=" + std::to_string(size) + "\n";
}

}  // namespace

void CVoxemEvaluate::pushQueue(const EvaluateQueueItem& item) {
  size_t size = 0;
  {
    MutexLock guard(queueLock_);
    queue_.push_back(item);
    size = queue_.size();
  }
  DebugOutput(QueueLine("pushQueue", item.info, size));
  WakeUp();
}

EvaluateQueueItem CVoxemEvaluate::popQueue() {
  EvaluateQueueItem item;
  size_t size = 0;
  {
    MutexLock guard(queueLock_);
    if (queue_.empty()) return {};
    item = std::move(queue_.front());
    queue_.pop_front();
    size = queue_.size();
  }
  DebugOutput(QueueLine("---popQueue", item.info, size));
  return item;
}

// Returns a copy and leaves the item queued. An empty request stands for an empty queue, since
// BuildStartRequest yields at least the JSON braces.
EvaluateQueueItem CVoxemEvaluate::peekQueue() {
  MutexLock guard(queueLock_);
  return queue_.empty() ? EvaluateQueueItem{} : queue_.front();
}

size_t CVoxemEvaluate::QueueSize() {
  MutexLock guard(queueLock_);
  return queue_.size();
}

int CVoxemEvaluate::GetEngineCount(int pool) {
  if (pool != 1 && pool != 2) return 0;
  MutexLock guard(poolLock_);
  return static_cast<int>(pool == 1 ? pool1_.size() : pool2_.size());
}

void CVoxemEvaluate::WakeUp() {
  {
    MutexLock guard(wakeLock_);
    // Set under the lock that Run checks it with, so a wake between its check and its wait is not
    // lost. Several wakes may merge into one, so Run goes on through the queue after each.
    woken_ = true;
  }
  wake_.NotifyOne();
}

EvaluateEngine* CVoxemEvaluate::TakeEngine(bool secondPool) {
  MutexLock guard(poolLock_);
  auto& pool = secondPool ? pool2_ : pool1_;
  if (pool.empty()) return nullptr;
  EvaluateEngine* slot = pool.front();
  pool.pop_front();
  return slot;
}

// The pool follows from the poolFlag the slot was taken by, so the slot's info must stay unchanged
// until it is back.
void CVoxemEvaluate::ReturnEngine(EvaluateEngine* slot) {
  MutexLock guard(poolLock_);
  (slot->info.poolFlag == "1" ? pool2_ : pool1_).push_back(slot);
}

// fetch_sub gives the count before subtracting: starting from 2, the first caller sees 2 and does
// nothing, the second sees 1 and returns the slot. Feeding and final callback may finish in either
// order.
void CVoxemEvaluate::EndShare(EvaluateEngine* slot) {
  if (slot->openShares.fetch_sub(1) == 1) {
    ReturnEngine(slot);
    // A slot coming back may be what the head of the queue waits for.
    WakeUp();
  }
}

std::string CVoxemEvaluate::PoolSizes() {
  return "evaluateQues1.size=" + std::to_string(GetEngineCount(1)) +
         "；evaluateQues2.size=" + std::to_string(GetEngineCount(2));
}

void CVoxemEvaluate::Run() {
  while (running_) {
    {
      MutexLock lock(wakeLock_);
      // A push wakes the thread, and so does a slot coming back for a head
      // item that waits for one; nothing else needs a look at the queue.
      while (!woken_ && running_) wake_.Wait(wakeLock_);
      // Cleared before the queue is read, so a push during the scan sets it again and the next
      // wait falls through.
      woken_ = false;
    }
    if (!running_) break;
    while (running_) {
      EvaluateQueueItem head = peekQueue();
      if (head.request.empty()) break;
      EvaluateEngine* slot = TakeEngine(head.info.poolFlag == "1");
      // The head stays queued until a slot comes back. Items behind it wait too, even if the other
      // pool has a free slot.
      if (slot == nullptr) break;
      // Popped only with a slot in hand, so nothing has to be put back.
      EvaluateQueueItem item = popQueue();
      slot->request = item.request;
      slot->info = item.info;
      EvaluateAnswer(slot);
      LogInfo(PoolSizes());
    }
  }
  LogInfo("CVoxemEvaluate::Run 测评循环退出...");
}
