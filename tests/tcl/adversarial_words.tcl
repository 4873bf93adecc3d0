# The adversarial word test, shared by the test files that run it on a design:
# every word of the five packages and every word of `eco`, as the packages
# list them, run with hostile arguments (none, empty, huge, negative, names
# with "..", "/", "|", "[", "$" and a newline) in fitter processes on a copy of
# a compiled project. The process must live through every case, post no
# internal error, finish each case in time, and say why whenever it refuses.
#
# All cases of a design run in one process (adversarial_worker.tcl); when the
# process dies or stops answering, the case it was in is recorded and a new
# process goes on with the next case.
source [file join [file dirname [info script]] common.tcl]

set ::adversarial_packages {eco_advanced eco fitter_draw fitter_utilities netlist}
set ::adversarial_worker [file join [file dirname [info script]] adversarial_worker.tcl]
# Seconds a case may run before the process counts as hung.
set ::adversarial_case_seconds 120

foreach package $::adversarial_packages { load_package $package }

# The hostile argument values; the huge one is longer than any name.
proc hostile_values {} {
  return [list {} [string repeat a 50000] -1 -2147483649 ../x a/b / {a|b} {q[0} {$y} "a\nb"]
}
# The values also given after a real node or partition name.
proc hostile_second_values {} {
  return [list {} [string repeat a 50000] -1 ../x]
}

# Every command of the packages, as its qualified name.
proc package_commands {} {
  set out {}
  foreach package $::adversarial_packages {
    foreach command [lsort [info commands ::zorvant::${package}::*]] { lappend out $command }
  }
  return $out
}

# The options a command takes, from its usage line ("Usage: name [-option
# kind] ...").
proc command_options {command} {
  set options {}
  catch {$command -h} help
  set usage [lindex [split $help \n] 0]
  foreach {-> option} [regexp -all -inline {(?:^|[\s\[])(-[A-Za-z_][A-Za-z0-9_]*)} $usage] {
    if {$option ni {-h -help -long_help}} { lappend options $option }
  }
  return [lsort -unique $options]
}

# The cases of one command: no argument, each hostile value as the only
# argument and as the value of each option.
proc command_cases {command} {
  set cases [list [list $command]]
  foreach v [hostile_values] { lappend cases [list $command $v] }
  foreach option [command_options $command] {
    foreach v [hostile_values] { lappend cases [list $command $option $v] }
  }
  return $cases
}

# The cases of one eco word: no argument, each hostile value alone, after a
# node of the design, after a partition, and several empty arguments.
proc eco_word_cases {word} {
  set eco ::zorvant::eco_advanced::eco
  set cases [list [list $eco $word]]
  foreach v [hostile_values] { lappend cases [list $eco $word $v] }
  foreach v [hostile_second_values] {
    lappend cases [list $eco $word @NODE@ $v] [list $eco $word @PART@ $v]
  }
  lappend cases [list $eco $word {} {} {} {}]
  return $cases
}

# Words whose answer 0 is data (a flag, a legality verdict, a count), not a
# refusal: eco words and commands.
set ::answers_with_zero {check_design_committed check_design_loaded tried_recompile_flow tried_rapid_recompile_fitter_flow
  recompile_flow_try_classic check_lab check_pl check_placement_legality get_eco_checkpoint}

# Every case: the commands of the packages, then the words of eco.
proc adversarial_cases {} {
  set cases {}
  foreach command [package_commands] { lappend cases {*}[command_cases $command] }
  foreach word [eco help words] { lappend cases {*}[eco_word_cases $word] }
  return $cases
}

# ------------------------------------------------------------ running

proc worker_line {channel} {
  if {[gets $channel line] >= 0} {
    set ::worker(last) [clock milliseconds]
    switch -glob -- $line {
      "BEGIN *" { set ::worker(current) [lindex $line 1] }
      "END *" {
        regexp {^END (\d+) (\S+) ?(.*)$} $line -> index status text
        set ::worker(result,$index) [list $status $text]
        set ::worker(current) ""
        set ::worker(next) [expr {$index + 1}]
      }
      "DONE" { set ::worker(done) 1 }
    }
    return
  }
  if {[eof $channel]} { set ::worker(state) ended }
}

proc worker_watch {pid} {
  if {$::worker(state) ne "running"} return
  if {[clock milliseconds] - $::worker(last) > $::adversarial_case_seconds * 1000} {
    catch {exec kill -9 $pid}
    set ::worker(hung) 1
    return
  }
  set ::worker(watch) [after 500 [list worker_watch $pid]]
}

# Runs the cases from `first` on in one process; answers when the process
# ended (or was stopped).
proc run_worker {case_file project first node partition} {
  array unset ::worker
  array set ::worker [list state running last [clock milliseconds] current "" next $first done 0 hung 0]
  set bin [file join [file dirname [info nameofexecutable]] zorvant_fit]
  lassign [chan pipe] read write
  set pid [exec $bin -t $::adversarial_worker $case_file $project $first $node $partition >/dev/null 2>@ $write &]
  close $write
  fconfigure $read -blocking 0 -buffering line
  fileevent $read readable [list worker_line $read]
  worker_watch $pid
  vwait ::worker(state)
  catch {after cancel $::worker(watch)}
  close $read
  if {$::worker(hung)} { catch {exec kill -9 $pid} }
}

# Whether a case matches one of the known faults ({status case-glob}).
proc known_case {words known} {
  foreach k $known {
    if {[string match [lindex $k 1] [join [case_text $words]]]} { return 1 }
  }
  return 0
}

# Runs every case on a copy of the compiled project in folder `project`,
# but the known faults (mended elsewhere; a hang would only cost time);
# answers {case status text} for every case that is not ok.
proc run_adversarial {cases project node partition {known {}}} {
  set cases [lmap c $cases { if {[known_case $c $known]} continue; set c }]
  set case_file [file normalize adversarial_cases.tcl]
  set f [open $case_file w]
  fconfigure $f -translation lf
  puts $f $cases
  close $f
  set problems {}
  set first 0
  set runs 0
  while {$first < [llength $cases]} {
    run_worker $case_file $project $first $node $partition
    incr runs
    for {set i $first} {$i < $::worker(next)} {incr i} {
      lassign $::worker(result,$i) status text
      set words [lindex $cases $i]
      set word [expr {[lindex $words 0] eq "::zorvant::eco_advanced::eco" ? [lindex $words 1]
                                                                         : [namespace tail [lindex $words 0]]}]
      if {$status eq "silent" && [string match {*result "0"} $text] && $word in $::answers_with_zero} continue
      if {$status ne "ok"} { lappend problems [list $words $status $text] }
    }
    if {$::worker(done)} break
    # The process died or hung in the case after the last one it finished.
    set index $::worker(next)
    if {$index >= [llength $cases]} break
    lappend problems [list [lindex $cases $index] [expr {$::worker(hung) ? "hung" : "died"}] ""]
    set first [expr {$index + 1}]
  }
  return $problems
}

# A case shortened for a report: long words cut, the newline shown.
proc case_text {words} {
  set out {}
  foreach w $words {
    set w [string map [list \n {\n}] $w]
    if {[llength $out] > 0 && [string length $w] > 40} { set w "[string range $w 0 19]...([string length $w] chars)" }
    lappend out $w
  }
  return $out
}
