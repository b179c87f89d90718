/*
 * Collects rule violations: while checks are on, each report is logged as a check failure and
 * appended under a lock to one process-wide list, which TakeViolations empties and returns. The
 * on/off flag is atomic and is read without the lock.
 */
#include "platform/kernel/verifier.h"

#include <atomic>

#include "platform/base/lock.h"
#include "platform/base/logging.h"

namespace kernel {
namespace {

struct Reports {
  base::Lock mu;
  std::vector<std::string> items GUARDED_BY(mu);
};

Reports& GetReports() {
  static Reports* reports = new Reports;
  return *reports;
}

std::atomic<bool> g_checks_on{true};

}  // namespace

void ReportViolation(const std::string& what) {
  if (!g_checks_on.load()) return;
  logging::ReportCheckFailure("kernel rule", what, __FILE__, __LINE__);
  Reports& reports = GetReports();
  base::AutoLock lock(reports.mu);
  reports.items.push_back(what);
}

std::vector<std::string> TakeViolations() {
  Reports& reports = GetReports();
  base::AutoLock lock(reports.mu);
  std::vector<std::string> out;
  out.swap(reports.items);
  return out;
}

void SetViolationChecks(bool on) { g_checks_on.store(on); }

}  // namespace kernel
