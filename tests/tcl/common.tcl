# Shared set-up of the Tcl tests: tcltest, and a non-zero exit when a test fails.
package require tcltest 2
namespace import ::tcltest::*
configure -verbose e

# Ends the test file; the exit code tells CTest whether every test passed.
proc finish {} {
  set failed $::tcltest::numTests(Failed)
  cleanupTests
  exit [expr {$failed > 0}]
}

# Runs a script and returns {code result}.
proc try_eval {script} {
  set code [catch {uplevel 1 $script} result]
  return [list $code $result]
}
