# Runs cases of the adversarial word test in one fitter process:
#   zorvant_fit -t adversarial_worker.tcl <cases file> <project folder> <first case> <node> <partition>
# The cases file holds one Tcl list of cases, each a list of words; the words
# @NODE@ and @PART@ stand for a node and a partition of the design. Before each
# case the worker writes "BEGIN <index>" to standard error, after it
# "END <index> <status> <text>" on one line, and "DONE" after the last case,
# so that the driver knows which case a process died in (standard output
# carries the posted messages). Status:
#   ok        the word answered, or refused with a reason
#   silent    the word refused (error, or the answer 0) without any reason
#   empty     the word failed with an error whose text says nothing (empty,
#             or a bare 0 from a command other than eco), whatever it posted
#   internal  an internal error was posted
# Between cases the design is loaded again when a word unloaded it.
lassign $argv case_file project first node partition

fconfigure stderr -buffering line

foreach package {eco_advanced eco fitter_draw fitter_utilities netlist} { load_package $package }

proc one_line {text} {
  set text [string map [list \n {\n} \r {\r}] $text]
  if {[string length $text] > 160} { set text "[string range $text 0 159]..." }
  return $text
}

# Opens the project and loads the design when a word closed or unloaded it.
proc ensure_design {} {
  cd $::project
  if {![is_project_open]} { project_open p }
  if {[catch {eco check_design_loaded} loaded] || $loaded != 1} {
    catch {eco unload_design}
    catch delete_fitter_netlist
    eco load_design final
  }
}

# The reasons posted since the log was cleared: errors and warnings other
# than the generic "command failed" line.
proc reasons {} {
  set out {}
  foreach m [message_log] {
    lassign $m channel type id text
    if {$channel eq "internal_error"} { return [list internal $text] }
    if {$type ni {error warning}} continue
    if {[regexp {^ECO command failed: [^ ]*\.$} $text]} continue
    if {[string trim $text] in {"" 0}} continue
    lappend out $text
  }
  return [list reasons $out]
}

set f [open $case_file]
set cases [read $f]
close $f
ensure_design
message_log -limit 200

for {set i $first} {$i < [llength $cases]} {incr i} {
  set words [lmap w [lindex $cases $i] { string map [list @NODE@ $node @PART@ $partition] $w }]
  puts stderr "BEGIN $i"
  message_log -clear
  set code [catch {uplevel #0 $words} result]
  lassign [reasons] kind posted
  if {$kind eq "internal"} {
    set status internal
    set text $posted
  } else {
    set refused [expr {$code == 1 || ($code == 0 && $result eq "0")}]
    set own [expr {$code == 1 && [string trim $result] ni {"" 0}}]
    set eco [expr {[lindex $words 0] eq "::zorvant::eco_advanced::eco"}]
    if {$code == 1 && ([string trim $result] eq "" || (!$eco && [string trim $result] eq "0"))} {
      set status empty
      set text "error result \"$result\", posted: [lindex $posted 0]"
    } elseif {$refused && !$own && [llength $posted] == 0} {
      set status silent
      set text "code $code, result \"$result\""
    } else {
      set status ok
      set text [expr {[llength $posted] ? [lindex $posted 0] : $result}]
    }
  }
  puts stderr "END $i $status [one_line $text]"
  if {[catch ensure_design why]} {
    puts stderr "END-DESIGN $i [one_line $why]"
    exit 3
  }
}
puts stderr DONE
exit 0
