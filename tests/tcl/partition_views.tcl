# Views of the partitions of the loaded design in the design dump, shared by
# the partition tests.

# The atoms of a block netlist in the design dump: "<name> <location>" each.
proc block_atoms {block} {
  set out {}
  set in 0
  foreach line [split [dump_fitter_netlist] \n] {
    if {[regexp {^netlist \d+ namespace "([^"]*)"} $line -> ns]} { set in [expr {$ns eq $block}]; continue }
    if {!$in} continue
    if {[regexp {^  atom \d+ "([^"]*)" (\S+)} $line -> name kind]} { set current "$name $kind"; continue }
    if {[info exists current] && [regexp {^    place (\S+)} $line -> where]} {
      lappend out "$current $where"
      unset current
    }
  }
  lsort $out
}

# The routes between the atoms of a block: "<source> <sorted elements>" for
# each route from an atom of the block, its elements those on the way to
# inputs of the block's atoms (branches to sinks outside are left out, as a
# partition export leaves them).
proc block_routes {block} {
  set names {}
  set in 0
  set routing 0
  set records {}
  foreach line [split [dump_fitter_netlist] \n] {
    if {[regexp {^netlist \d+ namespace "([^"]*)"} $line -> ns]} { set in [expr {$ns eq $block}]; continue }
    if {[string match "routing records*" $line]} { set routing 1; continue }
    if {!$routing} {
      if {$in && [regexp {^  atom (\d+) "([^"]*)" (\S+)} $line -> id name kind] && $kind ne "BOUNDARY_PORT"} {
        dict set names $id $name
      }
      continue
    }
    if {[regexp {^  (\d+): \S+ \S+ \S+ \S+ (-?\d+) flags=\S+ (.*)$} $line -> r parent rest]} {
      dict set records $r [list $parent $rest]
    }
  }
  # Per route whose source is a block atom: the elements on the paths to the
  # block's own inputs (the part of the route that belongs to the partition).
  set routes {}
  dict for {r rec} $records {
    lassign $rec parent rest
    if {![regexp {atom (\d+) in } $rest -> id] || ![dict exists $names $id]} continue
    set path {}
    set up $parent
    while {[lindex [dict get $records $up] 0] != -1} {
      regexp {^element \S+ (\S+)} [lindex [dict get $records $up] 1] -> element
      lappend path e:$element
      set up [lindex [dict get $records $up] 0]
    }
    if {![regexp {atom (\d+) out } [lindex [dict get $records $up] 1] -> src] || ![dict exists $names $src]} continue
    dict lappend routes [dict get $names $src] {*}$path
  }
  set out {}
  dict for {source items} $routes { lappend out [list $source [lsort -unique $items]] }
  lsort $out
}

# The routing records of the design dump: {record {parent text}} pairs, and
# the names of the atoms of a block by id (boundary ports left out).
proc dump_records {block} {
  set names {}
  set in 0
  set routing 0
  set records {}
  foreach line [split [dump_fitter_netlist] \n] {
    if {[regexp {^netlist \d+ namespace "([^"]*)"} $line -> ns]} { set in [expr {$ns eq $block}]; continue }
    if {[string match "routing records*" $line]} { set routing 1; continue }
    if {!$routing} {
      if {$in && [regexp {^  atom (\d+) "([^"]*)" (\S+)} $line -> id name kind] && $kind ne "BOUNDARY_PORT"} {
        dict set names $id $name
      }
      continue
    }
    if {[regexp {^  (\d+): \S+ \S+ \S+ \S+ (-?\d+) flags=\S+ (.*)$} $line -> r parent rest]} {
      dict set records $r [list $parent $rest]
    }
  }
  list $names $records
}

# The routes ending at inputs of a block's atoms, one per input: "<source>
# <sink atom> <sink port> <elements from the source down>", the source named
# when it is an atom of the block and "outside" otherwise.
proc block_sink_routes {block} {
  lassign [dump_records $block] names records
  set out {}
  dict for {r rec} $records {
    lassign $rec parent rest
    if {![regexp {atom (\d+) in (\S+)} $rest -> id port] || ![dict exists $names $id]} continue
    set path {}
    set up $parent
    while {$up != -1} {
      lassign [dict get $records $up] above text
      if {[regexp {^element \S+ (\S+)} $text -> element]} { set path [linsert $path 0 $element] }
      if {$above == -1} break
      set up $above
    }
    set source outside
    if {[regexp {atom (\d+) out } [lindex [dict get $records $up] 1] -> src] && [dict exists $names $src]} {
      set source [dict get $names $src]
    }
    lappend out [list $source [dict get $names $id] $port $path]
  }
  lsort $out
}

# Every route (one per input) that starts or ends at an atom of a block:
# "<source> <sink> <sink port> <elements from the source down>", atoms of the
# block by name, others by id (activation keeps the ids of the atoms outside
# and the names of those inside).
proc routes_touching {block} {
  lassign [dump_records $block] names records
  set label [lambda_label $names]
  set out {}
  dict for {r rec} $records {
    lassign $rec parent rest
    if {![regexp {atom (\d+) in (\S+)} $rest -> id port]} continue
    set path {}
    set up $parent
    while {$up != -1} {
      lassign [dict get $records $up] above text
      if {[regexp {^element \S+ (\S+)} $text -> element]} { set path [linsert $path 0 $element] }
      if {$above == -1} break
      set up $above
    }
    if {![regexp {atom (\d+) out } [lindex [dict get $records $up] 1] -> src]} continue
    if {![dict exists $names $src] && ![dict exists $names $id]} continue
    lappend out [list [apply $label $src] [apply $label $id] $port $path]
  }
  lsort $out
}
proc lambda_label {names} {
  list {id} [format {if {[dict exists {%s} $id]} { dict get {%s} $id } else { return "#$id" }} $names $names]
}

# The routes (one per input) from an atom of block `a` to an atom of block
# `b`, either way: "<source> <sink> <sink port> <elements from the source down>".
proc routes_between {a b} {
  lassign [dump_records $a] names records
  set names [dict merge $names [lindex [dump_records $b] 0]]
  set out {}
  dict for {r rec} $records {
    lassign $rec parent rest
    if {![regexp {atom (\d+) in (\S+)} $rest -> id port] || ![dict exists $names $id]} continue
    set path {}
    set up $parent
    while {$up != -1} {
      lassign [dict get $records $up] above text
      if {[regexp {^element \S+ (\S+)} $text -> element]} { set path [linsert $path 0 $element] }
      if {$above == -1} break
      set up $above
    }
    if {![regexp {atom (\d+) out } [lindex [dict get $records $up] 1] -> src] || ![dict exists $names $src]} continue
    set from [dict get $names $src]
    set to [dict get $names $id]
    # Both ends named, and in different blocks.
    if {[string range $from 0 1] eq [string range $to 0 1]} continue
    lappend out [list $from $to $port $path]
  }
  lsort $out
}
