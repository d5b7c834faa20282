#include <skhost/runtime.h>

#include <atomic>
#include <map>
#include <mutex>

#include "records.h"

namespace skhost {
namespace {

struct Fault {
  int skip = 0;
  int times = 0;
};

std::mutex faultMutex;
std::map<std::string, Fault> faults;
std::atomic<bool> faultsArmed{false};

}  // namespace

void injectFault(const std::string& operation, int skip, int times) {
  std::lock_guard<std::mutex> lock(faultMutex);
  faults[operation] = Fault{skip, times};
  faultsArmed.store(true, std::memory_order_release);
}

void clearFaults() {
  std::lock_guard<std::mutex> lock(faultMutex);
  faults.clear();
  faultsArmed.store(false, std::memory_order_release);
}

bool anyFaults() { return faultsArmed.load(std::memory_order_acquire); }

bool faultHere(const std::string& operation) {
  if (!anyFaults()) return false;
  std::lock_guard<std::mutex> lock(faultMutex);
  auto it = faults.find(operation);
  if (it == faults.end()) return false;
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

}  // namespace skhost
