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

# A project "p" compiled through the whole flow (zorvant_sh --flow compile) from
# a BLIF netlist, by default the small two-clock fixture on ZX1S, copied fresh
# into folder <name> under the current folder and opened there. Each netlist and
# device is compiled once per test file; the copies start from that result.
# Extra words are settings of the revision ("place_seed=3"), clock/period
# pairs ("clk_a 2ns") or PARTITION assignments ("partition:pa=ua"), as
# scripts/blif-project.tcl takes them.
#
# The import sweeps one-input buffer LUTs into their nets as it does for a
# user. Some fixtures were written with buffers as LUTs of their own (the
# out[k] LUTs of the two-clock counter, chains of buffers), and the test files
# that pin what becomes of those LUTs (their names, places, counts) set
# ::fixtures_keep_buffers before their first compile, saying why; a word
# place_import_sweep_buffers=... of a compile decides for that compile.
proc compiled_project {name {blif ""} {device ZX1S} args} {
  if {$blif eq ""} {
    set blif [file join $::env(ZORVANT_TEST_SOURCE) tests designs small_two_clocks.blif]
    if {[llength $args] == 0} { set args {clk_a 2ns place_pack_max_luts=10} }
  }
  if {[info exists ::fixtures_keep_buffers] && [lsearch -glob $args place_import_sweep_buffers=*] < 0} {
    lappend args place_import_sweep_buffers=off
  }
  set here [pwd]
  set key [join [list [file tail $blif] $device {*}$args] _]
  regsub -all {[^A-Za-z0-9_.=-]} $key _ key
  if {![info exists ::compiled_cache($key)]} {
    set cache [file join [file normalize .compiled] $key]
    file delete -force $cache
    file mkdir $cache
    file copy $blif [file join $cache design.blif]
    set bin [file dirname [info nameofexecutable]]
    set script [file join $::env(ZORVANT_TEST_SOURCE) scripts blif-project.tcl]
    cd $cache
    try {
      exec [file join $bin zorvant_fit] -t $script p design.blif $device {*}$args 2>@1
      exec [file join $bin zorvant_sh] --flow compile p -c p -end fitter 2>@1
    } finally {
      cd $here
    }
    set ::compiled_cache($key) $cache
  }
  file delete -force $name
  file copy $::compiled_cache($key) $name
  cd $name
  project_open p
}
