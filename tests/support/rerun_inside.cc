/*
 * Tries the wrapper alone around /bin/true and reruns the current test inside it only when that
 * probe exits 0; otherwise returns the probe's error output followed by its standard output.
 */
#include "tests/support/rerun_inside.h"

#include "tests/support/own_process.h"
#include "tests/support/process_runner.h"

namespace korvane::testing {

std::optional<std::string> RerunInside(const std::vector<std::string>& wrapper, const std::string& env,
                                       const std::string& what) {
  std::vector<std::string> probe = wrapper;
  probe.push_back("/bin/true");
  const ProcessResult tried = RunProcess(probe);
  if (tried.exit_code != 0) return tried.err + tried.out;
  RerunCurrentTest(wrapper, env, what);
  return std::nullopt;
}

}  // namespace korvane::testing
