/*
 * Lets chosen host operations fail or throw on demand, and lets a geometry count be faked. Faults
 * sit in a mutex-guarded map keyed by operation name, with one entry per name, so a new injection
 * replaces the earlier one of either kind. The atomic faultsArmed flag spares callers the lock
 * while nothing is injected.
 */
#include <skhost/runtime.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "records.h"

namespace skhost {
namespace {

// With skip 2 and times 1, the first two matching hits pass, the third fires and the entry is
// erased.
struct Fault {
  int skip = 0;
  int times = 0;
  bool throws = false;
};

// Never destroyed: plug-ins unloaded at exit still make host calls.
std::mutex& faultMutex = *new std::mutex;
std::map<std::string, Fault>& faults = *new std::map<std::string, Fault>;
std::atomic<bool> faultsArmed{false};
std::atomic<bool> geometryCountFaked{false};
std::atomic<int> fakedGeometryCount{0};

}  // namespace

void injectFault(const std::string& operation, int skip, int times) {
  std::lock_guard<std::mutex> lock(faultMutex);
  faults[operation] = Fault{skip, times};
  faultsArmed.store(true, std::memory_order_release);
}

void injectThrow(const std::string& operation, int skip) {
  std::lock_guard<std::mutex> lock(faultMutex);
  faults[operation] = Fault{skip, 1, true};
  faultsArmed.store(true, std::memory_order_release);
}

void fakeGeometryCount(int count) {
  // The count is stored before the flag is released, so a reader that sees the flag through its
  // acquire load also sees this count.
  fakedGeometryCount.store(count, std::memory_order_relaxed);
  geometryCountFaked.store(true, std::memory_order_release);
}

bool fakedCount(int* count) {
  if (!geometryCountFaked.load(std::memory_order_acquire)) return false;
  *count = fakedGeometryCount.load(std::memory_order_relaxed);
  return true;
}

void clearFaults() {
  std::lock_guard<std::mutex> lock(faultMutex);
  faults.clear();
  faultsArmed.store(false, std::memory_order_release);
  geometryCountFaked.store(false, std::memory_order_release);
}

bool anyFaults() { return faultsArmed.load(std::memory_order_acquire); }

bool faultHit(const std::string& operation, bool throws) {
  std::lock_guard<std::mutex> lock(faultMutex);
  auto it = faults.find(operation);
  // A hit of the other kind returns before the counters change, so it uses up neither skip nor
  // times.
  if (it == faults.end() || it->second.throws != throws) return false;
  Fault& fault = it->second;
  if (fault.skip > 0) {
    --fault.skip;
    return false;
  }
  if (fault.times <= 0) return false;
  if (--fault.times == 0) faults.erase(it);
  if (faults.empty()) faultsArmed.store(false, std::memory_order_release);
  return true;
}

void throwIfInjected(const char* operation) {
  if (anyFaults() && faultHit(operation, true))
    throw std::runtime_error(std::string("injected fault in ") + operation);
}

}  // namespace skhost
