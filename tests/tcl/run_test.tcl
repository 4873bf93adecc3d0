# Runs one Tcl test file in the fitter's shell and tells CTest how it went:
#   zorvant_fit -t run_test.tcl <file.test> ?args...?
# The exit code is non-zero when any test of the file failed or the file
# stopped with an error, however the file ends: with `finish`, with
# `cleanupTests` (which resets tcltest's counters), with `exit 0`, or with
# nothing at all.
if {$argc < 1} {
  puts stderr "usage: zorvant_fit -t run_test.tcl <file.test> ?args...?"
  exit 2
}
# The test file sees its own name and arguments (tcltest reads argv too).
set argv0 [lindex $argv 0]
set argv [lrange $argv 1 end]
set argc [llength $argv]

package require tcltest 2

namespace eval ::run_test {
  variable failed 0  ;# failed tests of the whole file
  variable seen 0    ;# tcltest's failure counter as last seen

  # Follows tcltest's failure counter; cleanupTests sets it back to 0.
  proc count {args} {
    variable failed
    variable seen
    set now $::tcltest::numTests(Failed)
    if {$now > $seen} { incr failed [expr {$now - $seen}] }
    set seen $now
  }

  proc outcome {code} {
    variable failed
    if {$failed > 0} {
      puts stderr "[file tail $::argv0]: $failed test(s) failed"
      if {$code == 0} { set code 1 }
    }
    return $code
  }
}
trace add variable ::tcltest::numTests(Failed) write ::run_test::count

# An `exit` of the test file keeps its code unless tests failed.
rename ::exit ::run_test::exit_process
proc ::exit {{code 0}} {
  flush stdout
  ::run_test::exit_process [::run_test::outcome $code]
}

if {[catch {uplevel #0 [list source $argv0]} message options]} {
  puts stderr [dict get $options -errorinfo]
  exit 1
}
exit 0
